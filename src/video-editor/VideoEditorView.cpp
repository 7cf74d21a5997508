/*
 * Builds the editor window's content: a top bar, a preview with its transport bar beside an
 * inspector slot, and a timeline slot, with three overlays above them. The view keeps almost no
 * state of its own. User actions go to the model, the model's signals call refresh() or
 * showHistory(), and those read the model again and update labels, buttons and overlays.
 * PreviewCanvas places the picture, its edge and the mark overlay on one shared rectangle. The
 * inspector, timeline and export sheet are made elsewhere and put into their slots, and the model
 * must outlive all these widgets, which hold it by reference.
 */
#include "video-editor/VideoEditorView.h"

#include "design/GridGround.h"
#include "design/Icons.h"
#include "design/PButton.h"
#include "design/TooltipTrigger.h"
#include "design/TabularLabel.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "timeline/core/Time.h"
#include "video-editor/MarkOverlayView.h"
#include "video-editor/PlayerSurfaceView.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace pelmar {

namespace {

// Shared by the canvas fill, the clip of the picture and the edge line; if they differed, the fill
// or the picture would show outside the line at the corners.
constexpr double kCanvasRadius = 10;

// The label has no parent yet: the layout it is added to gives it one. The colour goes into the
// palette's WindowText role, which is what setLabelColor() changes later.
QLabel* editorLabel(const QString& text, double size, QFont::Weight weight, const QColor& color) {
    auto* label = new QLabel(text);
    label->setFont(Typeface::sans(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
    // Starting from the label's own palette leaves its other colour roles as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A flat fill behind a slot or bar.
class FilledPanel final : public QWidget {
public:
    explicit FilledPanel(QColor fill, bool leadingLine = false) : fill_(fill), leadingLine_(leadingLine) {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), fill_);
        // Drawn after the fill and inside the widget, so the line takes the first unit of the
        // slot's width and is not added to it.
        if (leadingLine_) painter.fillRect(QRect(0, 0, 1, height()), Palette::hairline());
    }

private:
    QColor fill_;
    bool leadingLine_;
};

// The top bar's separator: a 1 x 18 pt rule with 6 pt on each side.
class SeparatorRule final : public QWidget {
public:
    // The width is 6 + 1 + 6 = 13, which is why the rule is painted at x = 6.
    SeparatorRule() { setFixedSize(13, 18); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(6, 0, 1, 18), Palette::hairlineStrong()); }
};

// The picture's frame: its hairline edge and the failure text over the picture.
class CanvasEdge final : public QWidget {
public:
    explicit CanvasEdge(VideoEditorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        // This widget covers the whole picture, so without the attribute it would take the mouse
        // events meant for what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&model_, &VideoEditorModel::previewStateChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The state is read at paint time; the connection above just asks for a repaint when it
        // changes, so no copy of the message can go stale.
        if (model_.previewState().kind == PreviewState::Kind::failed) {
            painter.setFont(Typeface::sans(13, QFont::Normal));
            painter.setPen(Palette::danger());
            painter.drawText(QRectF(rect()).adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap,
                             QStringLiteral("Preview failed: ") + model_.previewState().message);
        }
        painter.setPen(QPen(Palette::hairlineStrong(), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen of width 1 is centred on its path. Moving the path in by 0.5 keeps the whole line
        // inside: at a width of 800 it runs from 0.5 to 799.5 and covers 0 to 1 and 799 to 800.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCanvasRadius, kCanvasRadius);
    }

private:
    VideoEditorModel& model_;
};

// The transport's round play button: a light disc with the play or pause glyph.
class PlayButton final : public QAbstractButton {
public:
    explicit PlayButton(VideoEditorModel& model) : model_(model) {
        setFixedSize(44, 44);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Play or pause"));
        // The button stores no playing flag. It asks the model while painting, so the glyph also
        // follows a start or stop that came from the keyboard or from the export button.
        connect(&model_, &VideoEditorModel::isPlayingChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before the disc is drawn, so a pressed button dims disc and glyph together.
        painter.setOpacity(isDown() ? 0.85 : 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::ink());
        painter.drawEllipse(QRectF(rect()));
        const QString glyph = model_.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
        // The glyph is centred in the 44 square: 13 + 18 + 13.
        Icons::render(painter, QRectF(13, 13, 18, 18), glyph, Palette::buttonInk(), Icons::Weight::bold);
    }

private:
    VideoEditorModel& model_;
};

// Over the whole window while the first preview builds; clicks go through.
class LoadingOverlay final : public QWidget {
public:
    LoadingOverlay(const QString& title, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = new QVBoxLayout(this);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(10);
        // An empty widget that merely reserves 18 x 18 in the column. The overlay itself paints
        // the ring over this widget's geometry.
        spinner_ = new QWidget;
        spinner_->setFixedSize(18, 18);
        column->addWidget(spinner_, 0, Qt::AlignHCenter);
        column->addWidget(editorLabel(QStringLiteral("Opening recording"), 18, QFont::Bold, Palette::ink()), 0,
                          Qt::AlignHCenter);
        column->addWidget(editorLabel(title, 13, QFont::DemiBold, Palette::ink2()), 0, Qt::AlignHCenter);
        auto* note = editorLabel(QStringLiteral("Opens in under a second with the video, then fills in waveform and "
                                                "zooms. You can press play before it finishes."),
                                 12, QFont::Normal, Palette::muted());
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignCenter);
        note->setFixedWidth(340);
        column->addWidget(note, 0, Qt::AlignHCenter);
        // A step of 30 degrees each 50 ms makes 12 steps, or 600 ms, for a full turn.
        spinTimer_.setInterval(50);
        connect(&spinTimer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            // Repainting just the spinner's rectangle spares the rest of the window, which this
            // overlay covers, from being redrawn 20 times a second.
            update(spinner_->geometry());
        });
    }

protected:
    // The timer runs between show and hide, so a hidden overlay causes no wakeups.
    void showEvent(QShowEvent*) override { spinTimer_.start(); }
    void hideEvent(QHideEvent*) override { spinTimer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor veil = Palette::ground();
        veil.setAlphaF(0.92);
        painter.fillRect(rect(), veil);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::green(), 2, Qt::SolidLine, Qt::RoundCap));
        // The inset of 2 leaves a ring 14 wide. Its pen of width 2 reaches 1 further out, still
        // within the rectangle that the timer repaints, so no trace of the last step is left
        // behind.
        const QRectF ring = QRectF(spinner_->geometry()).adjusted(2, 2, -2, -2);
        // QPainter counts arcs in sixteenths of a degree, counter-clockwise when positive. The
        // negated start therefore turns the ring clockwise: angle 30 starts at -480. The span of
        // 270 degrees leaves a quarter open.
        painter.drawArc(ring, -angle_ * 16, 270 * 16);
    }

private:
    QWidget* spinner_;
    QTimer spinTimer_;
    int angle_ = 0;
};

// Over the whole window of a take without video; it takes the clicks.
class EmptyOverlay final : public QWidget {
public:
    explicit EmptyOverlay(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(8);
        auto* symbol = new QLabel;
        symbol->setPixmap(Icons::pixmap(QStringLiteral("video.slash"), 28, Palette::muted(), devicePixelRatioF(),
                                        Icons::Weight::light));
        column->addWidget(symbol, 0, Qt::AlignHCenter);
        column->addWidget(editorLabel(QStringLiteral("Nothing to edit"), 18, QFont::Bold, Palette::ink()), 0,
                          Qt::AlignHCenter);
        column->addWidget(editorLabel(QStringLiteral("This take has no video file. Record again, or close this window."),
                                      13, QFont::Normal, Palette::ink2()),
                          0, Qt::AlignHCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::ground()); }
    // Overriding the handler with an empty body leaves the press accepted. QWidget's own handler
    // would ignore it and pass it on to the parent.
    void mousePressEvent(QMouseEvent*) override {}
};

}  // namespace

// --- The preview canvas ------------------------------------------------------

PreviewCanvas::PreviewCanvas(VideoEditorModel& model, PlayerSurfaceView* surface, QWidget* parent)
    : QWidget(parent), model_(model), surface_(surface) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The order in which the children join sets the stacking: the picture at the bottom, then the
    // edge with the failure text, then the marks on top.
    surface_->setParent(this);
    surface_->setCornerRadius(kCanvasRadius);
    frame_ = new CanvasEdge(model_, this);
    overlay_ = new MarkOverlayView(model_, this);
    // A project change can alter the background, and with it the canvas proportions, so the
    // children are placed again even though the widget's size is the same.
    connect(&model_, &VideoEditorModel::projectChanged, this, &PreviewCanvas::place);
}

QRectF PreviewCanvas::fittedRect(QSizeF offered, QSizeF canvas) {
    // The floor of 1 avoids a division by zero for a canvas without height. A canvas without width
    // gives an aspect of 0, and the result is an empty rectangle.
    const double aspect = canvas.width() / std::max(1.0, canvas.height());
    // The width that fits the full height is tried first and capped by the width offered. A 1600 x
    // 1000 canvas in 1000 x 500 gives 800 x 500 at x = 100; in 600 x 500 the cap applies and gives
    // 600 x 375 at y = 62.5.
    const double w = std::min(offered.height() * aspect, offered.width());
    const double h = aspect > 0 ? w / aspect : 0;
    return QRectF(QPointF((offered.width() - w) / 2, (offered.height() - h) / 2), QSizeF(w, h));
}

QRectF PreviewCanvas::pictureRect() const {
    // The shape comes from the project's background and the recorded screen size, not from a
    // frame, so the rectangle is known before the first frame arrives.
    const QSizeF canvas = model_.project().background.backdrop().canvasSize(model_.session().screenSize.toSize());
    return fittedRect(QSizeF(size()), canvas);
}

void PreviewCanvas::place() {
    // Rounded once and used for all three children; paintEvent rounds the same rectangle the same
    // way, so the fill and the layers share their edges.
    const QRect picture = pictureRect().toRect();
    surface_->setGeometry(picture);
    frame_->setGeometry(picture);
    overlay_->setGeometry(picture);
    // The canvas paints the fill itself, so moving the children alone would leave the old fill in
    // place.
    update();
}

void PreviewCanvas::resizeEvent(QResizeEvent*) { place(); }

void PreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::surface200());
    // This fill is what shows in the picture's place while the surface has no frame to draw.
    painter.drawRoundedRect(QRectF(pictureRect().toRect()), kCanvasRadius, kCanvasRadius);
}

// --- The editor's view ------------------------------------------------------

VideoEditorView::VideoEditorView(VideoEditorModel& model, PlayerSurfaceView* surface, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeTopBar());
    auto* upper = new FilledPanel(Palette::hairline());
    upper->setFixedHeight(1);
    column->addWidget(upper);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    auto* preview = new GridGround(40);
    preview->setFocusPolicy(Qt::NoFocus);
    auto* previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(24, 20, 24, 14);
    previewColumn->setSpacing(14);
    // The canvas takes over the surface view here and gets all the height that the transport bar
    // leaves.
    canvas_ = new PreviewCanvas(model_, surface);
    previewColumn->addWidget(canvas_, 1);
    previewColumn->addWidget(makeTransportBar());
    middle->addWidget(preview, 1);
    inspectorSlot_ = new FilledPanel(inspectorBackground(), true);
    inspectorSlot_->setFixedWidth(inspectorWidth);
    middle->addWidget(inspectorSlot_);
    column->addLayout(middle, 1);

    auto* lower = new FilledPanel(Palette::hairline());
    lower->setFixedHeight(1);
    column->addWidget(lower);
    timelineSlot_ = new FilledPanel(Palette::surface100());
    timelineSlot_->setFixedHeight(timelineHeight);
    column->addWidget(timelineSlot_);

    // The overlays are children of the view but not part of the column, so they can lie over
    // everything; resizeEvent() has to size them.
    empty_ = new EmptyOverlay(this);
    loading_ = new LoadingOverlay(model_.session().folderName, this);
    exportSlot_ = new QWidget(this);
    exportSlot_->setFocusPolicy(Qt::NoFocus);
    // Connected after all the widgets exist, because refresh() uses their pointers without
    // checking them.
    for (auto signal : {&VideoEditorModel::projectChanged, &VideoEditorModel::saveStateChanged,
                        &VideoEditorModel::previewStateChanged, &VideoEditorModel::exportChanged,
                        &VideoEditorModel::playheadChanged, &VideoEditorModel::isPlayingChanged})
        connect(&model_, signal, this, &VideoEditorView::refresh);
    connect(&model_, &VideoEditorModel::historyChanged, this, &VideoEditorView::showHistory);
    // The first call fills in the save label and the time and sets which overlays show, without
    // waiting for a signal.
    refresh();
}

QColor VideoEditorView::background() { return QColor(15, 15, 15); }
QColor VideoEditorView::inspectorBackground() { return QColor(16, 16, 16); }

QWidget* VideoEditorView::makeTopBar() {
    auto* bar = new FilledPanel(Palette::surface100());
    bar->setFixedHeight(topBarHeight);
    auto* row = new QHBoxLayout(bar);
    // The window manager draws the title bar, so nothing lies over the bar's start.
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    auto* title = editorLabel(model_.session().folderName, 14, QFont::Bold, Palette::ink());
    row->addWidget(title);
    // Left empty here; refresh() writes the text and the colour.
    saveLabel_ = editorLabel(QString(), 12, QFont::Normal, Palette::muted());
    row->addWidget(saveLabel_);
    row->addWidget(new SeparatorRule);
    undo_ = new PButton(QStringLiteral("Undo"), {PButtonStyle::Kind::icon, true, false});
    undo_->setSymbol(QStringLiteral("arrow.uturn.backward"));
    TooltipTrigger::attach(undo_, QStringLiteral("Undo"), QStringLiteral("Ctrl+Z"));
    connect(undo_, &QAbstractButton::clicked, &model_, &VideoEditorModel::undo);
    redo_ = new PButton(QStringLiteral("Redo"), {PButtonStyle::Kind::icon, true, false});
    redo_->setSymbol(QStringLiteral("arrow.uturn.forward"));
    TooltipTrigger::attach(redo_, QStringLiteral("Redo"), QStringLiteral("Ctrl+Shift+Z"));
    connect(redo_, &QAbstractButton::clicked, &model_, &VideoEditorModel::redo);
    row->addWidget(undo_);
    row->addWidget(redo_);
    row->addStretch(1);
    export_ = new PButton(QStringLiteral("Export"), {PButtonStyle::Kind::primary, true, false});
    connect(export_, &QAbstractButton::clicked, this, [this] {
        // Playback is stopped in both the model's flag and the engine before the form opens.
        // Setting the export state makes the model signal, and refresh() then shows the export
        // slot.
        model_.setIsPlaying(false);
        model_.playback().pause();
        model_.setExport(ExportState::form());
    });
    row->addWidget(export_);
    // The casts give the list a single element type. Without a focus policy, a click on these
    // buttons leaves the keyboard focus where it was.
    for (QWidget* w : {static_cast<QWidget*>(undo_), static_cast<QWidget*>(redo_), static_cast<QWidget*>(export_)})
        w->setFocusPolicy(Qt::NoFocus);
    return bar;
}

QWidget* VideoEditorView::makeTransportBar() {
    auto* bar = new QWidget;
    bar->setFixedHeight(44);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    timeLabel_ = new TabularLabel;
    // The fixed width keeps the buttons from shifting as the digits change. The same 180 is added
    // as empty space at the right end, so the two equal stretches hold the buttons in the centre
    // of the bar.
    timeLabel_->setFixedWidth(180);
    QFont readout = Typeface::sans(13, QFont::Bold);
    timeLabel_->setFont(readout);
    row->addWidget(timeLabel_);
    row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* previous = new PButton(QStringLiteral("Previous frame"), {PButtonStyle::Kind::icon, false, false});
    previous->setSymbol(QStringLiteral("backward.frame.fill"));
    TooltipTrigger::attach(previous, QStringLiteral("Previous frame"), QStringLiteral("←"));
    connect(previous, &QAbstractButton::clicked, this, [this] { model_.step(-1); });
    auto* play = new PlayButton(model_);
    play_ = play;
    TooltipTrigger::attach(play, QStringLiteral("Play or pause"), QStringLiteral("Space"));
    connect(play, &QAbstractButton::clicked, &model_, &VideoEditorModel::togglePlay);
    auto* next = new PButton(QStringLiteral("Next frame"), {PButtonStyle::Kind::icon, false, false});
    next->setSymbol(QStringLiteral("forward.frame.fill"));
    TooltipTrigger::attach(next, QStringLiteral("Next frame"), QStringLiteral("→"));
    connect(next, &QAbstractButton::clicked, this, [this] { model_.step(1); });
    for (QWidget* w : {static_cast<QWidget*>(previous), static_cast<QWidget*>(next)}) w->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(previous);
    buttons->addWidget(play);
    buttons->addWidget(next);
    row->addLayout(buttons);
    row->addStretch(1);
    row->addSpacing(180);
    return bar;
}

// Runs on each playhead move as well as on project, save, preview, export and play changes, so
// whatever is added here is repeated all through playback.
void VideoEditorView::refresh() {
    const SaveState& save = model_.saveState();
    switch (save.kind) {
    case SaveState::Kind::saved: saveLabel_->setText(QStringLiteral("Saved")); break;
    case SaveState::Kind::saving: saveLabel_->setText(QStringLiteral("Saving")); break;
    case SaveState::Kind::failed: saveLabel_->setText(QStringLiteral("Not saved: ") + save.message); break;
    }
    setLabelColor(saveLabel_, save.kind == SaveState::Kind::failed ? Palette::danger() : Palette::muted());
    showHistory();
    export_->setEnabled(model_.hasVideo());
    const double duration = model_.session().duration;
    // The position and the total both go through the project's conversion from recording time, so
    // the two halves of the readout are on the same scale.
    const double out = model_.project().outputTime(model_.playhead(), duration);
    const double total = model_.project().outputDuration(duration);
    timeLabel_->setRuns({{Time::clock(out), Palette::ink()}, {QStringLiteral(" / ") + Time::clock(total), Palette::disabled()}});
    play_->update();
    empty_->setVisible(!model_.hasVideo());
    // Requiring a video keeps this overlay and the empty one from showing together.
    loading_->setVisible(model_.hasVideo() && model_.previewState().kind == PreviewState::Kind::loading);
    exportSlot_->setVisible(!model_.exportState().isHidden());
    // isVisible() stays false until the window itself is shown; up to then the order of creation
    // decides the stacking. The export slot is raised last, so it ends up above both other
    // overlays.
    if (empty_->isVisible()) empty_->raise();
    if (loading_->isVisible()) loading_->raise();
    exportSlot_->raise();
}

// Separate from refresh() so that a change of the history alone updates just these two buttons.
void VideoEditorView::showHistory() {
    undo_->setEnabled(!model_.undoStack().isEmpty());
    redo_->setEnabled(!model_.redoStack().isEmpty());
}

void VideoEditorView::fill(QWidget* slot, QWidget* content) {
    // The layout is made on the first call for a slot. A further call adds its widget below the
    // earlier one and does not replace it.
    if (!slot->layout()) {
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    content->setParent(slot);
    slot->layout()->addWidget(content);
}

void VideoEditorView::setInspector(QWidget* inspector) { fill(inspectorSlot_, inspector); }
void VideoEditorView::setTimeline(QWidget* timeline) { fill(timelineSlot_, timeline); }
void VideoEditorView::setExportSheet(QWidget* sheet) { fill(exportSlot_, sheet); }

void VideoEditorView::resizeEvent(QResizeEvent*) {
    // No layout manages these three, so each resize stretches them over the whole view by hand.
    for (QWidget* overlay : {empty_, loading_, exportSlot_}) overlay->setGeometry(rect());
}

void VideoEditorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background());
}

}  // namespace pelmar
