/*
 * Runs the full-screen countdown and answers through a future whether it ran out or was cancelled.
 * `run` builds the panel, hands it a `finish_` callback that holds the promise, and starts a
 * ticker; each tick advances `steps_` and either shows the next number in the view or ends the
 * count. A click, Escape, a cancelled future and a newer countdown end in `complete`, which works
 * once, since it empties `finish_` first. One static pointer remembers the countdown on screen, so
 * at most one is running at a time.
 */
#include "recorder/RecordCountdown.h"

#include "recorder/ScreenBackdrop.h"

#include "design/GlassView.h"
#include "design/Keycap.h"
#include "design/PLabel.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "recorder/ScreenBackdrop.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QVariantAnimation>

namespace pelmar {

namespace {

// Empty until `setTicker` fills it; `run` takes an empty function as the sign to use
// `secondTimer`.
RecordCountdown::Ticker& installedTicker() {
    static RecordCountdown::Ticker ticker;
    return ticker;
}

// The guarded pointer turns null by itself when the panel is deleted, so no destructor has to
// clear it.
QPointer<RecordCountdown>& shown() {
    static QPointer<RecordCountdown> panel;
    return panel;
}

// The timer is also the receiver of its own signal, so the caller stops the ticks by destroying
// the returned object. The precise type keeps the interval close to the 1000 ms that the ring
// takes to drain; Qt's default coarse timer may be off by 5%.
std::unique_ptr<QObject> secondTimer(std::function<void()> tick) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(1000);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
    timer->start();
    return timer;
}

// The whole screen: the dimming, the ring with its number, the corner label
// and the hint. Any click cancels.
class CountdownView final : public QWidget {
public:
    CountdownView(QImage backdrop, std::function<void()> cancel)
        : backdrop_(std::move(backdrop)), cancel_(std::move(cancel)) {
        // Without a backdrop image the live screen has to show through the dimming, so the view
        // needs a translucent background; with one, `paintEvent` covers the view with the picture.
        setAttribute(Qt::WA_TranslucentBackground, backdrop_.isNull());
        setCursor(Qt::ArrowCursor);
        label_ = new PLabel(QStringLiteral("Not captured in the recording"), PLabel::Style::section, this);
        // Presses on the label and on the hint below pass through to the view, so a click there
        // cancels as well.
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);

        auto* hintContent = new QWidget;
        auto* hintRow = new QHBoxLayout(hintContent);
        hintRow->setContentsMargins(14, 7, 14, 7);
        hintRow->setSpacing(8);
        hintRow->addWidget(new Keycap(QStringLiteral("esc"), 20, hintContent), 0, Qt::AlignVCenter);
        auto* hintText = new QLabel(QStringLiteral("or click to cancel"), hintContent);
        hintText->setFont(Typeface::sans(12, QFont::DemiBold));
        QPalette pal = hintText->palette();
        pal.setColor(QPalette::WindowText, Palette::ink2());
        hintText->setPalette(pal);
        hintRow->addWidget(hintText, 0, Qt::AlignVCenter);
        hint_ = new GlassSurface(18, GlassMaterial::underWindowBackground, hintContent, this);
        hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
        for (QWidget* w : hint_->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);

        progress_ = new QVariantAnimation(this);
        progress_->setDuration(1000);
        progress_->setStartValue(1.0);
        progress_->setEndValue(0.0);
        // Only the square of the ring is repainted at each step, not the whole screen; the number
        // is drawn inside it too.
        connect(progress_, &QVariantAnimation::valueChanged, this, [this](const QVariant&) { update(ringRect()); });
        pop_ = new QVariantAnimation(this);
        pop_->setDuration(500);
        pop_->setStartValue(0.0);
        pop_->setEndValue(1.0);
        pop_->setEasingCurve(Motion::bezier(0.2, 0.9, 0.3, 1.0));
        connect(pop_, &QVariantAnimation::valueChanged, this, [this](const QVariant&) { update(ringRect()); });
    }

    void show(int number) {
        number_ = number;
        setAccessibleName(QStringLiteral("Recording starts in %1. Click to cancel.").arg(number));
        // Each number starts its own ring and pop-in.
        progress_->stop();
        pop_->stop();
        progress_->start();
        pop_->start();
        update();
    }

    // Sets `still_`, which makes `paintEvent` use 1.0 for both values wherever the animations
    // stood. Nothing clears it, so numbers shown later stay still as well.
    void settle() {
        progress_->stop();
        pop_->stop();
        still_ = true;
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        label_->adjustSize();
        label_->move(20, 16);
        hint_->adjustSize();
        hint_->move((width() - hint_->width()) / 2, height() - 36 - hint_->height());
    }

    // The 220 px square around the centre: in a view of 1920 x 1080 it starts at (850, 430).
    QRect ringRect() const { return QRect(width() / 2 - 110, height() / 2 - 110, 220, 220); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Source mode replaces the pixels. With normal blending the transparent fill would change
        // nothing and the previous frame would stay underneath.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (!backdrop_.isNull()) p.drawImage(QRectF(rect()), backdrop_);
        else p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.fillRect(rect(), QColor(0, 0, 0, 158));

        const QRectF ring(ringRect());
        GlassView::paintGlass(p, ring, 110, GlassMaterial::underWindowBackground, QColor(255, 255, 255, 28));
        const qreal progress = still_ ? 1.0 : progress_->currentValue().toReal();
        const qreal popped = still_ ? 1.0 : pop_->currentValue().toReal();
        // Qt counts arcs in sixteenths of a degree and anticlockwise, hence the start at 90 * 16
        // and the minus sign. With half a second left the span is -2880, the half circle to the
        // right.
        if (progress > 0) {
            QPen pen(Palette::green(), 4);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // From the top, clockwise, for the part of the second left.
            p.drawArc(ring.adjusted(14, 14, -14, -14), 90 * 16, -int(std::round(progress * 360 * 16)));
        }
        QFont font = Typeface::sans(120, QFont::Black);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -4.8);
        p.save();
        p.translate(ring.center());
        // The number grows from 60% to full size while it fades in: at a `popped` of 0.5 it has a
        // scale of 0.8 and half the opacity. The origin was moved to the ring's centre first, so
        // it grows from there.
        const qreal scale = 0.6 + 0.4 * popped;
        p.scale(scale, scale);
        p.setOpacity(std::clamp(popped, 0.0, 1.0));
        p.setFont(font);
        p.setPen(Palette::ink());
        const QRectF box(-110, -110, 220, 220);
        p.drawText(box, Qt::AlignCenter, QString::number(number_));
        p.restore();
    }

    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (cancel_) cancel_();
    }

private:
    QImage backdrop_;
    std::function<void()> cancel_;
    PLabel* label_;
    GlassSurface* hint_;
    QVariantAnimation* progress_;
    QVariantAnimation* pop_;
    int number_ = 0;
    bool still_ = false;
};

}  // namespace

void RecordCountdown::setTicker(Ticker ticker) { installedTicker() = std::move(ticker); }

RecordCountdown* RecordCountdown::current() { return shown(); }

RecordCountdown::RecordCountdown(int seconds, const ScreenInfo& screen, QImage backdrop)
    : RecordPanel(new QWidget), steps_(seconds) {
    coversWholeScreen = true;
    setLevel(WindowLevel::overlay);
    setWindowTitle(QStringLiteral("Countdown"));
    takeKeyboard(this);
    // The content: a view filling the screen.
    auto* view = new CountdownView(std::move(backdrop), [self = QPointer<RecordCountdown>(this)] {
        if (self) self->complete(false);
    });
    view->setParent(content());
    auto* layout = new QHBoxLayout(content());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // `RecordPanel::keyPressEvent` calls this for Escape, so the key takes the same path as a
    // click.
    onCancel = [self = QPointer<RecordCountdown>(this)] {
        if (self) self->complete(false);
    };
    // A fixed size makes minimum and maximum equal, so `RecordPanel::fit` arrives at the screen's
    // size whatever the size hint says.
    content()->setFixedSize(screen.geometry.size());
    setGeometry(screen.geometry);
    view->show(steps_.remaining());
    PanelWindow::orderFront(this);
    activateWindow();
    grabKeys();
    QPointer<RecordCountdown> self(this);
    // Window activation is asynchronous and may come after the first attempt, so the keys are
    // asked for again. The check of `finish_` keeps a late attempt from taking back the keyboard
    // that `complete` released.
    for (int ms : {50, 150, 300})
        QTimer::singleShot(ms, this, [self] {
            if (self && self->finish_) self->grabKeys();
        });
}

RecordCountdown::~RecordCountdown() = default;

void RecordCountdown::grabKeys() {
    if (!isVisible() || QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    if (!isActiveWindow()) activateWindow();
    if (QWidget::keyboardGrabber() != this) grabKeyboard();
}

void RecordCountdown::settle() {
    if (auto* view = content()->findChild<CountdownView*>()) view->settle();
}

QFuture<bool> RecordCountdown::run(int seconds, const ScreenInfo& screen) {
    // `std::function` must be copyable and `QPromise` can only be moved, so the callback shares it
    // through a pointer.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();

    QImage backdrop = ScreenBackdrop::frozen(screen, Screens::shared().all());

    // The countdown before this one answers false to its own caller before the pointer moves on.
    if (shown()) shown()->complete(false);
    auto* panel = new RecordCountdown(seconds, screen, std::move(backdrop));
    shown() = panel;
    panel->finish_ = [promise](bool ok) {
        promise->addResult(ok);
        promise->finish();
    };
    // The watcher belongs to the panel and goes with it.
    auto* watcher = new QFutureWatcher<bool>(panel);
    connect(watcher, &QFutureWatcher<bool>::canceled, panel, [panel] { panel->complete(false); });
    watcher->setFuture(future);
    // A count that is over from the start answers here, before a ticker exists.
    if (const std::optional<bool> over = panel->steps_.result()) {  // nothing to count
        panel->complete(*over);
        return future;
    }
    QPointer<RecordCountdown> weak(panel);
    auto tick = [weak] {
        if (weak) weak->tick();
    };
    panel->ticker_ = installedTicker() ? installedTicker()(tick) : secondTimer(tick);
    return future;
}

// The result is looked at before the view, so a finished count closes the panel instead of showing
// another number.
void RecordCountdown::tick() {
    if (!steps_.tick()) return;
    if (steps_.result()) return complete(*steps_.result());
    if (auto* view = content()->findChild<CountdownView*>()) view->show(steps_.remaining());
}

// A filled `finish_` means the count is still running. It is moved out before anything else, so a
// second call, even from inside the callback, returns at once. The panel goes through
// `deleteLater` because the call may come from its own mouse or key handler. The answer is given
// last, when the keyboard is free and the panel hidden.
void RecordCountdown::complete(bool ok) {
    if (!finish_) return;  // already over
    std::function<void(bool)> finish = std::move(finish_);
    finish_ = nullptr;
    (void)steps_.cancel();
    ticker_.reset();
    if (QWidget::keyboardGrabber() == this) releaseKeyboard();
    hide();
    deleteLater();
    finish(ok);
}

}  // namespace pelmar
