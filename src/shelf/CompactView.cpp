/*
 * Draws the closed shelf's icon, label and pulsing bars from one idle value. setIdle() passes a
 * changed value to render(), which picks the icon and text, sets what is shown and starts or stops
 * the bars; painting only reads those fields. Artwork comes in separately: load() asks two sources
 * under the track's key, and showArtwork() decodes an answer and replaces the icon if that key is
 * still the current one.
 */
#include "shelf/CompactView.h"

#include "design/core/Motion.h"
#include "design/core/Theme.h"
#include "shelf/ArtworkLoader.h"
#include "shelf/core/ShelfLayouts.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace pelmar {

namespace {

// Ease in and out towards 1, then back: a whole period is two pulses.
qreal pingPong(qreal t) {
    static const QEasingCurve curve = Motion::bezier(0.42, 0, 0.58, 1);
    // Both t = 0.25 and t = 0.75 give the curve 0.5, so the fall mirrors the rise and the loop
    // joins without a jump.
    return curve.valueForProgress(t < 0.5 ? 2 * t : 2 - 2 * t);
}

// One fetcher for all views; empty until setFetcher() is called, and load() then uses
// ArtworkLoader.
CompactView::Fetcher& fetcher() {
    static CompactView::Fetcher f;
    return f;
}

constexpr int artworkPixels = 128;

}  // namespace

EqualiserView::EqualiserView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (std::size_t i = 0; i < pulses_.size(); ++i) {
        auto& pulse = pulses_[i];
        pulse = std::make_unique<QVariantAnimation>();
        pulse->setStartValue(0.0);
        pulse->setEndValue(1.0);
        // Up and back down is one loop.
        pulse->setDuration(2 * pulseMs[i]);
        // Loops until stop() is called. The first bar's loop is 840 ms: 420 up and 420 down.
        pulse->setLoopCount(-1);
        connect(pulse.get(), &QVariantAnimation::valueChanged, this, [this, i](const QVariant& value) {
            // Maps 0 to 1 onto 0.25 to 1, so a bar never vanishes: halfway up, at 0.5, it stands
            // at 0.625 of the height.
            scales_[i] = 0.25 + 0.75 * pingPong(value.toReal());
            update();
        });
    }
}

void EqualiserView::start() {
    for (std::size_t i = 0; i < pulses_.size(); ++i) {
        // Stopped first because start() does nothing on a running animation; this way the three
        // bars set off together from their lowest point.
        pulses_[i]->stop();
        scales_[i] = 0.25;
        pulses_[i]->start();
    }
    update();
}

void EqualiserView::stop() {
    for (std::size_t i = 0; i < pulses_.size(); ++i) {
        pulses_[i]->stop();
        scales_[i] = 1;
    }
    update();
}

bool EqualiserView::isPulsing() const {
    // Asks the animations themselves, since animating_ is a separate flag that start() and stop()
    // leave alone.
    return std::ranges::any_of(pulses_, [](const auto& p) { return p->state() == QAbstractAnimation::Running; });
}

void EqualiserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Goes by the flag, so resizing still bars doesn't set them moving.
    if (animating_) start();
}

void EqualiserView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::Ink::secondary());
    const qreal h = height();
    for (std::size_t i = 0; i < scales_.size(); ++i) {
        const qreal bar = h * scales_[i];
        // Bars 3 wide stand at x = 0, 6 and 12. The top is h - bar, which keeps the foot on the
        // bottom edge: at height 12 and scale 0.25, a bar runs from y = 9 to 12.
        p.drawRoundedRect(QRectF(6.0 * qreal(i), h - bar, 3, bar), 1.5, 1.5);
    }
}

CompactView::CompactView(QWidget* parent) : QWidget(parent), bars_(new EqualiserView(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    render();
}

void CompactView::setFetcher(Fetcher f) { fetcher() = std::move(f); }

void CompactView::setIdle(const ShelfGeometry::Idle& idle) {
    if (idle == idle_) return;
    idle_ = idle;
    render();
}

void CompactView::setNotchWidth(qreal width) {
    notchWidth_ = width;
    layOut();
}

void CompactView::render() {
    using Kind = ShelfGeometry::Idle::Kind;
    const bool playing = idle_.kind == Kind::playing;
    switch (idle_.kind) {
    case Kind::playing:
        // Only an empty icon takes the player's: artwork that came stays.
        if (icon_.isNull())
            if (const auto source = NowPlaying::Players::shared().firstRunning()) icon_ = NowPlaying::icon(*source);
        label_.clear();
        break;
    case Kind::dropped:
        icon_ = Theme::tileImage(18, 2);
        label_ = idle_.count == 1 ? QStringLiteral("1 file") : QString::number(idle_.count) + QStringLiteral(" files");
        break;
    // The icon and label keep their contents here; the flags below hide them.
    case Kind::notch: break;
    }
    iconShown_ = idle_.kind != Kind::notch;
    labelShown_ = idle_.kind == Kind::dropped;
    bars_->setVisible(playing);
    // Acts only on a change, so rendering again while music plays doesn't throw the bars back to
    // their start.
    if (playing && !bars_->isAnimating()) {
        bars_->setAnimating(true);
        bars_->start();
    } else if (!playing && bars_->isAnimating()) {
        bars_->setAnimating(false);
        bars_->stop();
    }
    layOut();
    update();
}

QRectF CompactView::iconRect() const { return ShelfLayouts::compact(size(), notchWidth_).icon; }
QRectF CompactView::labelRect() const { return ShelfLayouts::compact(size(), notchWidth_).label; }

void CompactView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

// A new size for the bars reaches their resizeEvent(), which restarts the pulses if they are
// animating.
void CompactView::layOut() { bars_->setGeometry(ShelfLayouts::compact(size(), notchWidth_).bars.toRect()); }

void CompactView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (iconShown_ && !icon_.isNull()) {
        const QRectF box = iconRect();
        // Fits the whole picture inside the box: one of 200 by 100 in a box 20 square is drawn 20
        // by 10, centred.
        const QSizeF size = icon_.deviceIndependentSize().scaled(box.size(), Qt::KeepAspectRatio);
        QPainterPath clip;
        clip.addRoundedRect(box, 5, 5);
        p.setClipPath(clip);
        p.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), icon_);
        // The label lies outside the icon's clip and would be cut away by it.
        p.setClipping(false);
    }
    if (labelShown_ && !label_.isEmpty()) {
        const QRectF box = labelRect();
        p.setFont(Theme::Font::caption.font());
        p.setPen(Theme::Ink::secondary());
        const QString text = p.fontMetrics().elidedText(label_, Qt::ElideRight, int(box.width()));
        p.drawText(box, Qt::AlignCenter, text);
    }
}

QString CompactView::keyOf(const NowPlaying::Track& track) {
    return NowPlaying::name(track.source) + u'|' + track.title + u'|' + track.artist;
}

void CompactView::load(const NowPlaying::Track& track) {
    const QString key = keyOf(track);
    if (artworkKey_ == key) return;
    // Recorded before anything is asked, so a track whose requests fail isn't asked for again
    // until another key has taken its place.
    artworkKey_ = key;
    QPointer<CompactView> self(this);
    const auto arrived = [self, key](std::optional<QByteArray> bytes) {
        // A failed or empty answer is dropped here, so it can't disturb artwork the other source
        // delivered.
        if (self && bytes && !bytes->isEmpty()) self->showArtwork(key, *bytes);
    };
    if (track.artworkURL) {
        const QUrl url(*track.artworkURL, QUrl::StrictMode);
        if (url.isValid()) {
            if (fetcher())
                fetcher()(url, this, arrived);
            else
                ArtworkLoader::fetchBytes(url, this, arrived);
        }
    }
    // Asked even when the track has an address. Both answers carry the same key, so the one
    // decoded last stays.
    NowPlaying::artwork(this, arrived);
}

void CompactView::showArtwork(const QString& key, const QByteArray& bytes) {
    // Checked on arrival, which saves decoding for an earlier track, and again after decoding, as
    // the track may change meanwhile.
    if (artworkKey_ != key) return;
    // Decoded off the main thread, within the decoders' limits.
    ArtworkLoader::decode(bytes, this, [this, key](QImage image) {
        if (image.isNull() || artworkKey_ != key) return;
        icon_ = image;
        update();
    }, artworkPixels);
}

}  // namespace pelmar
