/*
 * Hands a web address to the download module with the caller's size and time limits, and reduces
 * the answer to the bare bytes or nothing. An address it won't fetch is answered before fetch()
 * returns.
 */
#include "shelf/ArtworkFetch.h"

#include "platform/core/Modules.h"
#include "shelf/DropReceiver.h"
#include "shelf/modules/download/DownloadModule.h"

#include <QPointer>
#include <QTimer>

namespace pelmar::ArtworkFetch {

void fetch(const QUrl& url, QObject* context, std::function<void(std::optional<QByteArray>)> done, Limits limits) {
    const QString scheme = url.scheme().toLower();
    const auto network = module<DownloadModule>();
    // A missing module is answered like a bad address, so `network` holds a value below.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !network) {
        done(std::nullopt);
        return;
    }
    DownloadLimits bounds;
    bounds.maxBytes = limits.maxBytes;
    bounds.timeoutMs = limits.timeoutMs;
    (*network)->fetch(url, DropReceiver::userAgent, bounds, context,
                      [done = std::move(done)](std::optional<DownloadBody> body) {
                          done(body ? std::optional(body->bytes) : std::nullopt);
                      });
}

}  // namespace pelmar::ArtworkFetch
