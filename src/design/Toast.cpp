/*
 * Puts a short notice on the screen, one current toast at a time, and removes it after a delay or
 * a click. show() dismisses the current toast, builds and measures a new one, places it, animates
 * it in and starts its timer. The timer, a click and a replacing toast all lead to dismissNow(),
 * which animates the toast out and then deletes it. currentToast() holds the shared record of
 * which toast is current, and ToastText measures and draws the text that decides the width.
 */
#include "design/Toast.h"

#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/SymbolView.h"
#include "design/core/Typeface.h"
#include "platform/Screens.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWindow>
#include <cmath>

namespace pelmar {

namespace {

// A QPointer turns null by itself if the toast is destroyed in some other way, so current() does
// not return a dangling pointer.
QPointer<Toast>& currentToast() {
    static QPointer<Toast> toast;
    return toast;
}

std::function<bool()>& liveAnnotationQuery() {
    static std::function<bool()> query;
    return query;
}

QFont messageFont() { return Typeface::sans(13, QFont::DemiBold); }
QFont detailFont() { return Typeface::sans(13, QFont::Normal); }

// The two leading spaces are the gap between message and detail. Measuring, painting and text()
// all go through here, so they agree on it.
QString detailRun(const QString& detail) {
    return detail.isEmpty() ? QString() : QStringLiteral("  ") + detail;
}

// The main screen's work area in Qt coordinates: the screen of the focused
// window, else the first screen.
std::optional<QRect> mainVisibleFrame() {
    const auto screens = Screens::shared().all();
    if (screens.empty())
        return std::nullopt;
    // If the focused window's screen is not in the list, the first screen is used, just as when no
    // window has focus.
    if (QWindow* focus = QGuiApplication::focusWindow())
        for (const auto& info : screens)
            if (info.screen && info.screen == focus->screen())
                return info.availableGeometry;
    return screens.front().availableGeometry;
}

}  // namespace

// The message in semibold ink and the detail in regular muted grey, on one
// line, cut off at the tail with an ellipsis when it does not fit.
class ToastText : public QWidget {
public:
    explicit ToastText(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        // Ignored lets the layout make the line narrower than its text, which is then elided
        // instead of widening the toast.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(std::ceil(QFontMetricsF(messageFont()).height()));
    }

    void setText(const QString& message, const QString& detail) {
        message_ = message;
        detail_ = detailRun(detail);
        update();
    }

    static qreal measure(const QString& message, const QString& detail) {
        return QFontMetricsF(messageFont()).horizontalAdvance(message) +
               QFontMetricsF(detailFont()).horizontalAdvance(detailRun(detail));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QFontMetricsF mm(messageFont()), dm(detailFont());
        const qreal baseline = (height() - mm.height()) / 2 + mm.ascent();
        const qreal available = width();
        const qreal messageWidth = mm.horizontalAdvance(message_);
        painter.setFont(messageFont());
        painter.setPen(Palette::ink());
        // A message that alone overflows the line is elided and the detail is left out, since no
        // room remains for it.
        if (messageWidth > available) {
            painter.drawText(QPointF(0, baseline), mm.elidedText(message_, Qt::ElideRight, available));
            return;
        }
        painter.drawText(QPointF(0, baseline), message_);
        if (detail_.isEmpty())
            return;
        painter.setFont(detailFont());
        painter.setPen(Palette::muted());
        // The detail starts where the message ends and gets only the remaining width: with 335
        // available and a message of 200, it is elided at 135.
        painter.drawText(QPointF(messageWidth, baseline),
                         dm.elidedText(detail_, Qt::ElideRight, available - messageWidth));
    }

private:
    QString message_, detail_;
};

Toast::Toast()
    : FloatingPanel(QSize(120, height), 16, GlassMaterial::hudWindow),
      icon_(new SymbolView(glass())), messageLabel_(new ToastText(glass())) {
    setLevel(WindowLevel::status);
    glass()->setBorderColor(Palette::hairlineStrong());

    icon_->setColor(Palette::green());
    icon_->setWeight(Icons::Weight::bold);
    icon_->setFixedSize(15, 15);
    auto* row = new QHBoxLayout(glass());
    row->setContentsMargins(10, 0, 13, 0);
    row->setSpacing(7);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(messageLabel_, 1, Qt::AlignVCenter);

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Toast::dismissNow);
}

Toast* Toast::current() { return currentToast(); }

void Toast::setLiveAnnotationQuery(std::function<bool()> query) {
    liveAnnotationQuery() = std::move(query);
}

int Toast::widthFor(const QString& message, const QString& detail) {
    const qreal text = ToastText::measure(message, detail);
    // Adds the row's left margin 10, icon 15, spacing 7 and right margin 13, plus 2 to spare. Text
    // 100.2 wide gives 101 + 47 = 148; the result stops at 380, beyond which ToastText elides.
    // Keep the numbers in step with the constructor.
    return std::min(int(std::ceil(text)) + 10 + 15 + 7 + 13 + 2, 380);
}

QRectF Toast::targetFrame(const QRectF& v, int width) {
    // Stands 16 in from the right edge: with v.right() at 1440 and a width of 148, x is 1276.
    return QRectF(v.right() - width - 16, v.top() + 16, width, height);
}

QString Toast::text() const { return message_ + detailRun(detail_); }

int Toast::configure(const QString& message, const QString& detail, const QString& symbol) {
    message_ = message;
    detail_ = detail;
    icon_->setSymbol(symbol);
    icon_->setAccessibleName(message);
    messageLabel_->setText(message, detail);
    return widthFor(message, detail);
}

void Toast::show(const QString& message, const QString& detail, const QString& symbol,
                 double duration) {
    // Done before the screen check, so the old toast leaves even if no new one can be shown. It
    // clears the shared pointer, which the new toast then takes.
    if (Toast* old = currentToast())
        old->dismissNow();
    const std::optional<QRect> visible = mainVisibleFrame();
    if (!visible)
        return;  // no screen to stand on

    auto* toast = new Toast();
    currentToast() = toast;
    const int w = toast->configure(message, detail, symbol);
    // Asked anew for each toast, and skipped while no query has been set, since calling an empty
    // std::function throws.
    if (const auto& query = liveAnnotationQuery(); query && query())
        toast->setLevel(WindowLevel::overlayToolbar);

    // The frame helpers work in screen space, so the work area is converted on the way in and each
    // result converted back for Qt.
    const QRectF target = fromScreenSpace(targetFrame(toScreenSpace(QRectF(*visible)), w));
    const QRectF start = fromScreenSpace(enterFrame(toScreenSpace(target)));
    toast->setGeometry(start.toRect());
    // The start position and zero opacity are set before the panel is ordered front, so it does
    // not flash at full strength before the animation.
    toast->setWindowOpacity(0);
    PanelWindow::orderFront(toast);

    auto* group = new QParallelAnimationGroup(toast);
    const QEasingCurve curve = Motion::bezier(0.2, 1.0, 0.3, 1.0);
    auto* fade = new QPropertyAnimation(toast, "windowOpacity", group);
    fade->setDuration(enterMs);
    fade->setEndValue(1.0);
    fade->setEasingCurve(curve);
    auto* slide = new QPropertyAnimation(toast, "geometry", group);
    slide->setDuration(enterMs);
    slide->setStartValue(start.toRect());
    slide->setEndValue(target.toRect());
    slide->setEasingCurve(curve);
    toast->runAnimation(group);

    // The delay counts from here and so includes the entrance: 2.5 becomes 2500 ms. A negative
    // duration becomes 0, and the toast leaves as soon as the event loop runs the timer.
    toast->timer_.start(std::max(0, int(std::lround(duration * 1000))));
}

void Toast::dismissNow() {
    timer_.stop();
    // A toast already on its way out can still be clicked after a newer one has taken its place;
    // the check keeps that newer one registered.
    if (currentToast() == this)
        currentToast() = nullptr;
    leaving_ = true;

    auto* group = new QParallelAnimationGroup(this);
    // Neither animation is given a start value, so each sets out from the opacity and geometry the
    // toast has when it starts, even part way through its entrance.
    auto* fade = new QPropertyAnimation(this, "windowOpacity", group);
    fade->setDuration(leaveMs);
    fade->setEndValue(0.0);
    fade->setEasingCurve(Motion::standardCurve());
    auto* slide = new QPropertyAnimation(this, "geometry", group);
    slide->setDuration(leaveMs);
    slide->setEndValue(fromScreenSpace(leaveFrame(toScreenSpace(QRectF(geometry())))).toRect());
    slide->setEasingCurve(Motion::standardCurve());
    // Gone once out: nothing else holds a toast that is no longer current.
    connect(group, &QAbstractAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
    runAnimation(group);
}

void Toast::mousePressEvent(QMouseEvent*) { dismissNow(); }

std::unique_ptr<GlassView> Toast::snapshotView(const QString& message, const QString& detail,
                                               const QString& symbol) {
    // This toast is never shown and dies on return, so its glass is taken out first and ownership
    // passes to the caller.
    Toast toast;
    const int w = toast.configure(message, detail, symbol);
    std::unique_ptr<GlassView> glass(toast.takeGlass());
    glass->setGeometry(0, 0, w, height);
    if (glass->layout())
        glass->layout()->activate();
    return glass;
}

}  // namespace pelmar
