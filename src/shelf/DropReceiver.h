#pragma once

#include "shelf/core/DropRules.h"
#include "shelf/modules/download/DownloadModule.h"

#include <QObject>
#include <QPointF>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace pelmar {

class Pasteboard;

// The general pasteboard (the X11 clipboard) read into a drop pasteboard.
// Nothing waits for the program that owns it: `done` runs on `context`'s
// thread once the owner has answered (or SelectionReader's limit passed),
// with the content types offered and the bytes of those a drop reads; never
// when `context` is gone first.
void readGeneralPasteboard(Pasteboard& pasteboard, QObject* context,
                           std::function<void(std::shared_ptr<MemoryPasteboard>)> done);

namespace DropReceiver {

using Files = std::vector<std::filesystem::path>;

// The browser the web expects image requests from.
inline constexpr const char* userAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15";

// Where content that is not a file yet is written: the large scratch folder
// (a dropped movie may be 2 GiB); nothing when it cannot be used.
std::optional<std::filesystem::path> tempFolder();

// Turns what the pasteboard offers into local files and calls `then` exactly
// once, possibly with none: before returning for files, image bytes, data
// URLs and nothing at all; later, on the main thread, for promised files and
// web images, unless `context` is gone by then. Main thread.
void resolve(const DropPasteboard& pasteboard, QObject* context, std::function<void(Files)> then);

// Fetches a web image and writes it as one file named after the link's last
// path component; `then` gets the file, or none for anything that is not an
// image within the limits. Never waits on the main thread.
void download(const QUrl& url, QObject* context, std::function<void(Files)> then, DownloadLimits limits = {});

// Where a drop landed on `target`: the pointer itself while it is over
// `target`, else the last position the drag reported. A drag source sends no
// position while it waits for the answer to its last one, nor one with the
// drop, so under load the reported one can lie cards away from where the
// button was let go.
QPointF dropPoint(const QWidget* target, QPointF reported);

// "--selftest": exercises the rules on an in-memory pasteboard and prints
// "drops ok" when it ran through.
void selfTest();

}  // namespace DropReceiver

}  // namespace pelmar
