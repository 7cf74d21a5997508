/*
 * Builds the bar that stands beside a scrolling capture and turns its buttons into callbacks for
 * its owner. The constructor lays out the label and buttons, finds the screen that holds the
 * selection and moves the bar to the spot placement() computes. After that the owner drives it:
 * update() and becomeAutomatic() rewrite the same label, so whichever ran last decides the text.
 * Finish, Cancel, Auto-scroll and Escape change nothing here; they just call onDone, onCancel or
 * onAllow when one is set.
 */
#include "shell/ScrollHUD.h"

#include "design/IconButton.h"
#include "design/PanelWindow.h"
#include "design/core/Theme.h"
#include "platform/Screens.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

constexpr double kGap = 12;   // between the selection and the bar
constexpr double kInset = 8;  // from the work area's edges

// A one-line label that cuts its text at the tail when the bar is too narrow.
class TailLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // QLabel clips long text instead of eliding it, so the text is drawn here; text() still
    // returns the full string.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

}  // namespace

// Tries below the selection, then above it, then the bottom of the work area. In a work area from
// 0 to 1080, a selection from 300 to 700 puts the bar at 300 - 48 - 12 = 240. One from 40 to 440
// would give -20, so the bar goes to 452.
QPointF ScrollHUD::placement(const QRectF& rect, const QRectF& visible) {
    const double w = kSize.width(), h = kSize.height();
    // Screen space: y grows upwards, so `top()` of a QRectF is its lower edge.
    const double rectBottom = rect.y(), rectTop = rect.y() + rect.height();
    const double vBottom = visible.y(), vTop = visible.y() + visible.height();
    double y = rectBottom - h - kGap;
    if (y < vBottom + 4) y = rectTop + kGap;
    // Neither side has room, as with a selection of full height, so the bar overlaps the selection
    // just inside the bottom edge.
    if (y + h > vTop) y = vBottom + kInset;
    // Centred on the selection, then held inside the work area. The right limit is applied last,
    // so it wins when the area is too narrow for both.
    const double x = std::min(visible.x() + visible.width() - w - kInset,
                              std::max(rect.center().x() - w / 2, visible.x() + kInset));
    return {x, y};
}

ScrollHUD::ScrollHUD(const QRectF& avoiding, bool automatic)
    : FloatingPanel(kSize, 14, GlassMaterial::underWindowBackground) {
    // Above the page being captured and every ordinary window.
    setLevel(WindowLevel::overlay);

    label_ = new TailLabel(automatic ? tr("Scrolling for you…") : tr("Scroll the page yourself, then press ✓"));
    label_->setFont(Theme::Font::body.font());
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Theme::Ink::secondary());
    label_->setPalette(palette);
    // Together with the Ignored policy this lets the layout make the label narrower than its text;
    // otherwise the text would push on the buttons and never be elided.
    label_->setMinimumWidth(0);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_->setTextFormat(Qt::PlainText);

    allow_ = new QPushButton(tr("Auto-scroll…"));
    allow_->setFocusPolicy(Qt::NoFocus);
    QFont small = allow_->font();
    small.setPointSizeF(11);
    allow_->setFont(small);
    allow_->setCursor(Qt::PointingHandCursor);
    // A small rounded bezel that sits on the dark glass.
    allow_->setStyleSheet(
        "QPushButton { color: rgba(255,255,255,0.92); background: rgba(255,255,255,0.12);"
        " border: 1px solid rgba(255,255,255,0.22); border-radius: 6px; padding: 3px 9px; }"
        "QPushButton:hover { background: rgba(255,255,255,0.2); }"
        "QPushButton:pressed { background: rgba(255,255,255,0.28); }");
    allow_->setVisible(!automatic);

    finish_ = new IconButton("checkmark", tr("Finish and keep"), "", 14, QSize(32, 32));
    finish_->setFixedSize(32, 32);
    finish_->setActive(true);
    cancel_ = new IconButton("xmark", tr("Cancel"), "", 14, QSize(32, 32));
    cancel_->setFixedSize(32, 32);

    auto* row = new QHBoxLayout(glass());
    row->setContentsMargins(16, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    row->addWidget(allow_, 0, Qt::AlignVCenter);
    row->addWidget(finish_, 0, Qt::AlignVCenter);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);

    // The callbacks are read at the click, so the owner may set them after construction.
    connect(finish_, &QAbstractButton::clicked, this, [this] { if (onDone) onDone(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { if (onCancel) onCancel(); });
    connect(allow_, &QAbstractButton::clicked, this, [this] { if (onAllow) onAllow(); });

    // The screen that holds the selection's centre, else the primary one.
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (!screens.empty()) {
        // The first screen is the reference for converting to screen space and back; both
        // directions must use the same one.
        const QRectF primary(screens.front().geometry);
        const ScreenInfo* home = &screens.front();
        for (const ScreenInfo& s : screens)
            if (Screens::toScreenSpace(QRectF(s.geometry), primary).contains(avoiding.center())) {
                home = &s;
                break;
            }
        const QRectF visible = Screens::toScreenSpace(QRectF(home->availableGeometry), primary);
        const QPointF origin = placement(avoiding, visible);
        const QRectF frame = Screens::fromScreenSpace(QRectF(origin, QSizeF(kSize)), primary);
        setGeometry(frame.toRect());
    }
}

// The height is cut to whole units: 3 frames and 1234.9 read "3 screens · 1234 px".
void ScrollHUD::update(qint64 count, double points) {
    label_->setText(QString::number(count) + tr(" screens · ") +
                    QString::number(static_cast<qint64>(points)) + tr(" px"));
}

void ScrollHUD::becomeAutomatic() {
    allow_->hide();
    label_->setText(tr("Scrolling for you…"));
}

void ScrollHUD::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onCancel) onCancel();
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

}  // namespace pelmar
