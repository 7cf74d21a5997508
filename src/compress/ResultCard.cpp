/*
 * Paints the panel's card and turns mouse input into callbacks. Setters store what to show and
 * drop the cached face, and the next paint draws it again; a timer drives tick(), which moves the
 * cross-fade, the sweep and the closing. The face holds the ground, pictures, buttons, numbers and
 * chips, while the sweep is laid over it on each frame that needs it. While closing, the face is
 * bypassed and the content fades into a skeleton. Chip rectangles from the last layout also serve
 * the hit tests.
 */
#include "compress/ResultCard.h"

#include "design/Icons.h"
#include "design/core/Palette.h"
#include "design/core/Theme.h"
#include "design/core/Typeface.h"
#include "platform/core/Clock.h"
#include "shell/CapturePasteboard.h"

#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTextOption>
#include <QtMath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace pelmar {

namespace L = ResultCardLayout;

namespace {

double mediaNow() {
    return std::chrono::duration<double>(Clock::current().now().time_since_epoch()).count();
}

// Multiplies the colour's own alpha instead of replacing it, so a colour that is already
// translucent gets fainter still.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QFont savingFont() {
    QFont font = Typeface::sans(27, QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    return font;
}

// A clear picture of `size` points at `dpr` pixels per point.
QImage clearImage(const QSizeF& size, qreal dpr) {
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    return image;
}

void smoothly(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

QPainterPath roundedBounds(const QSizeF& size) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), 12, 12);
    return path;
}

void fillRounded(QPainter& p, const QRectF& rect, qreal radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, color);
}

// One line of text centred on x = midX with its vertical centre at `midY`.
void centredText(QPainter& p, const QString& text, const QFont& font, const QColor& color, qreal midX,
                 qreal midY) {
    const QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(color);
    const qreal w = m.horizontalAdvance(text);
    // drawText takes the baseline, not the centre. With midY 50, a font height of 20 and an ascent
    // of 15, the baseline is 50 - 10 + 15 = 55.
    p.drawText(QPointF(midX - w / 2, midY - m.height() / 2 + m.ascent()), text);
}

}  // namespace

ResultCard::ResultCard(QWidget* parent)
    : QWidget(parent),
      chipFont_(Typeface::sans(11, QFont::DemiBold)),
      numberFont_(Typeface::sans(24, QFont::Bold)),
      failureFont_(Typeface::sans(13, QFont::DemiBold)),
      savingFont_(savingFont()),
      lastTick_(mediaNow()) {
    setAttribute(Qt::WA_NoSystemBackground);
    timer_.setTimerType(Qt::PreciseTimer);
    // Whole milliseconds: 16.67 becomes 17. The animations use measured time, so the rounding does
    // not change their length.
    timer_.setInterval(int(std::lround(frameSeconds * 1000)));
    connect(&timer_, &QTimer::timeout, this, &ResultCard::tick);
}

void ResultCard::setOptions(const QStringList& options, std::int64_t choice) {
    options_ = options;
    choice_ = choice;
    // Laid out at once, so chipRects() and hit tests match the new options before the next paint.
    layoutChips();
    changed();
}

void ResultCard::setChoice(std::int64_t choice) {
    choice_ = choice;
    changed();
}

// Repaints but leaves the timer alone: a card that has come to rest moves again only after
// startAnimating().
void ResultCard::setValues(const PanelBatch::CardValues& values) {
    values_ = values;
    changed();
}

void ResultCard::changed() {
    face_.reset();
    update();
}

void ResultCard::showPreview(const std::optional<QImage>& image) {
    // The current picture becomes the lower layer of the cross-fade, so it must be saved before it
    // is overwritten.
    oldPreview_ = std::move(preview_);
    preview_ = image;
    previewMix_ = 0;
    face_.reset();
    startAnimating();
}

void ResultCard::beginClosing(std::function<void()> onClosed) {
    // A second call while closing is ignored, and its callback is dropped.
    if (closingStart_) return;
    onClosed_ = std::move(onClosed);
    closingStart_ = mediaNow();
    startAnimating();
}

void ResultCard::startAnimating() {
    if (timer_.isActive()) return;
    // Without this, the time spent at rest would count as one huge step and a new fade would
    // finish on its first tick.
    lastTick_ = mediaNow();
    timer_.start();
}

void ResultCard::tick() {
    const double now = mediaNow();
    const double dt = now - lastTick_;
    lastTick_ = now;
    // The fractional part of 0.75 cycles per second, so one sweep takes about 1.33 s. At now = 10
    // the product is 7.5 and the phase 0.5.
    shimmerPhase_ = 0.75 * now - std::floor(0.75 * now);
    if (preview_ && previewMix_ < 1) {
        // Advances by the time that really passed: a 17 ms step adds about 0.053, and a late tick
        // adds more, capped at 1.
        previewMix_ = std::min(1.0, previewMix_ + dt / 0.32);
        // The pictures are part of the cached face, so each step of the fade has to redraw it.
        face_.reset();
    }
    if (closingStart_) {
        const double elapsed = now - *closingStart_;
        // Full at 0.2 s; the skeleton then stays for another 0.06 s before the callback runs.
        skeletonMix_ = std::min(1.0, elapsed / 0.2);
        if (elapsed >= 0.26) {
            closingStart_.reset();
            timer_.stop();
            // The callback is taken out before it is called, so it runs once and may itself begin
            // another closing. skeletonMix_ stays at 1, so the card keeps showing the skeleton.
            if (auto closed = std::exchange(onClosed_, nullptr)) closed();
            return;
        }
    }
    // Asked for before the timer may stop below, so the resting frame without the sweep still gets
    // painted.
    update();
    // At rest: nothing moves until the panel changes something.
    if (values_.finished && preview_ && previewMix_ >= 1 && !closingStart_) timer_.stop();
}

void ResultCard::layoutChips() {
    const QFontMetricsF m(chipFont_);
    std::vector<double> widths;
    for (const QString& option : options_) widths.push_back(m.horizontalAdvance(option));
    chipRects_ = L::chipRects(widths, size());
}

void ResultCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCard(p);
}

void ResultCard::paintCard(QPainter& p) {
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    p.save();
    smoothly(p);
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (skeletonMix_ <= 0) {
        // Only the sweep moves on most frames: the rest is drawn once per change.
        if (!face_ || face_->size() != (bounds.size() * dpr).toSize()) {
            // clearImage() rounds size times dpr just as the check above does, so an unchanged
            // card matches its cached face. A new size or screen scale fails the check and forces
            // a redraw.
            face_ = clearImage(bounds.size(), dpr);
            QPainter q(&*face_);
            smoothly(q);
            drawGround(q);
            drawContent(q);
        }
        p.drawImage(QPointF(0, 0), *face_);
    } else {
        // The cached face cannot be used here, because the ground stays opaque and only darkens
        // while the content on it fades out.
        drawGround(p);
        p.fillPath(roundedBounds(bounds.size()), QColor::fromRgbF(0, 0, 0, float(0.45 * skeletonMix_)));
    }
    if (skeletonMix_ > 0 && skeletonMix_ < 1) {
        // Faded as one layer, so overlapping parts do not show through each other.
        QImage layer = clearImage(bounds.size(), dpr);
        {
            // The inner block ends this painter before the layer is drawn onto the card.
            QPainter q(&layer);
            smoothly(q);
            drawContent(q);
        }
        p.setOpacity(1 - skeletonMix_);
        p.drawImage(QPointF(0, 0), layer);
        p.setOpacity(1);
    }
    if (skeletonMix_ > 0) drawSkeleton(p, skeletonMix_);
    // Drawn last and outside the cache, since it moves on each frame. A finished card with a
    // picture goes without it unless it is closing.
    if (!values_.finished || !preview_ || skeletonMix_ > 0) drawSweep(p, dpr);
    p.restore();
    // drawChips() is skipped when the cached face is reused or the skeleton is complete, so the
    // hit rectangles are brought up to date here.
    layoutChips();
}

// Returns a reference into scaled_, which is good only until the next call adds or removes an
// entry. The picture must not be empty, as its size is a divisor; drawPicture() checks that first.
const QImage& ResultCard::scaledPicture(const QImage& image, qreal dpr) {
    const QSizeF bounds(size());
    const QSizeF natural = image.deviceIndependentSize();
    // The larger ratio fills the card and lets the other side overflow. An 800 x 600 picture on a
    // 400 x 200 card gives 0.5 and 0.33; 0.5 is used, so it is drawn at 400 x 300.
    const double scale = std::max(bounds.width() / natural.width(), bounds.height() / natural.height());
    const QSize pixels = (natural * scale * dpr).toSize();
    for (const ScaledPicture& kept : scaled_)
        if (kept.key == image.cacheKey() && kept.image.size() == pixels) return kept.image;
    // Scaled once per picture and size, not on every frame, and in full
    // colour: a palette picture scaled in its palette comes out speckled.
    QImage made = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                      .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    made.setDevicePixelRatio(dpr);
    // The oldest entry goes first, which leaves room for exactly the two pictures of a cross-fade.
    if (scaled_.size() >= 2) scaled_.erase(scaled_.begin());
    scaled_.push_back({image.cacheKey(), std::move(made)});
    return scaled_.back().image;
}

// The ground, the pictures and the veil, filling the rounded outline (a
// rounded clip would send every later fill through a mask).
void ResultCard::drawGround(QPainter& p) {
    const QPainterPath outline = roundedBounds(QSizeF(size()));
    p.fillPath(outline, Palette::surface100());
    drawPicture(p, outline);
    p.fillPath(outline, withAlpha(Palette::ground(), 0.65));
}

void ResultCard::drawContent(QPainter& p) {
    drawButtons(p);
    drawBar(p);
    drawNumbers(p);
    drawChips(p);
}

void ResultCard::drawPicture(QPainter& p, const QPainterPath& outline) {
    const QSizeF bounds(size());
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const auto draw = [&](const QImage& image, double opacity) {
        if (image.width() <= 0 || image.height() <= 0 || opacity <= 0) return;
        const QImage& picture = scaledPicture(image, dpr);
        const QSizeF drawn = picture.deviceIndependentSize();
        // Aspect-filled and centred, painted through the outline.
        QBrush brush(picture);
        // Moves the brush so that the overflow is cut equally on both sides: 300 points of picture
        // on a 200 point card start at -50.
        brush.setTransform(QTransform::fromTranslate((bounds.width() - drawn.width()) / 2,
                                                     (bounds.height() - drawn.height()) / 2));
        p.save();
        p.setOpacity(opacity);
        p.fillPath(outline, brush);
        p.restore();
    };
    // The old picture stays opaque under the new one, so the ground does not shine through halfway
    // through the fade.
    if (oldPreview_) draw(*oldPreview_, 1);
    if (preview_) draw(*preview_, previewMix_);
    if (!preview_ && !oldPreview_)
        fillRounded(p, QRectF(12, 36, bounds.width() - 24, bounds.height() - 110), 8, Theme::Fill::card());
}

void ResultCard::circle(QPainter& p, const QRectF& rect, const QString& symbol, bool highlighted) {
    // Inset by half the pen width, so the 1 point outline stays inside the rectangle.
    const QRectF oval = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addEllipse(oval);
    p.fillPath(path, highlighted ? Palette::surface300() : withAlpha(Palette::ground(), 0.8));
    p.setPen(QPen(Palette::hairlineStrong(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // The symbol at its 9 pt size, about 10 pt square, centred; drawn from
    // its vector source once per card, not on every frame.
    constexpr qreal side = 10;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    auto kept = std::find_if(symbols_.begin(), symbols_.end(),
                             [&](const Symbol& s) { return s.name == symbol && s.dpr == dpr; });
    if (kept == symbols_.end()) {
        symbols_.push_back({symbol, dpr, Icons::image(symbol, side, Qt::white, dpr, Icons::Weight::bold)});
        // push_back may move the vector's storage, so the iterator is taken anew. A null image is
        // kept too and leaves just the circle.
        kept = symbols_.end() - 1;
    }
    if (!kept->image.isNull()) p.drawImage(rect.center() - QPointF(side / 2, side / 2), kept->image);
}

void ResultCard::drawButtons(QPainter& p) {
    const bool closePressed = pressed_ && pressed_->kind == Hit::Kind::close;
    circle(p, L::closeRect(), QStringLiteral("xmark"), closePressed);
    if (values_.canReveal) {
        const bool revealPressed = pressed_ && pressed_->kind == Hit::Kind::reveal;
        circle(p, L::revealRect(size()), QStringLiteral("folder"), revealPressed);
    }
    if (values_.count >= 2) {
        const QString text = L::countText(values_.count);
        const QFontMetricsF m(chipFont_);
        const qreal w = m.horizontalAdvance(text) + 16;
        const QRectF badge(width() / 2.0 - w / 2, 9, w, 20);
        fillRounded(p, badge, 10, Palette::greenTint());
        p.setFont(chipFont_);
        p.setPen(Palette::greenSoft());
        p.drawText(QPointF(badge.left() + 6, badge.center().y() - m.height() / 2 + m.ascent()), text);
    }
}

void ResultCard::drawBar(QPainter& p) {
    if (values_.finished) return;
    const qreal w = width() - 80;
    fillRounded(p, QRectF(40, 116, w, 3), 1.5, Palette::hairlineStrong());
    // Clamped so that progress outside 0 to 1 cannot leave the track. On a card 240 wide the track
    // is 160, and progress 0.25 fills 40.
    const qreal filled = std::clamp(values_.progress, 0.0, 1.0) * w;
    if (filled > 0) fillRounded(p, QRectF(40, 116, filled, 3), 1.5, Palette::green());
}

// A line of the base style on a dark pill of its own, so that it reads over
// any picture, a white page as well as a dark one.
void ResultCard::scrimmedLine(QPainter& p, const QString& text, qreal midX, qreal midY) {
    const QFontMetricsF m(numberFont_);
    // Adds 12 points on each side of the text, but keeps the pill at least 8 points from the
    // card's edges.
    const qreal w = std::min(m.horizontalAdvance(text) + 24, width() - 16.0);
    fillRounded(p, QRectF(midX - w / 2, midY - 17, w, 34), 17, withAlpha(Palette::ground(), 0.6));
    centredText(p, text, numberFont_, Palette::ink(), midX, midY);
}

void ResultCard::drawNumbers(QPainter& p) {
    const qreal midX = width() / 2.0;
    // The order of the cases matters: a failure text is shown only together with nothingGained,
    // and the saving only when neither applies and a new size is known.
    if (values_.nothingGained && !values_.failure.isEmpty()) {
        drawFailure(p);
    } else if (values_.nothingGained) {
        scrimmedLine(p, QStringLiteral("Already small"), midX, 71);
    } else if (!values_.after) {
        scrimmedLine(p, L::sizeText(values_.before), midX, 71);
    } else {
        const QString text = L::savingText(values_.before, *values_.after);
        const qreal w = QFontMetricsF(savingFont_).horizontalAdvance(text) + 32;
        fillRounded(p, QRectF(midX - w / 2, 30, w, 40), 20, Palette::green());
        centredText(p, text, savingFont_, Palette::buttonInk(), midX, 50);
        scrimmedLine(p, L::pair(values_.before, *values_.after), midX, 92);
    }
}

// "Could not compress: …" wrapped into at most four lines between the
// buttons and the chips, on a pill like the numbers.
void ResultCard::drawFailure(QPainter& p) {
    const QRectF room(20, 34, width() - 40, height() - 34 - 40);
    QTextOption option(Qt::AlignHCenter | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    p.setFont(failureFont_);
    QString text = values_.failure;
    QRectF used = p.boundingRect(room, text, option);
    // Each turn removes two characters and adds an ellipsis, so the text gets one shorter:
    // "abcdef", "abcd…", "abc…". From the second turn on, one of the two is the previous ellipsis.
    // It stops at one character even if that does not fit.
    while (used.height() > room.height() && text.size() > 1) {
        text = text.left(text.size() - 2) + QChar(0x2026);
        used = p.boundingRect(room, text, option);
    }
    fillRounded(p, used.adjusted(-10, -6, 10, 6), 12, withAlpha(Palette::ground(), 0.6));
    p.setPen(Palette::ink());
    p.drawText(room, text, option);
}

void ResultCard::drawChips(QPainter& p) {
    layoutChips();
    if (chipRects_.empty()) return;
    const QRectF& first = chipRects_.front();
    // Spans from the first chip to the last with a margin of 3, so it relies on the rectangles
    // running from left to right.
    const QRectF track(first.left() - 3, first.top() - 3, chipRects_.back().right() - first.left() + 6, 26);
    QPainterPath path;
    path.addRoundedRect(track, 13, 13);
    p.fillPath(path, withAlpha(Palette::ground(), 0.85));
    p.setPen(QPen(Palette::hairline(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setFont(chipFont_);
    for (std::size_t i = 0; i < chipRects_.size(); ++i) {
        // A choice outside the list matches no index and leaves all chips unselected.
        const bool chosen = std::int64_t(i) == choice_;
        if (chosen) fillRounded(p, chipRects_[i], 10, Palette::green());
        p.setPen(chosen ? Palette::buttonInk() : Palette::muted());
        p.drawText(chipRects_[i], Qt::AlignCenter, options_[qsizetype(i)]);
    }
}

void ResultCard::drawSkeleton(QPainter& p, double alpha) {
    const QColor colour =
        QColor::fromRgbF(1, 1, 1, float((0.14 + 0.06 * std::sin(2 * std::numbers::pi * shimmerPhase_)) * alpha));
    const qreal w = width(), h = height(), midX = w / 2;
    fillRounded(p, L::closeRect(), 10, colour);
    if (values_.canReveal) fillRounded(p, L::revealRect(size()), 10, colour);
    fillRounded(p, QRectF(midX - 44, 30, 88, 40), 20, colour);
    fillRounded(p, QRectF(midX - 70, 82, 140, 20), 10, colour);
    // Three chip shapes of fixed widths, 3 points apart, whatever options are set.
    fillRounded(p, QRectF(midX - 74, h - 28, 40, 20), 10, colour);
    fillRounded(p, QRectF(midX - 31, h - 28, 56, 20), 10, colour);
    fillRounded(p, QRectF(midX + 28, h - 28, 46, 20), 10, colour);
}

void ResultCard::drawSweep(QPainter& p, qreal dpr) {
    const qreal w = width(), h = height();
    const qreal band = 0.7 * w;
    // Runs from -band to w + band. For w = 200 the band is 140, and x goes from -140 through 100
    // to 340.
    const qreal x = (2 * band + w) * shimmerPhase_ - band;
    constexpr qreal angle = -18;
    const qreal radians = qDegreesToRadians(angle);
    // The band (x, -20, band, H + 40) turned by -18 degrees about the centre
    // only slides along its own axis as x changes: it is drawn once at x = 0
    // and then moved. Turned, H + 40 no longer reaches two corners of the
    // card, whose cut-off band would show as a hard bright edge: it is made
    // as long as the turned card is tall.
    if (!sweep_ || sweep_->size != size() || sweep_->dpr != dpr) {
        const QTransform turn = QTransform().translate(w / 2, h / 2).rotate(angle).translate(-w / 2, -h / 2);
        // Half the card's extent along the turned band, plus 1. A 200 x 160 card gives 30.9 + 76.1
        // + 1 = 108, more than the 100 of h / 2 + 20, so the reach decides.
        const qreal reach = w / 2 * std::abs(std::sin(radians)) + h / 2 * std::cos(radians) + 1;
        const qreal half = std::max(h / 2 + 20, reach);
        const QRectF rect(0, h / 2 - half, band, 2 * half);
        const QRectF box = turn.mapRect(rect);
        QImage image = clearImage(box.size() + QSizeF(1, 1), dpr);
        QPainter q(&image);
        q.setRenderHint(QPainter::Antialiasing);
        // Points are turned first and then shifted, which puts the corner of the turned box at the
        // image's origin.
        q.translate(-box.topLeft());
        q.setTransform(turn, true);
        QLinearGradient gradient(0, 0, band, 0);
        gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0));
        gradient.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.1f));
        gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        q.fillRect(rect, gradient);
        // The painter must let go of the image before it is moved into sweep_.
        q.end();
        const QPolygon rounded = roundedBounds(QSizeF(size())).toFillPolygon().toPolygon();
        sweep_ = Sweep{size(), dpr, std::move(image), box.topLeft(), QRegion(rounded)};
    }
    p.save();
    p.setClipRegion(sweep_->clip);
    // Slides along the turned axis, so the band rises a little as it moves right.
    p.drawImage(sweep_->origin + QPointF(x * std::cos(radians), x * std::sin(radians)), sweep_->image);
    p.restore();
}

void ResultCard::mousePressEvent(QMouseEvent* event) {
    pressed_ = L::hitAt(event->position(), size(), values_.canReveal, chipRects_);
    changed();
}

void ResultCard::mouseMoveEvent(QMouseEvent*) {
    if (!pressed_ || pressed_->kind != Hit::Kind::body || !values_.finished || !dragItems) return;
    const std::vector<std::filesystem::path> files = dragItems();
    if (files.empty()) return;
    // Cleared before the drag starts, so further moves cannot start a second one and a later
    // release triggers no button.
    pressed_.reset();
    startDrag(files);
}

void ResultCard::startDrag(const std::vector<std::filesystem::path>& files) {
    // Allocated with new and not deleted here, because Qt deletes the object after the drag.
    auto* drag = new QDrag(this);
    drag->setMimeData(Capture::filesMimeData(files));
    static QFileIconProvider icons;
    drag->setPixmap(icons.icon(QFileInfo(QString::fromStdString(files.front().string()))).pixmap(64, 64));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void ResultCard::mouseReleaseEvent(QMouseEvent* event) {
    const Hit hit = L::hitAt(event->position(), size(), values_.canReveal, chipRects_);
    // A control acts only if press and release hit the same one, so sliding off cancels it.
    if (pressed_ && *pressed_ == hit) {
        switch (hit.kind) {
        case Hit::Kind::close:
            if (onClose) onClose();
            break;
        case Hit::Kind::reveal:
            if (onReveal) onReveal();
            break;
        case Hit::Kind::chip:
            // The card does not select the chip itself; the owner answers with setChoice().
            if (onChoose) onChoose(hit.index);
            break;
        case Hit::Kind::body: break;
        }
    }
    // Members are still used after the callbacks, so none of them may delete the card directly.
    pressed_.reset();
    changed();
}

}  // namespace pelmar
