#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

class QPainter;

namespace pelmar {

// The decorative frame around a screenshot or a recording: a solid or
// gradient fill, a margin, rounded image corners, a soft drop shadow and an
// optional aspect ratio for the whole picture. A plain value; every function
// is reentrant and may run on any thread (the preset table is built once,
// thread-safely).
struct Backdrop {
    // One named fill: no colours means no backdrop, one a solid fill, two or
    // more a linear gradient through them, evenly spaced, at `angle` degrees
    // from +x towards +y of y-up drawing (the first colour of the presets'
    // 115 degrees lies toward the bottom right).
    struct Preset {
        QString name;
        QList<QColor> colors;
        double angle = 0;
        bool operator==(const Preset&) const = default;
    };

    // The aspect forced on the whole picture; `automatic` keeps the padded size.
    enum class Ratio { automatic, wide, classic, square, social };

    // The defaults are the editor's starting values.
    std::optional<Preset> preset;  // no preset, or one without colours: no backdrop
    double padding = 0.08;         // margin on each side, fraction of the image's longer side
    double cornerRadius = 0.018;   // image corner radius, fraction of the image's longer side
    double shadow = 1;             // drop-shadow strength; 0 for none
    Ratio ratio = Ratio::automatic;

    bool operator==(const Backdrop&) const = default;

    // A preset with at least one colour. An inactive backdrop ignores every
    // other field: the image is shown and exported unchanged.
    bool isActive() const;

    // The whole picture's pixel size for an image of `image` pixels: padding
    // rounded to whole pixels (halves away from zero), then grown (never cut)
    // to the ratio. The image size itself when inactive.
    QSize canvasSize(QSize image) const;

    // Draws the whole picture for `image`, as large as fits in `rect` and
    // centred in it, in the painter's user units (y down), and returns the
    // rectangle the image occupies. At scale 1 into a whole-pixel rectangle
    // the image lands on whole pixels, so it is never resampled. The shadow is
    // computed at reduced resolution and only where the painter can paint, so
    // a rectangle far larger than the device costs no more than the device.
    QRectF draw(const QImage& image, QPainter& painter, const QRectF& rect) const;
    // The same for an image of `size` pixels shown by `image`, a copy of it at
    // another resolution (a reduced copy for a small view).
    QRectF draw(QSize size, const QImage& image, QPainter& painter, const QRectF& rect) const;

    // Fills `rect` with a preset as the backdrop's ground: solid, or the
    // gradient at its angle; nothing for no preset or no colours.
    static void fill(const std::optional<Preset>& preset, QPainter& painter, const QRectF& rect);

    // Where `draw` puts an image of `image` pixels into `rect`: as large as
    // the whole picture fits, centred. Empty when nothing fits.
    QRectF imageRect(QSize image, const QRectF& rect) const;

    // A new image of exactly `canvasSize` with the picture at one image pixel
    // per pixel; `image` itself when inactive or when no bitmap can be made.
    QImage render(const QImage& image) const;

    // The 19 built-in presets, "None" first, then 7 gradients and 11 solid fills.
    static const QList<Preset>& presets();
    // The built-in preset of that name ("Auto" is computed, never listed).
    static std::optional<Preset> presetNamed(QStringView name);

    // The "Auto" preset for an image: its mean colour (8 x 8 area downscale of
    // premultiplied pixels) as a solid fill at brightness 0.8 and a moderated
    // saturation. Nothing for an image that cannot be sampled.
    static std::optional<Preset> extracted(const QImage& image);

    // A synthetic screenshot of `size` pixels: white ground, a dark title bar,
    // six grey text lines and an accent button. Null when no bitmap can be made.
    static QImage sampleImage(QSize size);

    // The backdrop self-test of "--selftest": with a preview path, renders the
    // 800 x 400 sample with "Ember" (padding 0.1, corners 0.018, shadow 1,
    // 16:9) and writes it there as PNG (a failure leaves no file); then
    // prints "backdrop ok".
    static void selfTest(const std::optional<QString>& preview);
};

inline constexpr std::array<Backdrop::Ratio, 5> kAllRatios{
    Backdrop::Ratio::automatic, Backdrop::Ratio::wide, Backdrop::Ratio::classic,
    Backdrop::Ratio::square, Backdrop::Ratio::social};

// "Auto", "16:9", "4:3", "1:1", "1.91:1".
QString rawValue(Backdrop::Ratio ratio);
// The ratio whose raw string is exactly `raw`.
std::optional<Backdrop::Ratio> backdropRatio(QStringView raw);
// Target width / height; nothing for `automatic`.
std::optional<double> ratioTarget(Backdrop::Ratio ratio);

}  // namespace pelmar
