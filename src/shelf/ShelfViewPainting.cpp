// The shelf view's painting: the black shape, its shadow (blurred at rest,
// stretched from patches during a spring) and the content pictures over it.
#include "shelf/ShelfViewParts.h"

#include "design/core/Shadow.h"
#include "shelf/core/ShelfShape.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

namespace pelmar {

namespace SG = ShelfGeometry;

namespace {

// The shadow is blurred at a quarter of the size: it is soft anyway, and
// it is drawn on every frame of a spring.
constexpr qreal shadowScale = 0.25;

// One axis of a shadow patch fitted to a shape of `length` device pixels:
// the part before the patch's straight run as it is, the run repeated in
// tiles, the part after it moved along. A shape shorter than the patch
// without its run leaves out a slice of the middle instead.
struct Span {
    int from, to;  // in the target, from the shape's start
    int source;    // in the patch's picture
    int tile;      // the run's length when the span repeats it, else 0
};
std::array<Span, 3> spans(int length, int patchLength, int start, int run, int before, int after) {
    const int extra = length - patchLength;
    if (extra >= -run) {
        const int end = start + run + extra;
        return {Span{-before, start, 0, 0}, Span{start, end, start + before, run},
                Span{end, length + after, start + run + before, 0}};
    }
    const int middle = std::clamp(length * start / std::max(1, patchLength - run), 0, length);
    return {Span{-before, middle, 0, 0}, Span{middle, middle, 0, 0},
            Span{middle, length + after, middle - extra + before, 0}};
}

// The blurred shadow of `path`; unless `whole`, only the bands beside and
// below it that the black shape leaves uncovered.
void drawShadow(QPainter& painter, const QPainterPath& path, qreal opacity, bool whole = false) {
    // y down: the shadow falls 6 points below the shape.
    const qreal reach = Shadow::reach(SG::shadowBlur);
    const QRectF area = path.boundingRect().adjusted(-reach, -reach, reach, reach).translated(0, -SG::shadowOffsetY);
    const QSize pixels = (area.size() * shadowScale).toSize() + QSize(1, 1);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(shadowScale, shadowScale);
        p.translate(-area.topLeft() + QPointF(0, -SG::shadowOffsetY));
        p.fillPath(path, QColor(0, 0, 0, 255));
    }
    Shadow::blur(image, SG::shadowBlur / 2 * shadowScale);
    painter.save();
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(area.topLeft(), QSizeF(pixels) / shadowScale);
    // The black shape covers the shadow's middle: only the bands beside and
    // below it are drawn (the widest corner arc is 32 points).
    const QRectF shape = path.boundingRect();
    const QRectF hidden = shape.adjusted(SG::openBottom, 0, -SG::openBottom, -SG::openBottom);
    // Qt hands a scaled picture of more than about a hundred rows to its
    // thread pool, whose wake-ups cost more than the copy on a busy machine.
    const qreal slice = 64 / painter.deviceTransform().m22();
    const auto band = [&](const QRectF& part) {
        const QRectF clipped = part.intersected(target);
        for (qreal y = clipped.top(); y < clipped.bottom(); y += slice) {
            const QRectF piece(clipped.left(), y, clipped.width(), std::min(slice, clipped.bottom() - y));
            const QRectF source((piece.topLeft() - target.topLeft()) * shadowScale, piece.size() * shadowScale);
            painter.drawImage(piece, image, source);
        }
    };
    if (whole || hidden.width() <= 0 || hidden.height() <= 0) {
        band(target);
    } else {
        band(QRectF(QPointF(target.left(), target.top()), QPointF(hidden.left(), target.bottom())));
        band(QRectF(QPointF(hidden.right(), target.top()), QPointF(target.right(), target.bottom())));
        band(QRectF(QPointF(hidden.left(), hidden.bottom()), QPointF(hidden.right(), target.bottom())));
    }
    painter.restore();
}

}  // namespace

const ShelfView::ShadowPatch& ShelfView::shadowPatch(SG::Radii radii, qreal ratio) {
    for (const ShadowPatch& patch : patches_)
        if (patch.ratio == ratio && std::abs(patch.radii.bottom - radii.bottom) < 1e-3 &&
            std::abs(patch.radii.shoulder - radii.shoulder) < 1e-3)
            return patch;
    // The runs start a blur's reach past the shoulders, the corners and the
    // top. The shadow is blurred with short runs, which are then drawn out
    // by copying, long enough that a frame needs a few tiles of them.
    constexpr int shortRun = 2;
    const qreal reach = Shadow::reach(SG::shadowBlur);
    const qreal left = radii.shoulder + radii.bottom + reach, top = radii.shoulder + reach;
    const qreal bottom = radii.bottom + reach;
    const int w = int(std::ceil(2 * left)) + shortRun, h = int(std::ceil(top + bottom)) + shortRun;
    const QPoint start(int(std::ceil(left * ratio)), int(std::ceil(top * ratio)));
    const QPoint end(int(std::floor((w - left) * ratio)), int(std::floor((h - bottom) * ratio)));
    QImage blurred((QSizeF(w + 2 * reach, h + 2 * reach) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    blurred.fill(Qt::transparent);
    {
        QPainter p(&blurred);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.translate(reach, reach + SG::shadowOffsetY);
        // At the open shadow's opacity, at which most frames draw it as it is.
        drawShadow(p, SG::flipped(SG::outline(QRectF(0, 0, w, h), radii.bottom, radii.shoulder), h), SG::shadowOpacity,
                   true);
    }
    const int longer = int(128 * ratio);
    const QPoint at =
        start + QPoint(int(std::lround(reach * ratio)), int(std::lround((reach + SG::shadowOffsetY) * ratio)));
    ShadowPatch patch{radii,
                      ratio,
                      QImage(blurred.size() + QSize(longer, longer), QImage::Format_ARGB32_Premultiplied),
                      (QSizeF(w, h) * ratio).toSize() + QSize(longer, longer),
                      start,
                      QSize(end.x() - start.x() + longer, end.y() - start.y() + longer),
                      {}};
    for (int y = 0; y < patch.image.height(); ++y) {
        const int from = y < at.y() ? y : y < at.y() + longer ? at.y() : y - longer;
        const auto* in = reinterpret_cast<const quint32*>(blurred.constScanLine(from));
        auto* out = reinterpret_cast<quint32*>(patch.image.scanLine(y));
        std::copy(in, in + at.x(), out);
        std::fill(out + at.x(), out + at.x() + longer, in[at.x()]);
        std::copy(in + at.x(), in + blurred.width(), out + at.x() + longer);
    }
    // Far out the blur rounds to nothing at the shadow's opacity.
    const QImage& image = patch.image;
    const auto blankRow = [&](int y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        return std::all_of(line, line + image.width(), [](quint32 p) { return p == 0; });
    };
    const auto blankColumn = [&](int x) {
        for (int y = 0; y < image.height(); ++y)
            if (reinterpret_cast<const quint32*>(image.constScanLine(y))[x]) return false;
        return true;
    };
    QMargins blank;
    while (blank.top() < image.height() / 2 && blankRow(blank.top())) blank.setTop(blank.top() + 1);
    while (blank.bottom() < image.height() / 2 && blankRow(image.height() - 1 - blank.bottom()))
        blank.setBottom(blank.bottom() + 1);
    while (blank.left() < image.width() / 2 && blankColumn(blank.left())) blank.setLeft(blank.left() + 1);
    while (blank.right() < image.width() / 2 && blankColumn(image.width() - 1 - blank.right()))
        blank.setRight(blank.right() + 1);
    patch.blank = blank;
    // The steps of the last spring or two.
    if (patches_.size() >= 8) patches_.erase(patches_.begin());
    patches_.push_back(std::move(patch));
    return patches_.back();
}

SG::Radii ShelfView::shadowRadiiAt(int step) const {
    const SG::Radii a = SG::radiiOf(from_), b = SG::radiiOf(to_);
    const qreal t = qreal(step) / shadowSteps;
    return {a.bottom + (b.bottom - a.bottom) * t, a.shoulder + (b.shoulder - a.shoulder) * t};
}

void ShelfView::paintSpringShadow(QPainter& painter, const QPainterPath& path, qreal ratio) {
    // The corners of the nearest step along the way; the straight parts
    // fitted to the frame's shape. The painter is in device pixels.
    const int step = int(std::lround(std::clamp(springProgress(), 0.0, 1.0) * shadowSteps));
    const ShadowPatch& patch = shadowPatch(shadowRadiiAt(step), ratio);
    const SG::Radii now = SG::radiiOf(path);
    const QRectF shape = path.boundingRect();
    const int x0 = int(std::lround(shape.left() * ratio)), y0 = int(std::lround(shape.top() * ratio));
    const int length = int(std::lround(shape.right() * ratio)) - x0;
    const int height = int(std::lround(shape.bottom() * ratio)) - y0;
    const qreal reachPoints = Shadow::reach(SG::shadowBlur);
    const int reach = int(std::lround(reachPoints * ratio));
    const int above = int(std::lround((reachPoints + SG::shadowOffsetY) * ratio));
    const int below = int(std::lround((reachPoints - SG::shadowOffsetY) * ratio));
    const auto xs = spans(length, patch.shape.width(), patch.start.x(), patch.run.width(), reach, reach);
    const auto ys = spans(height, patch.shape.height(), patch.start.y(), patch.run.height(), above, below);

    // Only what the black shape leaves uncovered: beside its body, around
    // its bottom corners and below its bottom edge.
    const int side = int(std::ceil((now.shoulder + 1) * ratio));
    const int corner = int(std::ceil((now.shoulder + now.bottom + 1) * ratio));
    const int lift = int(std::ceil((now.bottom + 1) * ratio)), edge = int(std::ceil(ratio));
    // Neither the blur's blank margins nor what lies outside the view.
    const QRect view(QPoint(-x0, -y0),
                     QSize(int(std::lround(width() * ratio)), int(std::lround(this->height() * ratio))));
    const QRect all =
        QRect(-reach, -above, length + 2 * reach, height + above + below).marginsRemoved(patch.blank) & view;
    std::vector<QRect> bands;
    if (2 * corner >= length || lift >= height) {
        bands.push_back(all);
    } else {
        bands.push_back(QRect(all.left(), all.top(), side - all.left(), all.height()));
        bands.push_back(QRect(length - side, all.top(), all.right() + 1 - (length - side), all.height()));
        bands.push_back(QRect(side, height - lift, corner - side, lift + below));
        bands.push_back(QRect(length - corner, height - lift, corner - side, lift + below));
        bands.push_back(QRect(corner, height - edge, length - 2 * corner, edge + below));
        if (y0 > 0) bands.push_back(QRect(side, all.top(), length - 2 * side, above));
    }
    painter.setOpacity(std::min<qreal>(1, shadowOpacity_ / SG::shadowOpacity));
    const auto pieces = [](const Span& span, int from, int to, auto&& draw) {
        if (!span.tile) {
            draw(from, to - from, span.source + from - span.from);
            return;
        }
        for (int at = from; at < to; at += span.tile) draw(at, std::min(span.tile, to - at), span.source);
    };
    for (const QRect& band : bands)
        for (const Span& x : xs)
            for (const Span& y : ys) {
                const QRect part = band & all & QRect(x.from, y.from, x.to - x.from, y.to - y.from);
                if (part.isEmpty()) continue;
                pieces(x, part.left(), part.right() + 1, [&](int tx, int w, int sx) {
                    pieces(y, part.top(), part.bottom() + 1, [&](int ty, int h, int sy) {
                        painter.drawImage(QPoint(x0 + tx, y0 + ty), patch.image, QRect(sx, sy, w, h));
                    });
                });
            }
    painter.setOpacity(1);
}

void ShelfView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = paintedPath();
    const bool springing = springAnimation_.state() == QAbstractAnimation::Running;
    if (shadowOpacity_ > 0.001 && !springing) drawShadow(p, path, shadowOpacity_);
    // Pictures go on in device pixels, one to one: a picture of the view may
    // be finer than the screen, and a scaled copy is many times slower.
    const QTransform device = p.deviceTransform();
    const qreal ratio = device.m11();
    paintedRatio_ = ratio;
    const QTransform logical = p.worldTransform();
    // The world transform that leaves only the view's whole-pixel offset on the device.
    const QTransform pixels =
        QTransform::fromTranslate(std::round(device.dx()), std::round(device.dy())) * device.inverted() * logical;
    p.setWorldTransform(pixels);
    if (shadowOpacity_ > 0.001 && springing) paintSpringShadow(p, path, ratio);
    // A spring frame's shape in device pixels: rectangles and pictures of
    // its rounded parts instead of rasterising the whole outline.
    const SG::Radii radii = SG::radiiOf(path);
    const QTransform toPixels = device * QTransform::fromTranslate(-std::round(device.dx()), -std::round(device.dy()));
    std::array<QRect, 8> placed;  // each content picture's place, empty when not drawn
    std::array<bool, 8> alone{};  // not over another picture, which would have to be blended in order
    for (std::size_t i = 0; i < fades_.size() && i < placed.size(); ++i) {
        Fade& fade = fades_[i];
        if (fade.picture.isNull() || fade.opacity <= 0) continue;
        if (fade.picture.devicePixelRatio() != ratio) fade.take(ratio);
        const QPoint at(int(std::round(fade.view->x() * ratio)), int(std::round(fade.view->y() * ratio)));
        placed[i] = QRect(at, fade.picture.size());
    }
    for (std::size_t i = 0; i < placed.size(); ++i)
        alone[i] = std::ranges::none_of(placed, [&](const QRect& other) {
            return &other != &placed[i] && other.intersects(placed[i]);
        });
    // Where the black shape lies wholly beneath. A shown picture's opaque
    // copy over black goes on there as it is, so the black is left out.
    const QRectF shapeRect = toPixels.mapRect(path.boundingRect());
    std::array<QRect, 2> solid;
    holes_.clear();
    if (springing) {
        solid = ShelfShapePainter::solidParts(shapeRect, radii.bottom * ratio, radii.shoulder * ratio);
        for (std::size_t i = 0; i < fades_.size() && i < placed.size(); ++i)
            if (!placed[i].isEmpty() && alone[i] && fades_[i].opacity >= 1)
                for (const QRect& under : solid)
                    if (placed[i].intersects(under)) holes_.push_back(placed[i] & under);
    }
    if (!springing || !shape_.paint(p, shapeRect, radii.bottom * ratio, radii.shoulder * ratio, holes_)) {
        p.setWorldTransform(logical);
        p.fillPath(path, Qt::black);
        p.setWorldTransform(pixels);
        solid = {};
        holes_.clear();
    }
    for (std::size_t i = 0; i < fades_.size() && i < placed.size(); ++i) {
        if (placed[i].isEmpty()) continue;
        const Fade& fade = fades_[i];
        const QPoint at = placed[i].topLeft();
        p.setOpacity(fade.opacity);
        const bool shown = alone[i] && fade.opacity >= 1;
        if (shown)
            for (const QRect& under : solid) {
                const QRect over = placed[i] & under;
                if (!over.isEmpty()) p.drawImage(QRectF(over), fade.overBlack, QRectF(over.translated(-at)));
            }
        for (const QRect& inked : fade.inked) {
            const QRect part = inked.translated(at);
            pieces_.assign(1, part);
            for (const QRect& under : solid) {
                const QRect over = part & under;
                if (!alone[i] || over.isEmpty()) continue;
                if (!shown) p.drawImage(QRectF(over), fade.overBlack, QRectF(over.translated(-at)));
                ShelfShapePainter::cutAway(pieces_, over);
            }
            for (const QRect& piece : pieces_) p.drawImage(QRectF(piece), fade.picture, QRectF(piece.translated(-at)));
        }
    }
}

}  // namespace pelmar
