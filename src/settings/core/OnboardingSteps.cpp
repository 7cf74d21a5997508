/*
 * Answers what the first-run window offers at each step, from the step and the permission state
 * alone, with no state of its own. Moving back and forward is arithmetic on the step's number,
 * checked by one range test, so the enum values must stay consecutive from 0 and in the order of
 * the table.
 */
#include "settings/core/OnboardingSteps.h"

namespace pelmar::OnboardingSteps {

std::optional<Step> fromRaw(int raw) {
    if (raw < 0 || raw >= int(all.size())) return std::nullopt;
    return all[size_t(raw)];
}

QString name(Step step) {
    switch (step) {
    case Step::welcome: return QStringLiteral("welcome");
    case Step::tour: return QStringLiteral("tour");
    case Step::permissions: return QStringLiteral("permissions");
    case Step::shortcuts: return QStringLiteral("shortcuts");
    case Step::done: return QStringLiteral("done");
    }
    return {};
}

QString snapshotName(Step step) {
    return QStringLiteral("onboarding-%1-%2").arg(int(step)).arg(name(step));
}

bool hasFooter(Step step) { return step != Step::welcome; }

// On the first step this asks for -1, which the range test turns into nothing.
std::optional<Step> back(Step step) { return fromRaw(int(step) - 1); }

QStringList extraButtons(Step step) {
    switch (step) {
    case Step::shortcuts: return {useDefaults};
    case Step::done: return {openSettings, startCapturing};
    default: return {};
    }
}

Continue continueFor(Step step, Grants grants) {
    switch (step) {
    case Step::welcome:
    case Step::done: return Continue::none;
    // Having asked is enough: with screen false and askedScreen true the button works, so a
    // refusal does not trap the user here.
    case Step::permissions: return grants.screen || grants.askedScreen ? Continue::button : Continue::disabled;
    default: return Continue::button;
    }
}

std::optional<Step> next(Step step, Grants grants) {
    // Tests for disabled and not for none, because the welcome step has no Continue yet still
    // leads on to step 1.
    if (step == Step::done || continueFor(step, grants) == Continue::disabled) return std::nullopt;
    return fromRaw(int(step) + 1);
}

QString defaultButton(Step step, Grants grants) {
    switch (step) {
    case Step::welcome: return getStarted;
    case Step::done: return startCapturing;
    default: return continueFor(step, grants) == Continue::button ? continueTitle : QString();
    }
}

QStringList stepBarTitles() { return {QStringLiteral("Permissions"), QStringLiteral("Shortcuts")}; }

std::optional<int> stepBarIndex(Step step) {
    switch (step) {
    case Step::permissions: return 0;
    case Step::shortcuts: return 1;
    default: return std::nullopt;
    }
}

}  // namespace pelmar::OnboardingSteps
