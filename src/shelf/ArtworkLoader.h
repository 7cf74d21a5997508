#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

class QObject;

// Track artwork for the shelf's now-playing views: pictures decoded off the
// main thread, web artwork within the limits of one small picture.
namespace pelmar::ArtworkLoader {

inline constexpr qint64 maxBytes = 10 * 1024 * 1024;
inline constexpr int timeoutMs = 10'000;
inline constexpr int box = 256;  // longer side of the decoded picture, in pixels

// Decodes `bytes`; `done` gets the picture, or a null one for anything that
// is not one, on `context`'s thread unless it is gone by then.
void decode(QByteArray bytes, QObject* context, std::function<void(QImage)> done);
// Fetches an http or https picture and decodes it; same answer as `decode`.
void fetch(const QString& url, QObject* context, std::function<void(QImage)> done);

}  // namespace pelmar::ArtworkLoader
