#include "shelf/ArtworkLoader.h"

#include "platform/core/Modules.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"
#include "shelf/DropReceiver.h"

#include <QPointer>
#include <QUrl>

namespace pelmar::ArtworkLoader {

void decode(QByteArray bytes, QObject* context, std::function<void(QImage)> done) {
    if (bytes.isEmpty() || bytes.size() > maxBytes) {
        done({});
        return;
    }
    const bool queued = FileWork::runThen(
        context, [bytes = std::move(bytes)] { return Capture::readImage(bytes, box).value_or(QImage()); },
        [done](const QImage& image) { done(image); });
    if (!queued) done({});
}

void fetch(const QString& url, QObject* context, std::function<void(QImage)> done) {
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    const auto network = module<DownloadModule>();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !network) {
        done({});
        return;
    }
    QPointer<QObject> guard(context);
    (*network)->fetch(parsed, DropReceiver::userAgent, DownloadLimits{maxBytes, timeoutMs, 5}, context,
                      [guard, done](std::optional<DownloadBody> body) {
                          if (!guard) return;
                          if (!body) {
                              done({});
                              return;
                          }
                          decode(body->bytes, guard.data(), done);
                      });
}

}  // namespace pelmar::ArtworkLoader
