/*
 * Shows the first-run steps one at a time by building each as a single child widget and deleting
 * the old one on a change. go() makes the change: it takes a picture of the old step, deletes that
 * step, has makeContent() and makeFooter() build the next one, and lays the picture on top to fade
 * out. The permission state belongs to the view, so it survives these changes, and its signals
 * rebuild just the footer. An event filter on the application, installed while the view is shown,
 * turns Return into a click on the step's default button.
 */
#include "settings/OnboardingView.h"

#include "design/GridGround.h"
#include "design/PButton.h"
#include "design/PLabel.h"
#include "design/Rise.h"
#include "design/StepBar.h"
#include "design/TransitionOverlay.h"
#include "design/WindowBrand.h"
#include "platform/GlobalShortcuts.h"
#include "settings/BackgroundDrag.h"
#include "settings/OnboardingPages.h"
#include "settings/PermissionState.h"
#include "settings/PermissionsPage.h"
#include "settings/ShortcutItem.h"
#include "settings/ShortcutRecording.h"
#include "shell/Settings.h"
#include "shell/Shortcuts.h"
#include "shell/StatusItem.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace pelmar {

using OnboardingSteps::Step;

// The change of step, drawn over the view for 0.2 s: the old step's picture
// fades out over the new step, which lies beneath, takes clicks at once and
// plays its own entrance.
class StepSwitch final : public TransitionOverlay {
public:
    StepSwitch(OnboardingView* view, QPixmap old)
        : TransitionOverlay(view, OnboardingView::switchDurationMs), old_(std::move(old)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The opacity falls as the progress rises: at progress 0.25 the old step is still drawn at
        // 0.75.
        painter.setOpacity(1 - progress());
        painter.drawPixmap(0, 0, old_);
    }

private:
    QPixmap old_;
};

namespace {

PButton* footerButton(const QString& title, PButtonStyle::Kind kind, QWidget* parent) {
    return new PButton(title, {kind}, parent);
}

}  // namespace

OnboardingView::OnboardingView(Step step, QWidget* parent)
    : QWidget(parent), step_(step), permissions_(new PermissionState(this)) {
    setFixedSize(fixedSize);
    // With this set Qt doesn't clear the background first, so paintEvent() has to cover the whole
    // area it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    BackgroundDrag::install(this);
    // Needs permissions_ to exist already, because makeFooter() reads it through grants().
    content_ = makeContent(step);
    // Continue on the permissions step follows the state.
    connect(permissions_, &PermissionState::screenChanged, this, &OnboardingView::refreshFooter);
    connect(permissions_, &PermissionState::askedScreenChanged, this, &OnboardingView::refreshFooter);
}

// A view deleted while shown gets no hideEvent() of its own: when the QWidget destructor hides it,
// this class's override is already gone. The filter is therefore taken off here.
OnboardingView::~OnboardingView() {
    if (filtering_)
        qApp->removeEventFilter(this);
}

OnboardingSteps::Grants OnboardingView::grants() const {
    return {permissions_->screen(), permissions_->askedScreen()};
}

bool OnboardingView::isSwitching() const { return switch_ != nullptr; }

// isVisibleTo() asks whether the button would show if content_ did, so the search also works in a
// view that was never shown. An empty title finds nothing.
QAbstractButton* OnboardingView::button(const QString& title) const {
    if (!content_ || title.isEmpty())
        return nullptr;
    for (QAbstractButton* b : content_->findChildren<QAbstractButton*>())
        if (b->text() == title && b->isVisibleTo(content_))
            return b;
    return nullptr;
}

void OnboardingView::go(Step step) {
    // Comes before the test for the same step, so even a call that changes nothing ends a
    // recording.
    ShortcutRecording::shared().stop();
    if (step == step_)
        return;
    // The old step as it looks now, for the cross-fade.
    QPixmap old = isVisible() ? grab() : QPixmap();
    // A fade still running is dropped first, so there is at most one overlay.
    delete switch_;
    switch_ = nullptr;
    // The old footer is a child of the content and goes with it, which also clears the footer_
    // pointer.
    delete content_;
    step_ = step;
    content_ = makeContent(step);
    // A child added to a parent that is already visible stays hidden until it is shown.
    content_->show();
    if (!old.isNull()) {
        // Made after the new content, because Qt stacks later siblings on top. The destroyed
        // handler clears switch_ when the overlay goes, which is what isSwitching() relies on. A
        // hidden view gave no picture and skips the fade.
        switch_ = new StepSwitch(this, std::move(old));
        connect(switch_, &QObject::destroyed, this, [this] { switch_ = nullptr; });
    }
    // Sent last, so a listener already finds the new step and its content in place.
    emit stepChanged(step);
}

QWidget* OnboardingView::makeContent(Step step) {
    auto* content = new QWidget(this);
    content->setGeometry(rect());
    switch (step) {
    case Step::welcome: OnboardingPages::welcome([this] { go(Step::tour); }, content); break;
    case Step::tour:
        OnboardingPages::tour(ShortcutRecording::glyphs(Shortcuts::recordScreen.name), content);
        break;
    case Step::permissions: {
        auto* page = new PermissionsPage(*permissions_, content);
        // The height is what the footer leaves: 78 above the page, then a gap of 16, the button
        // height and 28 below. Were a button 40 high, the page would get 560 - 78 - 28 - 40 - 16 =
        // 398.
        page->setGeometry(40, 78, PermissionsPage::width, height() - 78 - 28 - int(PButtonStyle{}.height()) - 16);
        Rise::apply(page, 0);
        break;
    }
    case Step::shortcuts: OnboardingPages::shortcuts(content); break;
    case Step::done: {
        QStringList capture = ShortcutRecording::glyphs(Shortcuts::captureRegion.name);
        // Without a shortcut for a region, the one for the whole screen is shown instead; if that
        // is unset too, the list stays empty.
        if (capture.isEmpty()) capture = ShortcutRecording::glyphs(Shortcuts::captureScreen.name);
        OnboardingPages::done({StatusItem::trayAvailable(), capture, ShortcutRecording::glyphs(Shortcuts::recordScreen.name)},
                              content);
        break;
    }
    }
    // Pages that cover the view.
    for (QWidget* page : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<PermissionsPage*>(page))
            page->setGeometry(content->rect());
    // The brand, step bar and footer are added after the loop above, which would otherwise stretch
    // each of them over the whole view.
    if (step != Step::welcome) {
        auto* brand = new WindowBrand(content);
        brand->setGeometry(QRect(QPoint(84, 14), brand->sizeHint()));
    }
    if (const std::optional<int> index = OnboardingSteps::stepBarIndex(step)) {
        auto* bar = new StepBar(OnboardingSteps::stepBarTitles(), *index, content);
        const QSize size = bar->sizeHint();
        // Placed from the right edge: a bar 200 wide starts at x = 800 - 28 - 200 = 572.
        bar->setGeometry(width() - 28 - size.width(), 22, size.width(), size.height());
    }
    if (OnboardingSteps::hasFooter(step))
        footer_ = makeFooter(step, content);
    return content;
}

QWidget* OnboardingView::makeFooter(Step step, QWidget* parent) {
    auto* footer = new QWidget(parent);
    const int height = int(PButtonStyle{}.height());
    footer->setGeometry(40, this->height() - 28 - height, width() - 80, height);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    if (const std::optional<Step> back = OnboardingSteps::back(step)) {
        PButton* button = footerButton(QStringLiteral("Back"), PButtonStyle::Kind::ghost, footer);
        // The target step is copied into the handler, since the local optional is gone by the time
        // of a click.
        connect(button, &QAbstractButton::clicked, this, [this, to = *back] { go(to); });
        row->addWidget(button);
    }
    row->addStretch(1);
    for (const QString& title : OnboardingSteps::extraButtons(step)) {
        const bool primary = title == OnboardingSteps::startCapturing;
        PButton* button =
            footerButton(title, primary ? PButtonStyle::Kind::primary : PButtonStyle::Kind::ghost, footer);
        // Two titles have handlers of their own; any other extra button, the primary one included,
        // closes the window.
        if (title == OnboardingSteps::useDefaults)
            connect(button, &QAbstractButton::clicked, this, &OnboardingView::useDefaultShortcuts);
        else if (title == OnboardingSteps::openSettings)
            connect(button, &QAbstractButton::clicked, this, &OnboardingView::openSettings);
        else
            connect(button, &QAbstractButton::clicked, this, &OnboardingView::closeWindow);
        row->addWidget(button);
    }
    switch (OnboardingSteps::continueFor(step, grants())) {
    case OnboardingSteps::Continue::none: break;
    case OnboardingSteps::Continue::disabled:
        row->addWidget(new DisabledPill(QStringLiteral("Continue"), footer));
        break;
    case OnboardingSteps::Continue::button: {
        PButton* button = footerButton(OnboardingSteps::continueTitle, PButtonStyle::Kind::primary, footer);
        connect(button, &QAbstractButton::clicked, this, [this] {
            // The next step is worked out at the click, from the grants of that moment. If there
            // is none, the click does nothing.
            if (const std::optional<Step> next = OnboardingSteps::next(step_, grants()))
                go(*next);
        });
        row->addWidget(button);
        break;
    }
    }
    return footer;
}

void OnboardingView::refreshFooter() {
    // The permission signals arrive on whatever step is open, but just this one has a footer that
    // depends on them.
    if (!content_ || !footer_ || step_ != Step::permissions)
        return;
    delete footer_;
    footer_ = makeFooter(step_, content_);
    footer_->show();
}

void OnboardingView::useDefaultShortcuts() {
    ShortcutRecording& recording = ShortcutRecording::shared();
    // Ended before the reset, so no recording is under way while the combinations change. The
    // revision is raised after it, so what redraws then reads the new ones.
    recording.stop();
    std::vector<GlobalShortcuts::Name> names;
    for (const ShortcutItem& item : ShortcutItem::all())
        names.push_back(item.name);
    GlobalShortcuts::shared().reset(names);
    recording.raiseRevision();
}

void OnboardingView::closeWindow() {
    // A view without a parent is its own window and is left alone.
    if (QWidget* top = window(); top != this)
        top->close();
}

void OnboardingView::openSettings() {
    closeWindow();
    Settings::show(Settings::Pane::general);
}

void OnboardingView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    GridGround::paint(painter, QRectF(event->rect()), 40);
}

void OnboardingView::showEvent(QShowEvent*) {
    permissions_->watch();
    // Show events can come again without a hide in between; the flag keeps installing and removing
    // the filter in pairs.
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
}

void OnboardingView::hideEvent(QHideEvent*) {
    permissions_->stopWatching();
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends a key press to the native window object before the focused widget. Skipping objects
    // that aren't widgets keeps one press from being handled twice.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter on the keypad carries the keypad modifier, so that one is ignored, while Shift+Return
    // and the like pass through. During a recording Return belongs to the recorder.
    if (!isReturn || (key->modifiers() & ~Qt::KeypadModifier) || ShortcutRecording::shared().listening())
        return false;
    auto* target = static_cast<QWidget*>(watched);
    // The filter sees the whole application, so Return in another window must go on to that
    // window.
    if (target->window() != window())
        return false;
    // The step's default button, when it can be pressed; else Return does nothing.
    if (QAbstractButton* press = button(OnboardingSteps::defaultButton(step_, grants())); press && press->isEnabled())
        press->click();
    // Swallowed even when nothing was pressed, so a focused button doesn't receive it as well.
    return true;
}

}  // namespace pelmar
