/*
 * Turns an artwork address into a small picture in two steps: fetchBytes() gets the body from the
 * download module, and decode() reads it in a FileWork job and hands back a scaled image. fetch()
 * chains the two and turns a failed download into a null image, so its callers have one kind of
 * failure to test for.
 */
#include "shelf/ArtworkLoader.h"

#include "platform/core/Modules.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"
#include "shelf/DropReceiver.h"
#include "shelf/modules/download/DownloadModule.h"

#include <QPointer>

namespace pelmar::ArtworkLoader {

void fetchBytes(const QUrl& url, QObject* context, std::function<void(std::optional<QByteArray>)> done,
                Limits limits) {
    const QString scheme = url.scheme().toLower();
    const auto network = module<DownloadModule>();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !network) {
        // Runs before fetchBytes() returns, so a caller must be ready for its callback at once.
        done(std::nullopt);
        return;
    }
    DownloadLimits bounds;
    bounds.maxBytes = limits.maxBytes;
    bounds.timeoutMs = limits.timeoutMs;
    // Kept in memory: a picture of at most 10 MiB.
    (*network)->fetch(url, DropReceiver::userAgent, bounds, {}, context, [done = std::move(done)](DownloadResult body) {
        done(body ? std::optional(std::move(body->bytes)) : std::nullopt);
    });
}

void decode(QByteArray bytes, QObject* context, std::function<void(QImage)> done, int pixels) {
    // A body of exactly 10,485,760 bytes still passes.
    if (bytes.isEmpty() || bytes.size() > maxBytes) {
        done({});
        return;
    }
    const bool queued = FileWork::runThen(
        context, [bytes = std::move(bytes), pixels] { return Capture::readImage(bytes, pixels).value_or(QImage()); },
        [done](const QImage& image) { done(image); });
    // When the job isn't queued, `done` is called from here, so the caller still gets an answer.
    if (!queued) done({});
}

void fetch(const QString& url, QObject* context, std::function<void(QImage)> done) {
    QPointer<QObject> guard(context);
    fetchBytes(QUrl(url), context, [guard, done](std::optional<QByteArray> bytes) {
        if (!guard) return;
        if (!bytes) {
            done({});
            return;
        }
        decode(*bytes, guard.data(), done);
    });
}

}  // namespace pelmar::ArtworkLoader
