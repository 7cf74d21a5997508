#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QObject;

// Track artwork for the shelf's now-playing views: whatever a player names
// by address is fetched only from the web, small and quick, and pictures
// are decoded off the main thread.
namespace pelmar::ArtworkLoader {

inline constexpr qint64 maxBytes = 10 * 1024 * 1024;
inline constexpr int timeoutMs = 10'000;
inline constexpr int box = 256;  // longer side of the decoded picture, in pixels

struct Limits {
    qint64 maxBytes = ArtworkLoader::maxBytes;
    int timeoutMs = ArtworkLoader::timeoutMs;
};

// Fetches `url` when it is http or https and calls `done` once on the
// calling (main) thread, unless `context` is gone first: with the body
// whatever the status (an error page does not decode as a picture), or with
// nothing: at once for another scheme, later for a failed connection, the
// time running out or a body over the limit.
void fetchBytes(const QUrl& url, QObject* context, std::function<void(std::optional<QByteArray>)> done,
                Limits limits = {});
// Decodes `bytes` to at most `pixels` on the longer side; `done` gets the
// picture, or a null one for anything that is not one, on `context`'s
// thread unless it is gone by then.
void decode(QByteArray bytes, QObject* context, std::function<void(QImage)> done, int pixels = box);
// Fetches an http or https picture and decodes it; same answer as `decode`.
void fetch(const QString& url, QObject* context, std::function<void(QImage)> done);

}  // namespace pelmar::ArtworkLoader
