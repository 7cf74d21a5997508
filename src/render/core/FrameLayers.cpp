// The pointer, the click rings and the camera bubble of a frame.
#include "render/core/FrameRecipe.h"

#include "annotate/core/GaussianBlur.h"
#include "design/core/Theme.h"
#include "recording-model/core/CameraFilters.h"
#include "platform/core/YuvMatrix.h"
#include "render/core/OutputSpace.h"
#include "render/core/ZoomGeneration.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <ranges>

namespace pelmar {

namespace {

// The sprite coordinates and the centre anchor (64, 64) below are written for this side, and
// halving it down to 8 stays exact.
constexpr int kSpriteSide = 128;
// The factor 2 in cursorLayers is the inverse of this: change both together, or rings vanish
// before or after their fade ends.
constexpr double kRingLife = 0.5;         // seconds a click ring shows
constexpr qsizetype kMaxRings = 32;       // rings drawn at most in one frame
constexpr double kCursorHeight = 26;      // screen pixels at cursor size 1
constexpr double kSettleTime = 0.35;      // seconds the smoothed pointer takes to catch up
constexpr double kBubbleMargin = 0.04;    // of the video rectangle's height

// A transparent sprite bitmap whose painter draws with y up, as sprites are given.
QImage spriteBitmap() {
    QImage image(kSpriteSide, kSpriteSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before anything is blended
    // onto it.
    image.fill(Qt::transparent);
    return image;
}

// Maps (x, y) to (x, 128 - y): the arrow's tip at (10, 118) lands on row 10 of the bitmap. The
// translation must come before the scaling, or the drawing ends up outside the image.
void flipUp(QPainter& painter) {
    painter.translate(0, kSpriteSide);
    painter.scale(1, -1);
    painter.setRenderHint(QPainter::Antialiasing);
}

// Keeps the full bitmap and adds copies of 64, 32, 16 and 8 pixels, each halved from the one
// before. drawLayer relies on this order, largest first. The anchor stays in pixels of the full
// bitmap with y up.
FrameRecipe::Sprite sprite(QImage image, QPointF anchor) {
    FrameRecipe::Sprite s{std::move(image), anchor, {}};
    QImage level = s.image;
    for (int side = kSpriteSide / 2; side >= 8; side /= 2) {
        level = level.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        s.reduced.append(level);
    }
    return s;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// A filled ellipse, then an ellipse stroked in the accent colour, anchored at the centre.
FrameRecipe::Sprite discSprite(const QRectF& fill, const QColor& color, const QRectF& stroke, double width) {
    QImage image = spriteBitmap();
    QPainter painter(&image);
    flipUp(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(fill);
    painter.setPen(QPen(Theme::accent(), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(stroke);
    // Ends painting before the image is copied and reduced, as it must not be in use by a painter
    // then.
    painter.end();
    return sprite(image, {64, 64});
}

}  // namespace

FrameRecipe::Sprite FrameRecipe::arrowSprite() {
    QPainterPath pointer;
    pointer.setFillRule(Qt::WindingFill);
    // The first corner is the pointer's tip, and the same point is the sprite's anchor below, so
    // moving one means moving the other.
    const QPointF corners[] = {{10, 118}, {10, 30}, {32, 50}, {48, 14}, {64, 22}, {48, 56}, {76, 56}};
    pointer.addPolygon(QPolygonF(QList<QPointF>(std::begin(corners), std::end(corners))));
    pointer.closeSubpath();
    const QPen outline(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    // The shadow is cast by the filled and stroked pointer as one shape:
    // offset (0, -3) with y up, blur 6, black at 0.4.
    QImage shadow(kSpriteSide, kSpriteSide, QImage::Format_Alpha8);
    shadow.fill(0);
    {
        // The inner scope ends this painter before the blur works on the image.
        QPainter painter(&shadow);
        flipUp(painter);
        painter.translate(0, -3);
        painter.setPen(QPen(Qt::black, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::black);
        painter.drawPath(pointer);
    }
    GaussianBlur::blur(shadow, 3);

    QImage image = spriteBitmap();
    QPainter painter(&image);
    painter.setOpacity(0.4);
    // The shadow was already flipped when it was painted, so it is drawn before flipUp; after it,
    // the shadow would be upside down.
    painter.drawImage(0, 0, shadow);
    painter.setOpacity(1);
    flipUp(painter);
    painter.setPen(outline);
    painter.setBrush(Qt::black);
    painter.drawPath(pointer);
    painter.end();
    return sprite(image, {10, 118});
}

FrameRecipe::Sprite FrameRecipe::dotSprite() {
    return discSprite({24, 24, 80, 80}, withAlpha(Qt::white, 0.95), {24, 24, 80, 80}, 10);
}

// The 8 wide stroke runs along the ellipse from 12 to 116, so its outer edge falls at 8 and 120,
// exactly the rim of the fill.
FrameRecipe::Sprite FrameRecipe::ringSprite() {
    return discSprite({8, 8, 112, 112}, withAlpha(Theme::accent(), 0.25), {12, 12, 104, 104}, 8);
}

// Lists what to draw in paint order: rings from oldest to newest, then the pointer over them.
// Rectangles are in output pixels with y up, and `scale` is output pixels per screen pixel. The
// layers point at the recipe's own sprites, so they must not outlive the recipe.
QList<FrameRecipe::Layer> FrameRecipe::cursorLayers(double t, const QRectF& zoom, double scale) const {
    QList<Layer> layers;
    // The sprite's hot spot on `at`, its 128 pixels `side` output pixels high.
    const auto layer = [&](const Sprite& sprite, QPointF at, double side, double opacity) {
        // With side 64, k is 0.5 and the arrow's anchor (10, 118) puts the rectangle's origin at
        // (5, 59) below and left of the hot spot.
        const double k = side / kSpriteSide;
        const QRectF rect(at - sprite.anchor * k, QSizeF(side, side));
        if (side > 0 && std::isfinite(side) && opacity > 0) layers.append({&sprite, rect, std::min(1.0, opacity)});
    };

    const CursorStyle& style = project_.cursor;
    if (style.highlightsClicks) {
        // The clicks whose ring still shows at t; of a burst, the newest few.
        auto first = std::lower_bound(pointer_->clicks.begin(), pointer_->clicks.end(), t, [](const CursorSample& click, double time) {
            return click.time + kRingLife < time;
        });
        const auto last = std::upper_bound(first, pointer_->clicks.end(), t,
                                           [](double time, const CursorSample& click) { return time < click.time; });
        // Of 40 clicks in the window the first 8 are dropped, which bounds the drawing work per
        // frame.
        if (last - first > kMaxRings) first = last - kMaxRings;
        for (const CursorSample& click : std::ranges::subrange(first, last)) {
            if (!(click.time <= t && t <= click.time + kRingLife)) continue;
            const std::optional<QPointF> at = place(click.position, zoom);
            if (!at) continue;
            // k runs from 1 at the click to 0 half a second later. The ring grows quickly, then
            // slows, from 40 to 160 screen pixels while it fades. After 0.25 s, k is 0.5, the side
            // 40 + 120 x 0.875 = 145 and the opacity about 0.35. At k = 0 the opacity is 0 and the
            // layer is left out.
            const double k = 1 - (t - click.time) * 2;
            layer(ring_, *at, (40 + 120 * (1 - k * k * k)) * scale, std::pow(k, 1.5));
        }
    }
    if (style.look != CursorStyle::Look::hidden && !pointer_->samples.isEmpty()) {
        const QPointF position = style.smoothsMovement ? ZoomGeneration::smoothedPosition(t, pointer_->samples, kSettleTime)
                                                       : ZoomGeneration::target(pointer_->samples, t);
        if (const std::optional<QPointF> at = place(position, zoom))
            layer(style.look == CursorStyle::Look::dot ? dot_ : arrow_, *at, scale * style.size * kCursorHeight, 1);
    }
    return layers;
}

// Turns the layer's y-up rectangle into image rows and shifts it by `origin`, the output pixel at
// the top left of `frame`, so a layer can be drawn into a patch of the output.
void FrameRecipe::drawLayer(QImage& frame, const Layer& layer, QPoint origin) const {
    const QRectF rect = OutputSpace::flipped(layer.rect, stage_.outputSize.height()).translated(-origin);
    // The smallest copy still at least as large as it is drawn: bilinear
    // sampling from there never skips sprite pixels.
    const QImage* picture = &layer.sprite->image;
    // The copies shrink along the list, so the last match is the smallest that fits: a pointer 26
    // pixels wide takes the 32 pixel copy. Above 64 pixels none matches and the full bitmap is
    // used.
    for (const QImage& level : layer.sprite->reduced)
        if (level.width() >= rect.width()) picture = &level;
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(layer.opacity);
    painter.drawImage(rect, *picture);
}

// Draws the pointer and rings straight into a finished YUV frame. Only the area they touch is
// converted to BGRA, painted and converted back into the same planes, which costs far less than a
// whole frame and leaves the rest of it untouched.
void FrameRecipe::drawLayers(double t, QSize screen, std::uint8_t* const planes[3], const int strides[3],
                             Yuv420::Matrix matrix, const QRectF& zoom) const {
    // The scale is the frame's width over the width of the screen part it shows: 800 screen pixels
    // across 1600 output pixels give 2, so a pointer of size 1 is 52 pixels high.
    const QList<Layer> layers =
        cursorLayers(t, zoom, stage_.frame.width() / crop(zoom, QSizeF(screen)).width());
    if (layers.isEmpty()) return;
    const QSize size = stage_.outputSize;
    // One rectangle around all layers, with a pixel more on each side for smoothed edges, then cut
    // to the output.
    QRect area;
    for (const Layer& layer : layers)
        area |= OutputSpace::flipped(layer.rect, size.height()).toAlignedRect().adjusted(-1, -1, 1, 1);
    area &= QRect(QPoint(0, 0), size);
    // Whole 2 x 2 blocks, so the chroma written back is that of the full frame.
    const int left = area.left() & ~1, top = area.top() & ~1;
    // QRect::right() is the last column inside, so adding 2 and clearing the low bit gives an even
    // end past it. Columns 5 to 9 become 4 up to 10, and columns 5 to 10 become 4 up to 12.
    const int right = std::min(size.width(), (area.right() + 2) & ~1);
    const int bottom = std::min(size.height(), (area.bottom() + 2) & ~1);
    if (area.isEmpty() || right <= left || bottom <= top) return;

    QImage patch(QSize(right - left, bottom - top), QImage::Format_ARGB32_Premultiplied);
    if (patch.isNull()) return;
    // The address of pixel (x, y) in plane k. Planes 1 and 2 have half the resolution: (10, 6) is
    // column 5 of row 3 there. This is exact only because left and top are even.
    const auto at = [&](int k, int x, int y) {
        return planes[k] + std::ptrdiff_t(k ? y / 2 : y) * strides[k] + (k ? x / 2 : x);
    };
    // Must use the same matrix as the conversion back, or the patch would show as a rectangle of
    // shifted colours.
    YuvMatrix::toBgra({at(0, left, top), at(1, left, top), at(2, left, top), strides[0], strides[1], strides[2]},
                      patch.width(), patch.height(),
                      matrix == Yuv420::Matrix::bt601 ? YuvMatrix::Matrix::bt601 : YuvMatrix::Matrix::bt709,
                      patch.bits(), patch.bytesPerLine());
    for (const Layer& layer : layers) drawLayer(patch, layer, QPoint(left, top));
    std::uint8_t* const out[3] = {at(0, left, top), at(1, left, top), at(2, left, top)};
    Yuv420::fromBgra(patch, out, strides, matrix);
}

// For a diameter of 200 the radii are 100, 44 and 8; half the side turns the rounded rectangle
// into a circle.
double FrameRecipe::cornerRadius(CameraBubble::Shape shape, double d) {
    switch (shape) {
    case CameraBubble::Shape::circle: return 0.5 * d;
    case CameraBubble::Shape::rounded: return 0.22 * d;
    case CameraBubble::Shape::square: return 0.04 * d;
    }
    return 0.5 * d;
}

QImage FrameRecipe::shapeMask(CameraBubble::Shape shape, double d) {
    // The fraction is cut off and the side is at least 2, so 180.7 gives a mask of 180 pixels.
    // drawBubble takes its size from the mask, not from the diameter.
    const int n = int(std::max(2.0, d));
    QImage mask(n, n, QImage::Format_Alpha8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const double r = cornerRadius(shape, d);
    path.addRoundedRect(QRectF(0, 0, d, d), r, r);
    painter.fillPath(path, Qt::white);
    return mask;
}

// The result has y up, so bottom() is the frame's upper edge and the top corners measure down from
// it. In a 1920 x 1080 frame at the origin, a diameter of 200 has a margin of 43.2 and sits at
// (1676.8, 836.8) in the top right corner.
QRectF FrameRecipe::bubbleRect() const {
    const QRectF& f = stage_.frame;
    const double d = cameraDiameter_, m = kBubbleMargin * f.height();
    const CameraBubble::Corner corner = project_.camera.corner;
    const bool left = corner == CameraBubble::Corner::topLeft || corner == CameraBubble::Corner::bottomLeft;
    const bool top = corner == CameraBubble::Corner::topLeft || corner == CameraBubble::Corner::topRight;
    return QRectF(left ? f.left() + m : f.right() - m - d, top ? f.bottom() - m - d : f.top() + m, d, d);
}

// Crops the camera picture to a square, scales it to the mask, mirrors and filters it, then cuts
// the bubble's shape out and paints it onto the frame.
void FrameRecipe::drawBubble(QImage& frame, const QImage& camera) const {
    const QImage picture = pixels(camera);
    // The centred square, read in place.
    const int s = std::min(picture.width(), picture.height());
    const int x0 = (picture.width() - s) / 2, y0 = (picture.height() - s) / 2;
    // Shares the memory of `picture`, which must outlive it, and counts on 4 bytes a pixel. A 1280
    // x 720 picture gives a square of 720 starting at column 280.
    const QImage square(picture.constScanLine(y0) + std::size_t(x0) * 4, s, s, picture.bytesPerLine(),
                        picture.format());
    const int d = cameraMask_.width();
    QImage bubble = square.scaled(d, d, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (project_.camera.isMirrored) bubble = bubble.mirrored(true, false);
    bubble = CameraFilters::apply(project_.camera.filter, bubble);
    // The loop below walks picture and mask together, so a filtered picture of another size is not
    // drawn at all.
    if (bubble.size() != cameraMask_.size()) return;
    if (bubble.format() != QImage::Format_ARGB32_Premultiplied)
        bubble = bubble.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    for (int y = 0; y < d; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bubble.scanLine(y));
        const uchar* m = cameraMask_.constScanLine(y);
        for (int x = 0; x < d; ++x) {
            if (m[x] == 255) continue;
            const QRgb p = line[x];
            // The pixels are premultiplied, so colour and alpha shrink by the same share. Adding
            // 127 rounds to the nearest value: 200 under a mask of 128 becomes 100.
            const auto scaled = [a = m[x]](int v) { return (v * a + 127) / 255; };
            line[x] = qRgba(scaled(qRed(p)), scaled(qGreen(p)), scaled(qBlue(p)), scaled(qAlpha(p)));
        }
    }
    // It never moves, so it sits on whole pixels and stays sharp.
    const QRectF rect = OutputSpace::flipped(bubbleRect(), stage_.outputSize.height());
    QPainter painter(&frame);
    painter.drawImage(QPoint(int(std::round(rect.left())), int(std::round(rect.top()))), bubble);
}

}  // namespace pelmar
