/*
 * Keeps the last known answer for each permission and compares it with a fresh one in refresh(),
 * the one path shared by the timer and both grant calls.
 */
#include "settings/PermissionState.h"

#include "platform/Permissions.h"

#include <QTimer>

namespace pelmar {

namespace {

bool grantedNow(Permissions::Kind kind) { return Permissions::shared().granted(kind); }

}  // namespace

PermissionState::PermissionState(QObject* parent)
    : QObject(parent), screen_(grantedNow(Permissions::Kind::screenRecording)),
      accessibility_(grantedNow(Permissions::Kind::accessibility)) {}

PermissionState::~PermissionState() { stopWatching(); }

void PermissionState::watch() {
    stopWatching();
    // Owned by the model, so no tick outlives it.
    timer_ = new QTimer(this);
    timer_->setInterval(pollMs);
    connect(timer_, &QTimer::timeout, this, &PermissionState::refresh);
    timer_->start();
}

// Deleting the timer clears the guarded pointer, so a second call deletes null, which does
// nothing.
void PermissionState::stopWatching() { delete timer_; }

bool PermissionState::isWatching() const { return timer_ && timer_->isActive(); }

void PermissionState::grantScreen() {
    if (!askedScreen_) {
        askedScreen_ = true;
        emit askedScreenChanged();
    }
    // Runs after the ask is signalled, so listeners hear of the ask before a change of the grant.
    refresh();
}

void PermissionState::grantAccessibility() { refresh(); }

void PermissionState::refresh() {
    const bool screen = grantedNow(Permissions::Kind::screenRecording);
    const bool accessibility = grantedNow(Permissions::Kind::accessibility);
    if (screen != screen_) {
        // Stored before the signal, so a slot that reads screen() gets the new value.
        screen_ = screen;
        emit screenChanged(screen);
    }
    if (accessibility != accessibility_) {
        accessibility_ = accessibility;
        emit accessibilityChanged(accessibility);
    }
}

}  // namespace pelmar
