/*
 * Collects pointer input into strokes and paints them for the screen, for a download and for the
 * area they cover. `press`, `drag` and `release` build a draft, which `release` moves to the
 * committed list; `tick` later drops expired strokes. `strokes_` and `sprites_` run in parallel,
 * so a change to one list needs the same change in the other, and `spriteBytes_` must stay the sum
 * of the pictures held. `paintOverlay` fills that picture cache, while `paint`, and through it
 * `render` and `coverage`, only reads it. The cache changes inside const methods, so const calls
 * from several threads would race.
 */
#include "annotate/core/AnnotationLayer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmar {

void AnnotationLayer::press(QPointF p, const StrokeStyle& style, Clock::TimePoint now) {
    draft_ = AnnotationStroke{.tool = style.tool,
                              .color = style.color,
                              .width = style.width,
                              .points = {p},
                              .born = now,
                              .fades = style.fades};
}

bool AnnotationLayer::drag(QPointF p) {
    if (!draft_) return false;
    if (draft_->tool == AnnotationTool::arrow || draft_->tool == AnnotationTool::rect)
        draft_->points = {draft_->points.front(), p};
    else
        draft_->points.append(p);
    return true;
}

bool AnnotationLayer::release(Clock::TimePoint now) {
    if (!draft_) return false;
    AnnotationStroke stroke = *std::move(draft_);
    // Moving the stroke out leaves the optional still engaged, so without the reset a later `drag`
    // would find a hollow draft.
    draft_.reset();
    const bool path = stroke.tool == AnnotationTool::pen || stroke.tool == AnnotationTool::highlighter;
    if (stroke.points.size() < 2 && !path) return false;
    // The fade is counted from the release, so time spent drawing does not shorten the committed
    // stroke's life.
    stroke.born = now;
    strokes_.append(std::move(stroke));
    // An empty entry at scale 0 keeps the lists in step; the picture itself is made at the first
    // overlay repaint that needs it.
    sprites_.append(Sprite{});
    return true;
}

bool AnnotationLayer::tick(Clock::TimePoint now) {
    // Goes backwards so that a removal does not shift the strokes still to be checked. The sprite
    // is forgotten first, while its index still leads to the bytes to subtract.
    for (qsizetype i = strokes_.size() - 1; i >= 0; --i) {
        if (!strokes_[i].isExpired(now)) continue;
        forgetSprite(i);
        strokes_.removeAt(i);
        sprites_.removeAt(i);
    }
    return hasFadingStrokes();
}

bool AnnotationLayer::hasFadingStrokes() const {
    return std::any_of(strokes_.begin(), strokes_.end(), [](const AnnotationStroke& s) { return s.fades; });
}

bool AnnotationLayer::removeLast() {
    if (strokes_.isEmpty()) return false;
    forgetSprite(strokes_.size() - 1);
    strokes_.removeLast();
    sprites_.removeLast();
    return true;
}

void AnnotationLayer::clear() {
    strokes_.clear();
    sprites_.clear();
    spriteBytes_ = 0;
    draft_.reset();
}

void AnnotationLayer::forgetSprite(qsizetype index) const {
    // A null image counts 0 bytes, so forgetting an entry that never had a picture changes nothing
    // in the sum.
    spriteBytes_ -= sprites_[index].image.sizeInBytes();
    sprites_[index] = Sprite{};
}

const AnnotationLayer::Sprite& AnnotationLayer::sprite(qsizetype index, double scale) const {
    Sprite& sprite = sprites_[index];
    // Also returns here for a stroke that got no picture at this scale, so a failed attempt is not
    // repeated on every frame.
    if (sprite.scale == scale) return sprite;
    forgetSprite(index);
    // Recorded before the early returns below: a set scale with a null image is what marks the
    // stroke as drawn directly.
    sprite.scale = scale;
    const QRectF b = bounds(strokes_[index]);
    // Grows outwards to whole pixels. Bounds from 10.3 to 20.6 at scale 2 are 20.6 to 41.2 in
    // pixels, which becomes 20 to 42, and the origin goes back to 10 points.
    const QRect pixels = QRectF(b.topLeft() * scale, b.size() * scale).toAlignedRect();
    // Checked before allocating, and in 64 bits so the product cannot overflow an int. A 2000 x
    // 1000 picture takes 8,000,000 bytes, so the budget holds 16 of them.
    if (spriteBytes_ + qint64(pixels.width()) * pixels.height() * 4 > kSpriteBudget) return sprite;
    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return sprite;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The offset is in pixels, so it has to be applied before the scale.
        painter.translate(-pixels.topLeft());
        painter.scale(scale, scale);
        // Drawn at full strength, since the fade is applied as painter opacity later; one picture
        // then serves the whole fade.
        strokes_[index].draw(painter, 1.0);
    }
    image.setDevicePixelRatio(scale);
    sprite.image = std::move(image);
    sprite.origin = QPointF(pixels.topLeft()) / scale;
    spriteBytes_ += sprite.image.sizeInBytes();
    return sprite;
}

void AnnotationLayer::paint(QPainter& painter, Clock::TimePoint now, std::optional<QRectF> area) const {
    drawStrokes(painter, area, now, false);
}

void AnnotationLayer::drawStrokes(QPainter& painter, std::optional<QRectF> area, Clock::TimePoint now,
                                  bool makePictures) const {
    // Pictures only where they land on whole pixels at their own scale.
    const QTransform device = painter.deviceTransform();
    const double scale = device.m11();
    // Pictures need an even, positive scale without rotation and a whole-pixel offset. Anything
    // else would resample them and soften the strokes.
    const bool aligned = device.type() <= QTransform::TxScale && scale > 0 && device.m22() == scale &&
                         device.dx() == std::round(device.dx()) && device.dy() == std::round(device.dy());
    for (qsizetype i = 0; i < strokes_.size(); ++i) {
        const AnnotationStroke& stroke = strokes_[i];
        const double alpha = stroke.alpha(now);
        if (alpha <= 0 || (area && !area->intersects(bounds(stroke)))) continue;
        const Sprite* picture = nullptr;
        // With `makePictures` a missing picture is made now. Without it only one already at this
        // scale is used, so an export at another scale does not throw out the screen's pictures.
        if (aligned) picture = makePictures ? &sprite(i, scale) : sprites_[i].scale == scale ? &sprites_[i] : nullptr;
        if (picture && !picture->image.isNull()) {
            painter.setOpacity(alpha);
            painter.drawImage(picture->origin, picture->image);
            painter.setOpacity(1);
        } else {
            stroke.draw(painter, alpha);
        }
    }
    // The draft gets no picture because its points change with each drag.
    if (draft_ && (!area || area->intersects(bounds(*draft_)))) draft_->draw(painter, draft_->alpha(now));
}

void AnnotationLayer::paintOverlay(QPainter& painter, const QRegion& region, const QImage& snapshot, QSize view,
                                   Clock::TimePoint now) const {
    painter.save();
    painter.setClipRegion(region);
    // Source mode replaces the old pixels, alpha included. Blending a transparent fill over them
    // instead would leave the previous frame's ink in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!snapshot.isNull()) {
        // Snapshot pixels per view point: a 3840-pixel snapshot on a 1920-point view gives 2, so x
        // = 100 reads from pixel 200. The floor of 1 avoids dividing by zero for an empty view.
        const double sx = snapshot.width() / std::max(1.0, double(view.width()));
        const double sy = snapshot.height() / std::max(1.0, double(view.height()));
        for (const QRect& r : region)
            painter.drawImage(QRectF(r), snapshot, QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy));
    } else {
        for (const QRect& r : region) painter.fillRect(r, Qt::transparent);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The bounding box only picks which strokes to draw; the clip set above still limits the ink
    // to the region itself.
    drawStrokes(painter, QRectF(region.boundingRect()), now, true);
    painter.restore();
}

QRegion AnnotationLayer::fadingArea() const {
    QRegion area;
    for (const AnnotationStroke& stroke : strokes_)
        if (stroke.fades) area += bounds(stroke).toAlignedRect();
    // A region of many pieces clips every stroke drawn into it slowly; its
    // bounding box paints faster.
    return area.rectCount() > 16 ? QRegion(area.boundingRect()) : area;
}

QImage AnnotationLayer::render(const QColor& background, QSizeF points, double scale, Clock::TimePoint now) const {
    const long width = std::lround(points.width() * scale);
    const long height = std::lround(points.height() * scale);
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return {};
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(background);
    QPainter painter(&image);
    // Scales by the rounded size rather than by `scale`, so the drawing fills the bitmap to its
    // edge: 100.5 points at 1.25 make 126 pixels, a factor of about 1.254.
    painter.scale(double(width) / points.width(), double(height) / points.height());
    paint(painter, now);
    return image;
}

QRectF AnnotationLayer::bounds(const AnnotationStroke& stroke) {
    if (stroke.points.isEmpty()) return {};
    double left = stroke.points.front().x(), right = left, top = stroke.points.front().y(), bottom = top;
    for (const QPointF& p : stroke.points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    const double w = stroke.width;
    // These reaches mirror the sizes in `AnnotationStroke::draw` and must change with them. If
    // they are too small, pictures and partial repaints cut ink off.
    double reach = w / 2;
    if (stroke.tool == AnnotationTool::highlighter) reach = 1.5 * w;
    // The wings reach one head length from the tip. At width 6 that is 19.2 + 3, and 24.2 with the
    // margin below.
    if (stroke.tool == AnnotationTool::arrow) reach = std::max(14.0, 3.2 * w) + w / 2;
    reach += 2;  // antialiased edges
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-reach, -reach, reach, reach);
}

QRegion AnnotationLayer::coverage(QSize area, Clock::TimePoint now) const {
    QRectF reach;
    for (const AnnotationStroke& s : strokes_) reach |= bounds(s);
    if (draft_) reach |= bounds(*draft_);
    const QRect box = reach.toAlignedRect() & QRect(QPoint(0, 0), area);
    if (box.isEmpty()) return {};

    QImage ink(box.size(), QImage::Format_Alpha8);
    // Without a bitmap the whole box counts as covered, which claims too much rather than missing
    // ink.
    if (ink.isNull()) return QRegion(box);
    ink.fill(0);
    {
        QPainter painter(&ink);
        painter.translate(-box.topLeft());
        paint(painter, now);
    }

    // Runs of inked pixels row by row; equal neighbouring rows share one band.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> band, row;
    int bandTop = 0;
    const auto flush = [&](int bottom) {
        for (const auto& [x0, x1] : band)
            rects.emplace_back(box.x() + x0, box.y() + bandTop, x1 - x0, bottom - bandTop);
    };
    // Runs one row past the end: that row stays empty, differs from an open band and so flushes
    // it.
    for (int y = 0; y <= box.height(); ++y) {
        row.clear();
        if (y < box.height()) {
            const uchar* line = ink.constScanLine(y);
            for (int x = 0; x < box.width();) {
                if (!line[x]) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < box.width() && line[x]) ++x;
                row.emplace_back(start, x);
            }
        }
        // Runs are half-open. If rows 3 to 5 each have ink in pixels 10 to 13, the run is 10 to
        // 14, and row 6 flushes one rectangle at (10, 3), 4 wide and 3 high, relative to the box.
        if (row != band) {
            flush(y);
            band.swap(row);
            bandTop = y;
        }
    }
    QRegion region;
    // `setRects` requires rectangles sorted by row and then column, without overlap, of equal
    // height within a band and not touching sideways. The scan yields just that, since a gap
    // separates the runs of a row.
    if (!rects.empty()) region.setRects(rects.data(), int(rects.size()));
    return region;
}

}  // namespace pelmar
