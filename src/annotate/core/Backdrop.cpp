/*
 * Sizes a backdrop and looks up its ratios and fills by plain calculation, without painting.
 * canvasSize pads the image by a share of its longer side, then asks ratioTarget whether one side
 * must grow. The built-in fills sit in one static list, made on first use, which presetNamed
 * searches by exact name.
 */
#include "annotate/core/Backdrop.h"

#include <cmath>

namespace pelmar {

namespace {

// Indexed by the enum's numeric value, so the strings must stand in the order in which Ratio
// declares its members.
constexpr std::array<const char16_t*, 5> kRawRatios{u"Auto", u"16:9", u"4:3", u"1:1", u"1.91:1"};

// Whole pixels, halves away from zero.
int whole(double value) { return int(std::round(value)); }

Backdrop::Preset gradient(const char* name, QRgb first, QRgb second) {
    return {QString::fromLatin1(name), {QColor::fromRgb(first), QColor::fromRgb(second)}, 115};
}

Backdrop::Preset solid(const char* name, QRgb color) {
    return {QString::fromLatin1(name), {QColor::fromRgb(color)}, 0};
}

}  // namespace

QString rawValue(Backdrop::Ratio ratio) { return QString::fromUtf16(kRawRatios[std::size_t(ratio)]); }

std::optional<Backdrop::Ratio> backdropRatio(QStringView raw) {
    for (Backdrop::Ratio ratio : kAllRatios)
        if (raw == QStringView(kRawRatios[std::size_t(ratio)])) return ratio;
    return std::nullopt;
}

std::optional<double> ratioTarget(Backdrop::Ratio ratio) {
    switch (ratio) {
    case Backdrop::Ratio::automatic: return std::nullopt;
    case Backdrop::Ratio::wide: return 16.0 / 9.0;
    case Backdrop::Ratio::classic: return 4.0 / 3.0;
    case Backdrop::Ratio::square: return 1.0;
    case Backdrop::Ratio::social: return 1.91;
    }
    return std::nullopt;
}

bool Backdrop::isActive() const { return preset && !preset->colors.isEmpty(); }

QSize Backdrop::canvasSize(QSize image) const {
    if (!isActive()) return image;
    // The longer side sets the margin on all four sides: 800 x 400 at padding 0.1 gives 80, so 960
    // x 560.
    const int pad = whole(std::max(image.width(), image.height()) * padding);
    int w = image.width() + 2 * pad, h = image.height() + 2 * pad;
    const std::optional<double> k = ratioTarget(ratio);
    if (!k || w <= 0 || h <= 0) return {w, h};
    // Too narrow widens, too wide heightens: 960 x 560 is 1.714, below 16:9, so the width becomes
    // 996 and the height stays 560.
    const double e = double(w) / double(h);
    if (e < *k) w = whole(*k * h);
    else if (e > *k) h = whole(w / *k);
    return {w, h};
}

// The order matters: Backdrop::selfTest takes "Ember" by its index, 3.
const QList<Backdrop::Preset>& Backdrop::presets() {
    static const QList<Preset> list{
        {QStringLiteral("None"), {}, 0},
        gradient("Sage gradient", 0xA9D3BC, 0x3E6B52),
        gradient("Dusk", 0x6A5AE0, 0xC86DD7),
        gradient("Ember", 0xFF8A3D, 0xE0455E),
        gradient("Ocean", 0x2E86DE, 0x6C5CE7),
        gradient("Apricot", 0xF7D9A0, 0xE8A87C),
        gradient("Blush", 0xFFD3E0, 0xC9A7FF),
        gradient("Night", 0x2A2F3A, 0x0F1115),
        solid("Sand", 0xC9B8A6),
        solid("White", 0xF2F2EF),
        solid("Slate", 0x2A2E35),
        solid("Sage", 0x7DB394),
        solid("Mint", 0xBFE6D6),
        solid("Violet", 0x8F6BE8),
        solid("Coral", 0xE8705A),
        solid("Blue", 0x5B7BE8),
        solid("Peach", 0xF2C79A),
        solid("Black", 0x151515),
        solid("Lilac", 0xE2C8F2),
    };
    return list;
}

std::optional<Backdrop::Preset> Backdrop::presetNamed(QStringView name) {
    for (const Preset& p : presets())
        if (p.name == name) return p;
    return std::nullopt;
}

}  // namespace pelmar
