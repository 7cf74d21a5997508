/*
 * Lays out one row of controls on a glass panel and turns their clicks into calls on the session
 * it points to. Settings flow one way round: an action changes the session, and refresh() reads
 * the values back to decide which buttons and swatches look active. The session is held weakly, so
 * actions do nothing once it is gone. Presses pass through takeKeys() before their click arrives,
 * and showDownload() relies on that order.
 */
#include "annotate/AnnotationToolbar.h"

#include "annotate/ColorSwatch.h"
#include "annotate/DownloadChooser.h"
#include "annotate/LiveAnnotation.h"
#include "design/IconButton.h"
#include "design/core/Palette.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace pelmar {

namespace {

struct ToolSpec {
    AnnotationTool tool;
    const char* symbol;
    const char* label;
};

// The row order here is the button order on the bar. Each tool may appear once only: the buttons
// are stored in a map by tool, so a second row would replace the first button there and refresh()
// would no longer update it.
constexpr ToolSpec kTools[] = {
    {AnnotationTool::pen, "pencil.tip", "Pen"},
    {AnnotationTool::highlighter, "highlighter", "Highlighter"},
    {AnnotationTool::arrow, "arrow.up.right", "Arrow"},
    {AnnotationTool::rect, "square", "Rectangle"},
};

// A thin vertical line between groups of controls.
class Separator final : public QWidget {
public:
    explicit Separator(QWidget* parent) : QWidget(parent) { setFixedSize(1, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::hairlineStrong());
    }
};

}  // namespace

AnnotationToolbar::AnnotationToolbar(LiveAnnotation* owner)
    : FloatingPanel(QSize(100, kHeight), 16, GlassMaterial::underWindowBackground), owner_(owner) {
    setLevel(WindowLevel::overlayToolbar);
    setWindowTitle(QStringLiteral("Live Annotation"));
    // A press gives it the keyboard, so that Escape stops the session; being
    // shown never does.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    setAttribute(Qt::WA_ShowWithoutActivating);

    // The row and its controls belong to the glass, not to the bar, so they go along when
    // snapshotView() takes the glass away.
    auto* row = new QHBoxLayout(glass());
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    const auto add = [&](QWidget* control) {
        row->addWidget(control, 0, Qt::AlignVCenter);
        // A press on a control goes to that control and need not reach the bar's mousePressEvent,
        // so the bar watches each one to run takeKeys() for it too.
        control->installEventFilter(this);
    };
    const auto button = [&](const char* symbol, const char* label) {
        auto* b = new IconButton(QString::fromLatin1(symbol), QString::fromLatin1(label), QString(), kSymbolSize,
                                 QSize(kButton, kButton), {}, glass());
        b->setFixedSize(kButton, kButton);
        add(b);
        return b;
    };
    // The bar is the context of the connection, so Qt drops it when the bar is destroyed, even if
    // the button lives on.
    const auto act = [this](IconButton* b, auto action) { connect(b, &QAbstractButton::clicked, this, action); };

    for (const ToolSpec& spec : kTools) {
        IconButton* b = button(spec.symbol, spec.label);
        act(b, [this, tool = spec.tool] { pickTool(tool); });
        toolButtons_[spec.tool] = b;
    }
    add(new Separator(glass()));
    for (const QColor& color : LiveAnnotation::palette()) {
        swatches_ << new ColorSwatch(color, [this, color] { pickColor(color); }, glass());
        add(swatches_.back());
    }
    add(new Separator(glass()));
    act(sizeButton_ = button("lineweight", "Line thickness"), [this] { cycleSize(); });
    act(fadeButton_ = button("timer", "Fade out after a few seconds"), [this] { toggleFade(); });
    act(passButton_ = button("cursorarrow.click", "Click through to the apps below"), [this] { togglePass(); });
    add(new Separator(glass()));
    act(button("arrow.uturn.backward", "Undo"), [this] {
        if (owner_) owner_->undo();
    });
    act(button("trash", "Clear all"), [this] {
        if (owner_) owner_->clear();
    });
    act(downloadButton_ = button("arrow.down.circle", "Download the drawing"), [this] { showDownload(); });
    act(button("xmark", "Stop annotating"), [this] {
        if (owner_) owner_->stop();
    });

    // The width of 100 given to the base class is only a start; the bar takes the width its row
    // asks for, so adding a control widens it.
    row->activate();
    setFixedSize(row->sizeHint().width(), kHeight);
    refresh();
}

// The chooser is created without a parent, so nothing else here would delete it along with the
// bar.
AnnotationToolbar::~AnnotationToolbar() {
    if (chooser_) chooser_->deleteLater();
}

// The temporary bar dies on return. Its glass has to be taken out first, and the size is read
// while the bar still exists.
std::unique_ptr<GlassView> AnnotationToolbar::snapshotView(LiveAnnotation* owner) {
    AnnotationToolbar bar(owner);
    std::unique_ptr<GlassView> view(bar.takeGlass());
    view->setGeometry(0, 0, bar.width(), bar.height());
    return view;
}

DownloadChooser* AnnotationToolbar::chooser() const { return chooser_; }

// While clicks pass through, no tool button is lit, even though the session keeps its tool. The
// size button is lit for every thickness other than 1.
void AnnotationToolbar::refresh() {
    if (!owner_) return;
    const bool passing = owner_->passThrough();
    for (const auto& [tool, button] : toolButtons_) button->setActive(!passing && owner_->tool() == tool);
    for (ColorSwatch* swatch : swatches_) swatch->setSelected(swatch->color() == owner_->color());
    sizeButton_->setActive(owner_->thickness() != 1);
    fadeButton_->setActive(owner_->fades());
    passButton_->setActive(passing);
}

// Choosing a tool also ends click-through; otherwise the pointer could not draw with it and
// refresh() would leave its button unlit.
void AnnotationToolbar::pickTool(AnnotationTool tool) {
    if (!owner_) return;
    owner_->setTool(tool);
    owner_->setPassThrough(false);
    owner_->refreshToolbar();
}

void AnnotationToolbar::pickColor(const QColor& color) {
    if (!owner_) return;
    owner_->setColor(color);
    owner_->refreshToolbar();
}

void AnnotationToolbar::cycleSize() {
    if (owner_) owner_->cycleThickness();
}

void AnnotationToolbar::toggleFade() {
    if (!owner_) return;
    owner_->setFades(!owner_->fades());
    owner_->refreshToolbar();
}

void AnnotationToolbar::togglePass() {
    if (!owner_) return;
    owner_->setPassThrough(!owner_->passThrough());
    owner_->refreshToolbar();
}

void AnnotationToolbar::showDownload() {
    if (std::exchange(pressClosedChooser_, false)) return;  // that press was the toggle's "close"
    if (chooser_ && chooser_->isVisible()) {
        closeChooser();
        return;
    }
    if (!owner_) return;
    // A closed chooser may still exist. Each opening builds a new one, so the old one is released
    // before the pointer to it is overwritten.
    if (chooser_) chooser_->deleteLater();
    // The callback holds a weak pointer of its own, so a choice made after the session has gone
    // does nothing.
    QPointer<LiveAnnotation> owner = owner_;
    chooser_ = new DownloadChooser([owner](DownloadBackground background) {
        if (owner) owner->download(background);
    });
    // Centred over the download button, 8 pt above the bar.
    const QRectF button(downloadButton_->mapToGlobal(QPointF(0, 0)), QSizeF(downloadButton_->size()));
    const QSize size = chooser_->size();
    // With the button centred at x 500, the bar at y 700 and a chooser of 200 by 120, it lands at
    // x 400, y 572.
    chooser_->move(int(std::lround(button.center().x() - size.width() / 2.0)), y() - 8 - size.height());
    chooser_->present(true);
    chooser_->activateWindow();
}

void AnnotationToolbar::closeChooser() {
    if (chooser_) chooser_->closePanel();
}

// Runs on every press on a control or the background. The chooser's visibility must be noted
// before closing it, or showDownload() would take the same click as a request to open it again.
void AnnotationToolbar::takeKeys() {
    // Each press decides afresh whether it closed the chooser.
    pressClosedChooser_ = chooser_ && chooser_->isVisible();
    closeChooser();
    if (!isActiveWindow()) activateWindow();
}

bool AnnotationToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) takeKeys();
    // The press is only observed; the control still receives it unless the base class filters it
    // out.
    return FloatingPanel::eventFilter(watched, event);
}

void AnnotationToolbar::keyPressEvent(QKeyEvent* event) {
    if (LiveAnnotation::isStopKey(*event)) {
        if (owner_) owner_->stop();
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

void AnnotationToolbar::mousePressEvent(QMouseEvent* event) {
    takeKeys();
    // There may be no window manager to move it: the bar follows the drag itself.
    if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - pos();
}

// The offset keeps the grabbed point under the pointer: a press at (510, 720) on a bar at (400,
// 700) stores (110, 20), and moving to (530, 725) puts the bar at (420, 705).
void AnnotationToolbar::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *dragOffset_);
}

void AnnotationToolbar::mouseReleaseEvent(QMouseEvent*) { dragOffset_.reset(); }

// The chooser is a separate window and would otherwise stay on screen without its bar.
void AnnotationToolbar::hideEvent(QHideEvent* event) {
    closeChooser();
    FloatingPanel::hideEvent(event);
}

}  // namespace pelmar
