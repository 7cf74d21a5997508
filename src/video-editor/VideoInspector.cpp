/*
 * Lays out the tab buttons and swaps the pane beneath them. A click goes only to the model; its
 * tabChanged signal comes back to showTab(), which lights the button, builds a fresh pane and
 * gives it to the scroll area. For a cross-fade, showTab() first copies the viewport into
 * leavingPicture_, as the old pane is about to be deleted. fade_ then raises the new pane's
 * opacity while the picture's falls, and its finish clears the effect and the picture away.
 */
#include "video-editor/VideoInspector.h"

#include "design/Accessibility.h"
#include "design/Icons.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace pelmar {

namespace {

QString tabSymbol(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::background: return QStringLiteral("rectangle.inset.filled");
    case InspectorTab::camera: return QStringLiteral("video");
    case InspectorTab::audio: return QStringLiteral("waveform");
    case InspectorTab::cursor: return QStringLiteral("cursorarrow");
    case InspectorTab::marks: return QStringLiteral("arrow.up.right");
    case InspectorTab::zoom: return QStringLiteral("plus.magnifyingglass");
    }
    return {};
}

// The old pane's picture, fading out over the new one; clicks go through.
class LeavingPane final : public QWidget {
public:
    // Keeps references, not copies: each fade puts a new picture in the same pixmap, and this
    // widget draws what is there. Both must outlive its last paint.
    LeavingPane(const QPixmap& picture, const QVariantAnimation& fade, QWidget* parent)
        : QWidget(parent), picture_(picture), fade_(fade) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Ease-out makes most of the change early: halfway through the 200 ms the value is 1 - 0.5
        // * 0.5 * 0.5 = 0.875, which leaves the old picture at 0.125.
        painter.setOpacity(1 - fade_.currentValue().toReal());
        painter.drawPixmap(0, 0, picture_);
    }

private:
    const QPixmap& picture_;
    const QVariantAnimation& fade_;
};

}  // namespace

InspectorTabButton::InspectorTabButton(InspectorTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setText(rawValue(tab));
    setAccessibleName(rawValue(tab));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(46);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(10);
}

void InspectorTabButton::setSelected(bool selected) {
    // showTab() calls this on every button, so the early return limits the repaint to those whose
    // state changes.
    if (selected_ == selected) return;
    selected_ = selected;
    Accessibility::setSelected(this, selected);
    update();
}

void InspectorTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        painter.setPen(QPen(Palette::hairlineStrong(), 1));
        painter.setBrush(QColor(255, 255, 255, 20));
        // Half a pixel in, the 1-wide pen covers whole pixels instead of straddling two and
        // blurring.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }
    const QColor ink = selected_ ? Palette::ink() : Palette::muted();
    const QFont font = Typeface::sans(11, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const qreal total = 12 + 3 + metrics.height();
    const qreal top = (height() - total) / 2;
    Icons::render(painter, QRectF((width() - 12) / 2.0, top, 12, 12), tabSymbol(tab_), ink);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(0, top + 15, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     metrics.elidedText(text(), Qt::ElideRight, width()));
}

VideoInspector::VideoInspector(VideoEditorModel& model, MusicChooser chooser, QWidget* parent)
    : QWidget(parent), model_(model), chooser_(std::move(chooser)) {
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(18);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    for (int i = 0; i < int(kAllInspectorTabs.size()); ++i) {
        auto* button = new InspectorTabButton(kAllInspectorTabs[std::size_t(i)]);
        connect(button, &QAbstractButton::clicked, this, [this, tab = button->tab()] { model_.setTab(tab); });
        tabs_.append(button);
        grid->addWidget(button, i / 3, i % 3);
    }
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    // The buttons were made without a parent; adding the grid to this widget's layout makes them
    // its children.
    column->addLayout(grid);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // A slim handle on the dark column, as the settings window draws its own.
    scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 3px; min-height: 30px; "
        "margin: 0 1px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(255,255,255,100); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    column->addWidget(scroll_, 1);

    fade_ = new QVariantAnimation(this);
    fade_->setDuration(fadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    // A child of the viewport rather than of the pane, so it survives the pane's deletion and
    // stays put while the new one scrolls.
    leaving_ = new LeavingPane(leavingPicture_, *fade_, scroll_->viewport());
    leaving_->hide();
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // A pane put in without a cross-fade carries no effect, hence the cast's test.
        if (pane_)
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(pane_->graphicsEffect()))
                effect->setOpacity(value.toReal());
        leaving_->update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        // Setting null deletes the effect, so the settled pane paints directly again.
        if (pane_) pane_->setGraphicsEffect(nullptr);
        leaving_->hide();
        leavingPicture_ = QPixmap();
    });
    connect(&model_, &VideoEditorModel::tabChanged, this, &VideoInspector::showTab);
    // No signal has come yet, so the first pane is put in by hand.
    showTab();
}

qreal VideoInspector::fadeProgress() const {
    return fade_->state() == QAbstractAnimation::Running ? fade_->currentValue().toReal() : 1.0;
}

bool VideoInspector::isFading() const { return fade_->state() == QAbstractAnimation::Running; }

void VideoInspector::showTab() {
    const InspectorTab tab = model_.tab();
    for (InspectorTabButton* button : tabs_) button->setSelected(button->tab() == tab);
    if (shown_ == tab) return;
    // A fade needs an old pane to start from and a visible inspector; otherwise the panes are
    // swapped at once.
    const bool crossFade = shown_.has_value() && pane_ && isVisible();
    shown_ = tab;
    if (crossFade) {
        fade_->stop();
        // stop() in mid-fade does not emit finished, so the effect is removed here too; otherwise
        // the picture would catch the pane half transparent.
        pane_->setGraphicsEffect(nullptr);
        // Must come before setWidget(), which deletes the old pane. grab() includes child widgets,
        // so leaving_, if still shown from a fade cut short, is in the new picture as well.
        leavingPicture_ = scroll_->viewport()->grab();
        leaving_->setGeometry(scroll_->viewport()->rect());
    }

    const std::function<void()> endEdit = [this] { model_.endEdit(); };
    QWidget* pane = nullptr;
    // Each tab needs a case, as pane is used below without a null test.
    switch (tab) {
    case InspectorTab::background: pane = new BackgroundPane(model_, endEdit); break;
    case InspectorTab::camera: pane = new CameraPane(model_, endEdit); break;
    case InspectorTab::audio: pane = new AudioPane(model_, endEdit, chooser_); break;
    case InspectorTab::cursor: pane = new CursorPane(model_, endEdit); break;
    case InspectorTab::marks: pane = new MarksPane(model_, endEdit); break;
    case InspectorTab::zoom: pane = new ZoomPane(model_, endEdit); break;
    }
    pane->setObjectName(rawValue(tab) + QStringLiteral("Pane"));
    // The scroll area owns the pane now; the old one goes with it.
    scroll_->setWidget(pane);
    // Has to follow setWidget(), which turns background filling on; set earlier, it would be
    // overwritten.
    pane->setAutoFillBackground(false);
    pane_ = pane;
    if (!crossFade) return;
    auto* effect = new QGraphicsOpacityEffect(pane);
    effect->setOpacity(0);
    pane->setGraphicsEffect(effect);
    leaving_->show();
    // The new pane joined the viewport after leaving_ and so lies above it; the old picture has to
    // go back on top.
    leaving_->raise();
    fade_->start();
}

}  // namespace pelmar
