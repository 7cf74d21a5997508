#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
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

// A fetched body and the MIME type its server gave it (parameters cut off;
// empty when none was given).
struct DownloadBody {
    QByteArray bytes;
    QString mimeType;
};

// Web fetches through Qt Network, which stays out of the program's start
// (see platform/core/Modules.h).
struct DownloadModule {
    static constexpr const char* name = "download";
    static constexpr int version = 1;

    // Fetches `url` on the calling thread's event loop (the main thread's),
    // http and https only, redirects included. Calls `done` once on that
    // thread, unless `context` is gone first (which also ends the fetch):
    // with the body whatever the HTTP status, or with nothing when the
    // connection failed, the time ran out, a redirect left http and https or
    // went beyond the limit, or the body grew past its limit.
    void (*fetch)(const QUrl& url, const QByteArray& userAgent, const DownloadLimits& limits, QObject* context,
                  std::function<void(std::optional<DownloadBody>)> done);
};

}  // namespace pelmar
