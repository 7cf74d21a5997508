#include "timeline/VideoTimeline.h"

#include "design/Icons.h"
#include "design/PButton.h"
#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "timeline/ViewportEvents.h"
#include "timeline/core/TimelineModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

using Track = TimelineBarSpec::Track;

// Thin scroll bars in the window's colours: a faint rounded handle, no arrows.
QString timelineScrollBarStyle() {
    return QStringLiteral(
        "QScrollBar { background: transparent; border: none; margin: 0; }"
        "QScrollBar:horizontal { height: 8px; } QScrollBar:vertical { width: 8px; }"
        "QScrollBar::handle { background: rgba(255, 255, 255, 46); border-radius: 3px; margin: 1px; }"
        "QScrollBar::handle:hover { background: rgba(255, 255, 255, 80); }"
        "QScrollBar::handle:horizontal { min-width: 24px; } QScrollBar::handle:vertical { min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

// The vertical scroll around the tracks. It asks for the tracks' height as
// they are now: QScrollArea keeps the size its content first asked for, so
// a lane added later would stay hidden behind a scroll bar.
class TracksScrollArea final : public QScrollArea {
public:
    QSize sizeHint() const override {
        QSize size = QScrollArea::sizeHint();
        if (widget()) size.setHeight(widget()->height() + 2 * frameWidth());
        return size;
    }
};

// The track labels left of the tracks: symbol and title, each at the top of its track.
class TimelineTrackLabels final : public QWidget {
public:
    TimelineTrackLabels() {
        setFixedWidth(VideoTimeline::labelColumn);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const struct {
            Track track;
            const char* title;
            const char* symbol;
        } rows[] = {{Track::video, "Video", "display"},
                    {Track::zoom, "Zoom", "plus.magnifyingglass"},
                    {Track::mark, "Marks", "arrow.up.right"}};
        painter.setFont(Typeface::sans(12, QFont::DemiBold));
        for (const auto& row : rows) {
            const double top = TimelineTracks::trackTop(row.track);
            Icons::render(painter, QRectF(0, top + 14, 12, 12), QString::fromLatin1(row.symbol), Palette::muted());
            painter.setPen(Palette::muted());
            painter.drawText(QRectF(18, top, width() - 18, TimelineBars::trackHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromLatin1(row.title));
        }
    }
};

// Over the ruler and the tracks, taking no clicks: the playhead at its time.
class TimelinePlayheadLayer final : public QWidget {
public:
    TimelinePlayheadLayer(TimelineModel& model, TimelineViewport& viewport, QWidget* tracksViewport,
                          QWidget* tracksColumn, QWidget* parent)
        : QWidget(parent),
          model_(model),
          viewport_(viewport),
          tracksViewport_(tracksViewport),
          tracksColumn_(tracksColumn) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double pps = viewport_.geometry().pixelsPerSecond;
        const double left = tracksColumn_->mapTo(parentWidget(), QPoint()).x();
        const double width = viewport_.metrics().width;
        const QRect tracks = QRect(tracksViewport_->mapTo(parentWidget(), QPoint(0, 0)), tracksViewport_->size());
        const double bottom = tracks.bottom() + 1 - y();
        QPainter painter(this);
        painter.setClipRect(QRectF(left, 0, width, bottom));
        const double x = left + TimelineViewport::leadingInset + model_.playhead() * pps - viewport_.metrics().offset;
        Playhead::paint(painter, x, 0, bottom);
    }

private:
    TimelineModel& model_;
    TimelineViewport& viewport_;
    QWidget* tracksViewport_;
    QWidget* tracksColumn_;
};

}  // namespace

VideoTimeline::VideoTimeline(TimelineModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("videoTimeline"));
    viewport_.setDuration(model_.duration());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeToolbar());
    trackArea_ = makeTrackArea();
    column->addWidget(trackArea_);
    noVideo_ = new QLabel(QStringLiteral("No video on the timeline"));
    noVideo_->setFont(Typeface::sans(12, QFont::Normal));
    QPalette palette = noVideo_->palette();
    palette.setColor(QPalette::WindowText, Palette::muted());
    noVideo_->setPalette(palette);
    noVideo_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noVideo_->setContentsMargins(0, 20, 0, 0);
    column->addWidget(noVideo_);
    column->addStretch(1);
    trackArea_->setVisible(model_.hasVideo());
    noVideo_->setVisible(!model_.hasVideo());

    connect(&viewport_, &TimelineViewport::offsetChanged, this, &VideoTimeline::syncScrollBar);
    connect(&viewport_, &TimelineViewport::scaleChanged, this, &VideoTimeline::followScale);
    model_.follow(TimelineChange::project, tracks_, [this] { tracks_->rebuild(); });
    model_.follow(TimelineChange::project, this, [this] { refresh(); });
    model_.follow(TimelineChange::selection, this, [this] { refresh(); });
    model_.follow(TimelineChange::selection, tracks_, [this] { tracks_->update(); });
    model_.follow(TimelineChange::playhead, this, [this] {
        viewport_.reveal(model_.playhead(), model_.isPlaying());
        refresh();
    });
    connect(tracks_, &TimelineTracks::heightChanged, this, &VideoTimeline::layOutTracks);
    connect(tracks_, &TimelineTracks::markRequested, this, &VideoTimeline::openPicker);
    layOutTracks();
    refresh();
}

VideoTimeline::~VideoTimeline() {
    if (picker_) picker_->close();
}

QAbstractButton* VideoTimeline::cutButton() const { return cut_; }
QAbstractButton* VideoTimeline::deleteButton() const { return delete_; }
QAbstractButton* VideoTimeline::fitButton() const { return fit_; }

QWidget* VideoTimeline::makeToolbar() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row->setSpacing(6);
    cut_ = new TimelineToolButton(QStringLiteral("Cut"), QStringLiteral("scissors"), QStringLiteral("C"));
    connect(cut_, &QAbstractButton::clicked, this, [this] { model_.cut(); });
    delete_ = new TimelineToolButton(QStringLiteral("Delete"), QStringLiteral("trash"), QStringLiteral("⌫"));
    connect(delete_, &QAbstractButton::clicked, this, [this] { model_.deleteSelection(); });
    auto iconButton = [](const QString& label, const QString& symbol) {
        auto* button = new PButton(label, {PButtonStyle::Kind::icon, false, false});
        button->setSymbol(symbol, 14);
        button->setAccessibleName(label);
        button->setFocusPolicy(Qt::NoFocus);
        TooltipTrigger::attach(button, label);
        return button;
    };
    start_ = iconButton(QStringLiteral("Go to the beginning"), QStringLiteral("backward.end"));
    connect(start_, &QAbstractButton::clicked, this, [this] {
        const QList<VideoSegment> kept = model_.project().keptSegments(model_.duration());
        model_.seek(kept.isEmpty() ? 0 : kept.first().start);
    });
    end_ = iconButton(QStringLiteral("Go to the end"), QStringLiteral("forward.end"));
    connect(end_, &QAbstractButton::clicked, this, [this] { model_.seek(model_.endOfKept()); });
    fit_ = new TimelineToolButton(QStringLiteral("Fit"), QStringLiteral("arrow.left.and.right"), std::nullopt);
    connect(fit_, &QAbstractButton::clicked, &viewport_, &TimelineViewport::fit);
    row->addWidget(cut_);
    row->addWidget(delete_);
    row->addStretch(1);
    row->addWidget(start_);
    row->addWidget(end_);
    row->addWidget(fit_);
    return bar;
}

QWidget* VideoTimeline::makeTrackArea() {
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(sidePadding, 0, sidePadding, 0);
    grid->setHorizontalSpacing(columnGap);
    grid->setVerticalSpacing(int(TimelineTracks::trackGap));
    grid->setColumnMinimumWidth(0, labelColumn);

    ruler_ = new TimelineRuler(model_, viewport_);
    grid->addWidget(ruler_, 0, 1);

    tracks_ = new TimelineTracks(model_, viewport_);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(columnGap);
    labels_ = new TimelineTrackLabels;
    row->addWidget(labels_, 0, Qt::AlignTop);
    row->addWidget(tracks_, 1, Qt::AlignTop);
    scroll_ = new TracksScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->verticalScrollBar()->setStyleSheet(timelineScrollBarStyle());
    grid->addWidget(scroll_, 1, 0, 1, 2);

    hbar_ = new QScrollBar(Qt::Horizontal);
    hbar_->setFocusPolicy(Qt::NoFocus);
    hbar_->setStyleSheet(timelineScrollBarStyle());
    grid->addWidget(hbar_, 2, 1);
    connect(hbar_, &QScrollBar::valueChanged, this, [this](int value) {
        viewport_.setMetrics({double(value), viewport_.metrics().width});
        ruler_->update();
        tracks_->update();
        playhead_->update();
    });
    grid->setRowStretch(3, 1);

    playhead_ = new TimelinePlayheadLayer(model_, viewport_, scroll_, ruler_, area);
    tracks_->installEventFilter(this);
    area->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);

    // The ruler always pans with a vertical wheel; the tracks only while they do not overflow.
    // Ruler and tracks start at the same x, so an anchor means the same on both.
    auto zoom = [this](double factor, double anchor) { viewport_.zoom(factor, anchor); };
    auto pan = [this](double delta) { viewport_.pan(delta); };
    rulerEvents_ = new ViewportEvents(ruler_, zoom, pan);
    trackEvents_ = new ViewportEvents(tracks_, zoom, pan);
    return area;
}

bool VideoTimeline::tracksOverflow() const {
    return scroll_->widget()->height() > scroll_->viewport()->height() + 0.5;
}

void VideoTimeline::layOutTracks() {
    // The tracks take the room they need, scrolling only when the strip is shorter.
    scroll_->setMaximumHeight(tracks_->height());
    scroll_->widget()->setFixedHeight(tracks_->height());
    labels_->setFixedHeight(tracks_->height());
    scroll_->updateGeometry();
    syncScrollBar();
}

bool VideoTimeline::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == tracks_) {
            viewport_.setMetrics({viewport_.metrics().offset, double(tracks_->width())});
            // A new width may leave the offset past the content's end.
            viewport_.pan(0);
            syncScrollBar();
        }
        if (watched == trackArea_ || watched == scroll_->viewport()) {
            playhead_->setGeometry(trackArea_->rect());
            playhead_->raise();
            trackEvents_->claimsVerticalWheel = !tracksOverflow();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VideoTimeline::followScale() {
    syncScrollBar();
    refresh();
}

void VideoTimeline::syncScrollBar() {
    const TimelineGeometry g = viewport_.geometry();
    const double width = viewport_.metrics().width;
    const int range = int(std::max(0.0, std::ceil(g.pixelsPerSecond * g.duration + TimelineViewport::insets - width)));
    {
        const QSignalBlocker block(hbar_);
        hbar_->setRange(0, range);
        hbar_->setPageStep(int(width));
        hbar_->setSingleStep(16);
        hbar_->setValue(int(std::lround(viewport_.metrics().offset)));
    }
    hbar_->setVisible(viewport_.requestedScale().has_value());
    if (trackEvents_) trackEvents_->claimsVerticalWheel = !tracksOverflow();
    ruler_->update();
    tracks_->update();
    playhead_->update();
}

void VideoTimeline::refresh() {
    cut_->setEnabled(model_.canCut());
    delete_->setEnabled(model_.selection().has_value());
    fit_->setEnabled(viewport_.requestedScale().has_value());
    playhead_->update();
    ruler_->update();
}

void VideoTimeline::openPicker(double time, QRect anchor) {
    if (picker_) picker_->close();
    picker_ = new MarkKindPicker(this);
    connect(picker_, &MarkKindPicker::chosen, this, [this, time](Mark::Kind kind) { model_.addMark(kind, time); });
    picker_->popUp(QRect(tracks_->mapToGlobal(anchor.topLeft()), anchor.size()));
}

}  // namespace pelmar
