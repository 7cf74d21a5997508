/*
 * Sizes a top-level window around one GlassView and animates its opacity and geometry.
 * presentTarget_ holds the resting frame while a present runs, since geometry() then gives an
 * in-between frame. Animations go through runAnimation, which keeps a single current one. Qt emits
 * finished when an animation reaches its end, not when stop() cuts it short, so code that
 * interrupts a present settles the frame and presentTarget_ itself.
 */
#include "design/FloatingPanel.h"

#include "design/core/Motion.h"
#include "platform/Screens.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace pelmar {

namespace {

// The first listed screen is the reference for flipping y; with no screens the reference is an
// empty rectangle.
QRectF primaryGeometry() {
    const auto screens = Screens::shared().all();
    return screens.empty() ? QRectF() : QRectF(screens.front().geometry);
}

}  // namespace

FloatingPanel::FloatingPanel(QSize size, qreal radius, GlassMaterial material)
    : QWidget(nullptr), glass_(new GlassView(radius, material, this)) {
    PanelWindow::setUp(this, WindowLevel::floating);
    PanelWindow::setCornerRadius(this, radius);
    resize(size);
    glass_->setGeometry(rect());
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // After takeGlass() the pointer is null, and a glass view moved to another parent is no longer
    // this panel's to size.
    if (glass_ && glass_->parentWidget() == this)
        glass_->setGeometry(rect());
}

GlassView* FloatingPanel::takeGlass() {
    GlassView* glass = glass_;
    // Without a parent the view is no longer deleted along with the panel, so the caller takes
    // over its lifetime.
    glass->setParent(nullptr);
    glass_ = nullptr;
    return glass;
}

QRectF FloatingPanel::presentStartFrame(const QRectF& t) {
    // A target of (0, 0, 100, 100) gives (3, -3, 94, 94): centred in x, and 6 lower in y-up space.
    return QRectF(t.x() + 0.03 * t.width(), t.y() - 6 + 0.03 * t.height(), 0.94 * t.width(),
                  0.94 * t.height());
}

QRectF FloatingPanel::toScreenSpace(const QRectF& qt) {
    return Screens::toScreenSpace(qt, primaryGeometry());
}

QRectF FloatingPanel::fromScreenSpace(const QRectF& screenSpace) {
    return Screens::fromScreenSpace(screenSpace, primaryGeometry());
}

void FloatingPanel::runAnimation(QAbstractAnimation* animation) {
    if (animation_) {
        animation_->stop();
        animation_->deleteLater();
    }
    animation_ = animation;
    // DeleteWhenStopped frees the animation, and the QPointer then turns null by itself.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FloatingPanel::present(bool animated) {
    if (!animated) {
        PanelWindow::orderFront(this);
        return;
    }
    // A present that is still growing has not reached its frame yet.
    const QRect target = presentTarget_.value_or(geometry());
    if (animation_)
        animation_->stop();
    // The fade below has no start value, so it begins at the opacity set here.
    setWindowOpacity(0);
    const QRect start = fromScreenSpace(presentStartFrame(toScreenSpace(target))).toRect();
    setGeometry(start);
    PanelWindow::orderFront(this);

    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", group);
    fade->setDuration(presentMs);
    fade->setEndValue(1.0);
    fade->setEasingCurve(Motion::easeOut());
    auto* grow = new QPropertyAnimation(this, "geometry", group);
    grow->setDuration(presentMs);
    grow->setStartValue(start);
    grow->setEndValue(target);
    grow->setEasingCurve(Motion::easeOut());
    presentTarget_ = target;
    connect(group, &QAbstractAnimation::finished, this, [this] { presentTarget_.reset(); });
    runAnimation(group);
}

void FloatingPanel::shift(QPoint offset) {
    // Read before the reset below, which would make restingFrame() return the half-grown geometry.
    const QRect to = restingFrame().translated(offset);
    if (presentTarget_) {
        if (animation_)
            animation_->stop();
        presentTarget_.reset();
        setWindowOpacity(1);
    }
    setGeometry(to);
}

void FloatingPanel::dismiss() {
    // Cut short, a present leaves the panel shrunken; put it back on its own
    // frame so the next present starts from there.
    if (presentTarget_) {
        if (animation_)
            animation_->stop();
        setGeometry(*presentTarget_);
        presentTarget_.reset();
    }
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(dismissMs);
    fade->setEndValue(0.0);
    fade->setEasingCurve(Motion::standardCurve());
    // The animation belongs to the panel, so a panel that is gone gets no call.
    connect(fade, &QAbstractAnimation::finished, this, [this] { hide(); });
    runAnimation(fade);
}

}  // namespace pelmar
