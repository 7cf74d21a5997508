#include "timeline/TimelineTracks.h"

#include "design/core/Palette.h"
#include "design/core/PoolPainting.h"
#include "design/core/Typeface.h"
#include "timeline/core/TimelineModel.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace pelmar {

namespace {

using Track = TimelineBarSpec::Track;
using Style = TimelineBarSpec::Style;

constexpr double kClipGrey = 28 / 255.0;

struct BarColours {
    QColor fill, border, text;
};

BarColours coloursOf(Style style) {
    auto alpha = [](QColor c, double a) {
        c.setAlphaF(c.alphaF() * a);
        return c;
    };
    switch (style) {
    case Style::zoomOff: return {QColor::fromRgbF(1, 1, 1, 0.04), Palette::hairline(), Palette::muted()};
    case Style::zoomOn: return {Palette::greenTint(), alpha(Palette::green(), 0.45), Palette::greenSoft()};
    case Style::clip:
        return {QColor::fromRgbF(kClipGrey, kClipGrey, kClipGrey), Palette::hairlineStrong(), Palette::ink2()};
    case Style::mark: break;
    }
    return {alpha(Palette::annotate(), 0.18), alpha(Palette::annotate(), 0.5), Palette::annotate()};
}

}  // namespace

void TimelineTracks::paintTrack(QPainter& painter, Track track, double height) const {
    const double pps = viewport_.geometry().pixelsPerSecond;
    const double duration = std::max(0.0, model_.duration());
    const QRectF r(xOf(0), trackTop(track), duration * pps, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.03));
    painter.drawRoundedRect(r, 8, 8);
    painter.setPen(QPen(Palette::hairline(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void TimelineTracks::paintBar(QPainter& painter, const TimelineBarSpec& bar, bool selected) const {
    const QRectF r = barRect(bar);
    const BarColours colours = coloursOf(bar.style);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.fill);
    painter.drawRoundedRect(r, 6, 6);
    painter.setPen(QPen(colours.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    if (r.width() > 20) {
        painter.save();
        painter.setClipRect(r.adjusted(10, 0, -2, 0), Qt::IntersectClip);
        painter.setPen(colours.text);
        painter.drawText(r.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, labelOf(bar));
        painter.restore();
    }
    if (selected) {
        painter.setPen(QPen(Palette::green(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
    }
}

void TimelineTracks::invalidateBar(const TimelineBarSpec& bar) {
    // Two points around the bar hold its antialiased edge.
    layerValid_ -= barRect(bar).toAlignedRect().adjusted(-2, -2, 2, 2);
}

TimelineTracks::LayerJob TimelineTracks::layerJob(const QRegion& area) const {
    // Only the bars that reach into the area are drawn: a long recording has
    // thousands, and bars outside the visible part cost nothing.
    const QRectF reach = QRectF(area.boundingRect()).adjusted(-2, -2, 2, 2);
    std::vector<std::pair<Track, qsizetype>> order;
    std::optional<std::pair<Track, qsizetype>> selected;
    for (Track track : {Track::video, Track::zoom, Track::mark}) {
        const QList<TimelineBarSpec>& list = bars(track);
        for (const qsizetype i : barsAcross(track, reach.left(), reach.right())) {
            if (!barRect(list[i]).intersects(reach)) continue;
            if (layerSelection_ == selectionOf(list[i])) {
                selected = {track, i};
                continue;
            }
            order.emplace_back(track, i);
        }
    }
    // The selected bar lies above the others with its outline.
    if (selected) order.push_back(*selected);
    return {area, std::move(order), 0, selected.has_value(), Typeface::sans(11, QFont::DemiBold)};
}

void TimelineTracks::paintLayer(const LayerJob& job, std::size_t end) {
    QPainter painter(&layer_);
    painter.translate(-layerKey_.rect.topLeft());
    painter.setClipRegion(job.area);
    painter.setRenderHint(QPainter::Antialiasing);
    if (job.next == 0) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(job.area.boundingRect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paintTrack(painter, Track::video, TimelineBars::trackHeight);
        paintTrack(painter, Track::zoom, TimelineBars::trackHeight);
        paintTrack(painter, Track::mark, marksHeight());
    }
    painter.setFont(job.font);
    for (std::size_t k = job.next; k < end; ++k) {
        const auto& [track, i] = job.bars[k];
        paintBar(painter, bars(track)[i], job.selectedLast && k + 1 == job.bars.size());
    }
}

bool TimelineTracks::paintLayerSlice() {
    LayerJob& job = *layerJob_;
    const std::size_t end = std::min(job.bars.size(), job.next + layerSlice);
    // Thousands of small shapes: see paintOnPoolThread.
    paintOnPoolThread([&] { paintLayer(job, end); });
    job.next = end;
    if (end < job.bars.size()) return false;
    layerValid_ += job.area;
    layerJob_.reset();
    return true;
}

void TimelineTracks::continueLayer() {
    layerContinues_ = false;
    if (!layerJob_) return;
    const QRect area = layerJob_->area.boundingRect();
    if (!paintLayerSlice()) continueLayerLater();
    update(area);
}

void TimelineTracks::continueLayerLater() {
    if (std::exchange(layerContinues_, true)) return;
    QMetaObject::invokeMethod(this, &TimelineTracks::continueLayer, Qt::QueuedConnection);
}

void TimelineTracks::dropLayerJob() {
    if (!layerJob_) return;
    // What it had drawn is left to the next repaint of its area.
    const QRect area = layerJob_->area.boundingRect();
    layerJob_.reset();
    update(area);
}

void TimelineTracks::paintEvent(QPaintEvent* event) {
    const double pps = viewport_.geometry().pixelsPerSecond;
    QPainter painter(this);
    // The device painted on: the window's backing store, or a picture render() draws into.
    const QPaintDevice* target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    const qreal ratio = target ? target->devicePixelRatioF() : devicePixelRatioF();
    // The layer holds the part of the tracks in view (and what is asked for
    // beyond it), never all of them: many marks stacked in lanes make the
    // tracks tens of thousands of points tall.
    QRect wanted = (event->region().boundingRect() | visibleRegion().boundingRect()) & rect();
    if (wanted.isEmpty()) wanted = event->region().boundingRect();
    LayerKey key{viewport_.metrics().offset, pps, model_.duration(), wanted, ratio, lanes_};
    LayerKey kept = key;
    kept.rect = layerKey_.rect;
    // The same layer serves while it holds what is wanted now.
    if (!layer_.isNull() && kept == layerKey_ && layerKey_.rect.contains(wanted)) key = kept;
    if (key != layerKey_ || layer_.isNull()) {
        layerKey_ = key;
        layer_ = QImage(key.rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(ratio);
        layer_.fill(Qt::transparent);
        layerValid_ = QRegion();
        layerJob_.reset();
    }
    if (const std::optional<EditorSelection> selected = model_.selection(); selected != layerSelection_) {
        // The selected bar lies above the others with its outline: redraw where it was and where it is.
        for (Track track : {Track::video, Track::zoom, Track::mark})
            for (const TimelineBarSpec& bar : bars(track))
                if (selectionOf(bar) == selected || selectionOf(bar) == layerSelection_) invalidateBar(bar);
        layerSelection_ = selected;
        dropLayerJob();
    }
    QRegion stale = event->region() - layerValid_;
    if (layerJob_) {
        // A drawing under way carries on over its area; one more area starts it anew over both.
        if ((stale - layerJob_->area).isEmpty()) {
            stale = QRegion();
        } else {
            stale += layerJob_->area;
            layerJob_.reset();
        }
    }
    if (!stale.isEmpty()) {
        layerJob_ = layerJob(stale);
        barsInLastDrawing_ = layerJob_->bars.size();
        // More bars than a slice are drawn a slice per turn of the event loop, so the window answers meanwhile.
        if (!paintLayerSlice()) continueLayerLater();
    }

    painter.setClipRegion(event->region());
    painter.drawImage(QPointF(layerKey_.rect.topLeft()), layer_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Typeface::sans(11, QFont::DemiBold));

    // The zoom a click would add, under the pointer.
    if (zoomHover_) {
        QList<TimeSpan> spans;
        for (const TimelineBarSpec& bar : zooms_) spans.append(bar.span);
        if (const std::optional<TimeSpan> ghost = TimelineBars::hoverGhost(*zoomHover_, spans, model_.duration())) {
            const QRectF r(xOf(ghost->start), trackTop(Track::zoom), (ghost->end - ghost->start) * pps,
                           TimelineBars::trackHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.08));
            painter.drawRoundedRect(r, 6, 6);
            painter.save();
            painter.setClipRect(r, Qt::IntersectClip);
            QColor text = Palette::muted();
            text.setAlphaF(0.8);
            painter.setPen(text);
            painter.drawText(r.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             QStringLiteral("Add 2x zoom"));
            painter.restore();
        }
    }
    // The flash over a gap too small for a zoom.
    if (const double opacity = cueOpacity(); opacity > 0) {
        const auto [x, width] = TimelineBars::cueExtent(refusedZoom_, pps);
        painter.setOpacity(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::danger());
        painter.drawRoundedRect(QRectF(xOf(0) + x, trackTop(Track::zoom), width, TimelineBars::trackHeight), 6, 6);
        painter.setOpacity(1);
    }
}

}  // namespace pelmar
