/*
 * Turns a camera picture into one of the named looks and translates the looks to and from their
 * stored names. Apart from smoothing, each look is a small function on one floating-point colour,
 * and one shared pixel loop runs it, so steps chained inside a look lose nothing to rounding
 * between them. Smoothing needs neighbouring pixels and therefore has its own path: blur a copy,
 * measure where it differs from the picture, then mix the two by that measure. The code keeps no
 * state between calls and writes to its own images, leaving the caller's as it was.
 */
#include "recording-model/core/CameraFilters.h"

#include "annotate/core/GaussianBlur.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

QString rawValue(CameraFilter filter) {
    switch (filter) {
    case CameraFilter::none: return QStringLiteral("None");
    case CameraFilter::smoothSkin: return QStringLiteral("Smooth skin");
    case CameraFilter::warm: return QStringLiteral("Warm");
    case CameraFilter::cool: return QStringLiteral("Cool");
    case CameraFilter::mono: return QStringLiteral("Mono");
    case CameraFilter::bright: return QStringLiteral("Bright");
    case CameraFilter::vivid: return QStringLiteral("Vivid");
    }
    return {};
}

// Searches by calling rawValue, so the names stand in one place. A look missing from
// kAllCameraFilters could be written but not read back.
std::optional<CameraFilter> cameraFilter(QStringView raw) {
    for (CameraFilter filter : kAllCameraFilters)
        if (rawValue(filter) == raw) return filter;
    return std::nullopt;
}

namespace CameraFilters {

namespace {

struct Rgb {
    float r, g, b;
};

// Rec. 709 luma of the stored values.
float luma(const Rgb& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// Saturation toward the luma, then brightness, then contrast about 0.5.
void colorControls(Rgb& c, float saturation, float contrast) {
    const float y = luma(c);
    // y is taken before the loop because the channels are overwritten one by one. With saturation
    // 0 every channel becomes y: at contrast 1.1 a luma of 0.8 ends as 0.3 * 1.1 + 0.5 = 0.83.
    for (float* v : {&c.r, &c.g, &c.b}) *v = (y + (*v - y) * saturation - 0.5f) * contrast + 0.5f;
}

void exposure(Rgb& c, float ev) {
    const float gain = std::exp2(ev);
    c = {c.r * gain, c.g * gain, c.b * gain};
}

// Raises the saturation of dull colours more than that of vivid ones: a
// fully saturated colour keeps its saturation, grey stays grey.
void vibrance(Rgb& c, float amount) {
    const float saturation = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
    // The clamp matters when an earlier step has pushed channels apart by more than 1; without it
    // the boost would fall below 1. For (0.6, 0.5, 0.4) and amount 0.8 the saturation is 0.2 and
    // the boost 1.64.
    const float boost = 1 + amount * (1 - std::clamp(saturation, 0.0f, 1.0f));
    const float y = luma(c);
    c = {y + (c.r - y) * boost, y + (c.g - y) * boost, y + (c.b - y) * boost};
}

// `limit` is the pixel's alpha: in a premultiplied image no channel may exceed it. The looks may
// leave 0...1 freely, since values are cut off here and nowhere earlier.
std::uint8_t toByte(float v, int limit) { return std::uint8_t(std::clamp(int(std::lround(v * 255.0f)), 0, limit)); }

// Applies `look` to every pixel's colour, rounding once at the end.
template <class Look>
QImage mapped(const QImage& image, Look look) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = row[x];
            Rgb c{qRed(p) / 255.0f, qGreen(p) / 255.0f, qBlue(p) / 255.0f};
            look(c);
            const int a = qAlpha(p);
            row[x] = qRgba(toByte(c.r, a), toByte(c.g, a), toByte(c.b, a), a);
        }
    }
    return out;
}

QImage tinted(const QImage& image, float red, float blue) {
    return mapped(image, [=](Rgb& c) {
        c.r *= red;
        c.b *= blue;
    });
}

// A high-pass mask keeps detail sharp and blurs the rest: where the picture
// differs from its blur (edges, eyes, hair) the image shows, where it is
// flat (skin) the blur does.
QImage smoothed(const QImage& input) {
    const QImage image = input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double radius = smoothingRadius(image.size());
    // A deep copy, because the blur works in place and the sharp pixels are needed again below.
    QImage blurred = image.copy();
    GaussianBlur::blur(blurred, radius);

    QImage mask(image.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(blurred.constScanLine(y));
        std::uint8_t* m = mask.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int difference = std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                                   std::abs(qBlue(a[x]) - qBlue(b[x]));
            // The factor makes small differences count: a summed difference of 10 gives 60, and
            // from 43 on the mask is full and the sharp pixel shows unchanged.
            m[x] = std::uint8_t(std::min(255, 6 * difference));
        }
    }
    // Softens the mask so that sharp and blurred areas run into each other without a visible
    // border.
    GaussianBlur::blur(mask, radius * 0.5);

    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(blurred.constScanLine(y));
        const std::uint8_t* m = mask.constScanLine(y);
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int k = m[x];
            // The weights add up to 255, so k = 255 returns `sharp` exactly and k = 0 `soft`; 127
            // makes the division round to nearest. Alpha takes the same weights as the colours,
            // which keeps colours within alpha when both inputs do.
            const auto mix = [k](int sharp, int soft) { return (sharp * k + soft * (255 - k) + 127) / 255; };
            o[x] = qRgba(mix(qRed(a[x]), qRed(b[x])), mix(qGreen(a[x]), qGreen(b[x])), mix(qBlue(a[x]), qBlue(b[x])),
                         mix(qAlpha(a[x]), qAlpha(b[x])));
        }
    }
    return out;
}

}  // namespace

double smoothingRadius(QSize size) { return std::max(1.5, 0.012 * std::min(size.width(), size.height())); }

QImage apply(CameraFilter filter, const QImage& image) {
    if (image.isNull()) return image;
    switch (filter) {
    case CameraFilter::none: return image;
    case CameraFilter::smoothSkin: return smoothed(image);
    case CameraFilter::warm: return tinted(image, 1.07f, 0.91f);
    case CameraFilter::cool: return tinted(image, 0.92f, 1.08f);
    case CameraFilter::mono: return mapped(image, [](Rgb& c) { colorControls(c, 0.0f, 1.1f); });
    case CameraFilter::bright:
        return mapped(image, [](Rgb& c) {
            exposure(c, 0.45f);
            // Comes after the exposure so that overshoot can still be pulled back: grey 0.74 is
            // lifted by about 1.366 to 1.011, and contrast 0.95 brings it to 0.985, or 251,
            // instead of a clipped 255.
            colorControls(c, 1.05f, 0.95f);
        });
    case CameraFilter::vivid:
        return mapped(image, [](Rgb& c) {
            vibrance(c, 0.8f);
            colorControls(c, 1.0f, 1.08f);
        });
    }
    return image;
}

}  // namespace CameraFilters

}  // namespace pelmar
