#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

class QObject;

namespace pelmar {

// Bounds of one web fetch.
struct DownloadLimits {
    qint64 maxBytes = 314'572'800;  // the body, announced or received
    int timeoutMs = 20'000;         // from the request to the last byte
    int maxRedirects = 5;
};

// Where a body goes. Without a folder it is kept in memory (artwork and
// other small things); with one it is written to a new file there as it
// arrives, and `keep` gives that file its name once the body is whole: it
// runs on the download thread with the unnamed file, its size and the
// server's MIME type, and returns the name given, or nothing to have the
// file removed. Without `keep` the file stays under the hidden name it got.
struct DownloadSink {
    std::filesystem::path folder;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& file, qint64 size,
                                                       const QString& mimeType)>
        keep;
};

// A fetched body: its bytes, or the file `keep` named; and the MIME type its
// server gave it (parameters cut off; empty when none was given).
struct DownloadBody {
    QByteArray bytes;
    std::filesystem::path file;
    qint64 size = 0;
    QString mimeType;
};

enum class DownloadProblem {
    notWeb,       // not an http or https address
    unreachable,  // no connection, a broken one, or a redirect off the web or beyond the limit
    timedOut,
    tooLarge,     // announced or received past the limit
    unwritable,   // the file could not be written
    notKept,      // `keep` gave it no name
};

struct DownloadFailure {
    DownloadProblem problem;
    qint64 received = 0;  // body bytes read before the fetch ended
};

// Why a fetch gave nothing, as a sentence.
inline QString downloadProblemText(DownloadProblem problem) {
    switch (problem) {
    case DownloadProblem::notWeb: return QStringLiteral("The link is not a web address.");
    case DownloadProblem::unreachable: return QStringLiteral("The server could not be reached.");
    case DownloadProblem::timedOut: return QStringLiteral("The server did not answer in time.");
    case DownloadProblem::tooLarge: return QStringLiteral("The file behind the link is over the size limit.");
    case DownloadProblem::unwritable: return QStringLiteral("The download could not be written to disk.");
    case DownloadProblem::notKept: return QStringLiteral("The link had no image behind it.");
    }
    return {};
}

using DownloadResult = std::expected<DownloadBody, DownloadFailure>;

// Web fetches through Qt Network, which stays out of the program's start
// (see platform/core/Modules.h).
struct DownloadModule {
    static constexpr const char* name = "download";
    static constexpr int version = 2;

    // Fetches `url`, http and https only, redirects included, on a thread of
    // its own: neither the transfer nor the writing of the file touches the
    // calling thread. What Qt holds of the body is bounded; a body announced
    // past the limit is refused before it is read, and one that grows past
    // it is cut off at once. Calls `done` once on `context`'s thread, unless
    // `context` is gone first (which also ends the fetch and removes an
    // unfinished file): with the body whatever the HTTP status, or with why
    // there is none. `context` lives on a thread with an event loop.
    void (*fetch)(const QUrl& url, const QByteArray& userAgent, const DownloadLimits& limits, DownloadSink sink,
                  QObject* context, std::function<void(DownloadResult)> done);
};

}  // namespace pelmar
