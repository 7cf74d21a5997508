#pragma once

// Pictures for the compression tests, made in the test: screenshots with a
// known number of reduced colours, photo-like noise, JPEGs with an
// orientation tag and HEIC files written with libheif.
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <cstring>
#include <filesystem>
#include <libheif/heif.h>

namespace pelmar::test {

// Opaque, with exactly `colours` distinct reduced colours in 2×2 blocks.
inline QImage withColours(int colours) {
    const int blocksPerRow = 80;
    const int rows = (colours + blocksPerRow - 1) / blocksPerRow;
    QImage image(blocksPerRow * 2, rows * 2, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 0));  // colour 0 pads the last row
    for (int i = 0; i < colours; ++i) {
        const QRgb rgb = qRgb((i % 32) * 8, ((i / 32) % 32) * 8, (i / 1024) * 8);
        const int x = (i % blocksPerRow) * 2, y = (i / blocksPerRow) * 2;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) image.setPixel(x + dx, y + dy, rgb);
    }
    return image;
}

// A flat interface picture: panels, a bar, a few buttons.
inline QImage flatUi(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 248));
    QPainter p(&image);
    p.fillRect(0, 0, w, h / 12, QColor(40, 44, 52));
    p.fillRect(0, h / 12, w / 5, h, QColor(228, 230, 235));
    for (int i = 0; i < 6; ++i) {
        p.fillRect(w / 4 + i * (w / 9), h / 5, w / 12, h / 20, QColor(0, 122, 255));
        p.fillRect(w / 4, h / 3 + i * (h / 12), w / 2, h / 40, QColor(60, 60, 67));
    }
    return image;
}

// Smooth gradients under fine noise on each channel: tens of thousands of
// colours.
inline QImage photoLike(int w, int h, bool alpha = false, quint32 seed = 5) {
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const auto noise = [&rng] { return int(rng.bounded(64)); };
            row[x] = qRgba(std::min(255, 30 + 180 * x / w + noise()), std::min(255, 50 + 160 * y / h + noise()),
                           std::min(255, 200 - 120 * x / w + noise()), alpha && x < w / 2 ? 0 : 255);
        }
    }
    return image;
}

// A JPEG with an EXIF orientation tag in front of the rest.
inline QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    const QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01\0", 9) + char(orientation) + QByteArray(2, '\0') +
                            QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    return jpeg.left(2) + QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload + jpeg.mid(2);
}

// An HEIC file of `image` (its alpha kept when it has one), written by libheif.
inline bool writeHeic(const QImage& source, const std::filesystem::path& file, int quality = 100) {
    const bool alpha = source.hasAlphaChannel();
    const QImage rgb = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    ok = ok && heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image)
                       .code == heif_error_Ok;
    ok = ok && heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + std::ptrdiff_t(y) * stride, rgb.constScanLine(y), std::size_t(rgb.width()) * (alpha ? 4 : 3));
        heif_encoder_set_lossy_quality(encoder, quality);
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(context, file.c_str()).code == heif_error_Ok;
    }
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

}  // namespace pelmar::test
