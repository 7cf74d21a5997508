#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// The five steps of the first-run window and what each one offers: the
// page, where Back goes, the footer's extra buttons and when Continue works.
namespace pelmar::OnboardingSteps {

enum class Step { welcome = 0, tour = 1, permissions = 2, shortcuts = 3, done = 4 };

inline constexpr std::array<Step, 5> all{Step::welcome, Step::tour, Step::permissions, Step::shortcuts, Step::done};

// The step of a raw value from 0 to 4; nothing for any other.
std::optional<Step> fromRaw(int raw);
// The case name: "welcome", "tour", …
QString name(Step step);
// "onboarding-0-welcome" … "onboarding-4-done".
QString snapshotName(Step step);

// What the permissions step's Continue depends on.
struct Grants {
    bool screen = false;
    bool askedScreen = false;
};

// Every step but the welcome has a footer; the welcome page has its own
// button ("Get started  →", on to the tour).
bool hasFooter(Step step);
// The previous step in the table's order; nothing on the welcome step.
std::optional<Step> back(Step step);
// The footer's buttons between Back and Continue, left to right.
QStringList extraButtons(Step step);

// Where Continue stands in the footer.
enum class Continue {
    none,      // no Continue (the welcome and closing steps)
    button,    // "Continue  →", the default action
    disabled,  // the disabled pill "Continue" in its place
};
Continue continueFor(Step step, Grants grants);
// The step Continue (or the welcome page's own button) goes to when it can.
std::optional<Step> next(Step step, Grants grants);
// The title of the button that Return presses; empty when Return does nothing.
QString defaultButton(Step step, Grants grants);

// The step indicator of the permissions and shortcuts steps.
QStringList stepBarTitles();
std::optional<int> stepBarIndex(Step step);

inline const QString getStarted = QStringLiteral("Get started  →");
inline const QString continueTitle = QStringLiteral("Continue  →");
inline const QString startCapturing = QStringLiteral("Start capturing  →");
inline const QString useDefaults = QStringLiteral("Use defaults");
inline const QString openSettings = QStringLiteral("Open Settings");

}  // namespace pelmar::OnboardingSteps
