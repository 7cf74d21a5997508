#pragma once

#include "settings/core/OnboardingSteps.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace pelmar {

class PermissionState;

// The content of the first-run window, 800 x 560 on grid paper: the step's
// page and, on every step but the welcome, the brand mark and the footer
// (Back, the step's extra buttons, Continue). The step changes only through
// go(), which ends any shortcut recording first and cross-fades to the new
// page. The view owns the permission state and watches it while shown.
// While it is shown, Return presses the step's default button.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    using Step = OnboardingSteps::Step;

    explicit OnboardingView(Step step, QWidget* parent = nullptr);
    ~OnboardingView() override;

    static constexpr QSize fixedSize{800, 560};
    static constexpr int switchDurationMs = 200;

    Step step() const { return step_; }
    PermissionState& permissions() { return *permissions_; }
    void go(Step step);
    bool isSwitching() const;

    // The step's content (brand, step bar, page and footer), and a button of
    // it by title, for tests.
    QWidget* content() const { return content_; }
    QAbstractButton* button(const QString& title) const;

    // "Use defaults": every shortcut of the catalogue back to its default
    // combination (none for those without one), any recording ended, every
    // chip redrawn.
    static void useDefaultShortcuts();

signals:
    void stepChanged(OnboardingSteps::Step step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeContent(Step step);
    QWidget* makeFooter(Step step, QWidget* parent);
    void refreshFooter();
    void closeWindow();
    void openSettings();
    OnboardingSteps::Grants grants() const;

    Step step_;
    PermissionState* permissions_;
    QPointer<QWidget> content_;
    QPointer<QWidget> footer_;
    class StepSwitch* switch_ = nullptr;
    bool filtering_ = false;
};

}  // namespace pelmar
