/*
 * Holds what the set-up pill shows and decides: the chosen mode, microphone and camera, the
 * connected devices, what access is granted, and the last failure. Setters save the choice and
 * emit changed; refreshAccess re-reads devices and access, and runs on activation, on device
 * changes and after a device is picked. Saved ids are kept even when their device is away, and the
 * device to use is resolved from them on each request. The level meter follows the resolved
 * microphone, and its levels go out through the same signal.
 */
#include "recorder/RecordPillModel.h"

#include "platform/Permissions.h"
#include "platform/core/Defaults.h"
#include "recorder/MicLevelMeter.h"

#include <QGuiApplication>
#include <QPointer>

namespace pelmar {

// These words are what is stored and what RecordPrefs::mode reads back, so the two must agree.
QString rawValue(RecordMode mode) {
    return mode == RecordMode::window ? QStringLiteral("window") : QStringLiteral("screen");
}

namespace RecordPrefs {

// A missing or unknown stored value means the entire screen.
RecordMode mode() {
    const std::optional<QString> stored = Defaults::shared().string(QString::fromLatin1(modeKey));
    return stored && *stored == QLatin1String("window") ? RecordMode::window : RecordMode::screen;
}

}  // namespace RecordPrefs

namespace RecordDevices {

std::vector<CaptureDevice> microphones() { return Microphones::shared().list(); }

std::vector<CaptureDevice> cameras() { return Cameras::shared().list(); }

// Tries the saved device, then the system default, then the first in the list. With "B" saved and
// A and C connected, the result is C if C is the default, or A if there is no default.
std::optional<CaptureDevice> resolve(const std::optional<QString>& saved, const std::vector<CaptureDevice>& devices,
                                     const std::optional<CaptureDevice>& systemDefault) {
    if (saved)
        for (const CaptureDevice& d : devices)
            if (d.id == *saved) return d;
    if (systemDefault) return systemDefault;
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

}  // namespace RecordDevices

namespace {

// Yields only authorized or denied; the restricted state is still handled wherever access is
// judged.
RecordPillModel::Access access(Permissions::Kind kind) {
    return Permissions::shared().granted(kind) ? RecordPillModel::Access::authorized : RecordPillModel::Access::denied;
}

bool refused(RecordPillModel::Access a) {
    return a == RecordPillModel::Access::denied || a == RecordPillModel::Access::restricted;
}

}  // namespace

// Restores the saved choices, then reads devices before the meter starts, because the meter needs
// a resolved microphone.
RecordPillModel::RecordPillModel(QObject* parent) : QObject(parent), mode_(RecordPrefs::mode()) {
    Defaults& defaults = Defaults::shared();
    microphoneID_ = defaults.string(QString::fromLatin1(RecordPrefs::microphoneKey));
    cameraOn_ = defaults.boolean(QString::fromLatin1(RecordPrefs::cameraOnKey)).value_or(false);
    cameraID_ = defaults.string(QString::fromLatin1(RecordPrefs::cameraKey));
    micStatus_ = access(Permissions::Kind::microphone);
    cameraStatus_ = access(Permissions::Kind::camera);
    screenAllowed_ = Permissions::shared().granted(Permissions::Kind::screenRecording);
    readDevices();

    // The program coming to the front and devices coming and going re-read
    // everything; the watches hold the model weakly.
    QPointer<RecordPillModel> self(this);
    auto refresh = [self] {
        if (self) self->refreshAccess();
    };
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Serves as the connection's context: destroying it with the model's observers ends the
        // connection to the application, which outlives the model.
        auto watch = std::make_unique<QObject>();
        connect(app, &QGuiApplication::applicationStateChanged, watch.get(), [refresh](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refresh();
        });
        observers_.push_back(std::move(watch));
    }
    observers_.push_back(Microphones::shared().watch(refresh));
    observers_.push_back(Cameras::shared().watch(refresh));
    restartMeter();
}

RecordPillModel::~RecordPillModel() = default;

// Emits nothing; callers report the change when the rest of the state is up to date too.
void RecordPillModel::readDevices() {
    microphones_ = RecordDevices::microphones();
    cameras_ = RecordDevices::cameras();
    defaultMicrophone_ = Microphones::shared().systemDefault();
    defaultCamera_ = Cameras::shared().systemDefault();
}

void RecordPillModel::setMode(RecordMode mode) {
    mode_ = mode;
    (void)Defaults::shared().set(QString::fromLatin1(RecordPrefs::modeKey), rawValue(mode));
    emit changed();
}

// Passing no value clears the failure, and with it the card, unless another callout is due.
void RecordPillModel::setFailure(std::optional<QString> failure) {
    failure_ = std::move(failure);
    emit changed();
}

std::optional<CaptureDevice> RecordPillModel::microphone() const {
    // Without this test, "no microphone" would resolve to the system default and sound would be
    // recorded against the choice.
    if (!microphoneID_) return std::nullopt;
    return RecordDevices::resolve(microphoneID_, microphones_, defaultMicrophone_);
}

// Here a missing id is not a refusal: it resolves to the default camera. Whether a camera is
// wanted at all is held in cameraOn_.
std::optional<CaptureDevice> RecordPillModel::camera() const {
    return RecordDevices::resolve(cameraID_, cameras_, defaultCamera_);
}

bool RecordPillModel::micIsLive() const { return microphone().has_value() && micStatus_ == Access::authorized; }

bool RecordPillModel::cameraIsLive() const { return cameraOn_ && cameraStatus_ == Access::authorized; }

// Only one callout is shown, so the order is the priority: screen access first, then a failure,
// refused devices, and last a missing or replaced microphone. A refused device counts only while
// it is wanted.
std::optional<RecordPillModel::Callout> RecordPillModel::callout() const {
    using Kind = Callout::Kind;
    if (!screenAllowed_) return Callout{Kind::screen, {}};
    if (failure_) return Callout{Kind::failure, *failure_};
    if (microphoneID_ && refused(micStatus_)) return Callout{Kind::microphone, {}};
    if (cameraOn_ && refused(cameraStatus_)) return Callout{Kind::camera, {}};
    if (microphoneID_) {
        const std::optional<CaptureDevice> mic = microphone();
        if (!mic) return Callout{Kind::noMicrophone, {}};
        if (mic->id != *microphoneID_) return Callout{Kind::microphoneSubstituted, mic->name};
    }
    return std::nullopt;
}

// Devices and access are read before the meter is restarted, since both decide what it may open. A
// failure is left standing.
void RecordPillModel::refreshAccess() {
    readDevices();
    screenAllowed_ = Permissions::shared().granted(Permissions::Kind::screenRecording);
    micStatus_ = access(Permissions::Kind::microphone);
    cameraStatus_ = access(Permissions::Kind::camera);
    restartMeter();
    emit changed();
}

// No id removes the stored key, so the next start also has no microphone. Any new choice drops the
// old failure, which may concern the former device.
void RecordPillModel::pickMicrophone(const std::optional<QString>& id) {
    microphoneID_ = id;
    const QString key = QString::fromLatin1(RecordPrefs::microphoneKey);
    (void)(id ? Defaults::shared().set(key, *id) : Defaults::shared().remove(key));
    failure_.reset();
    emit changed();
    if (!id) return restartMeter();
    // Nothing to ask for on Linux: access is known. Then a fresh look.
    QPointer<RecordPillModel> self(this);
    // Queued, so the menu action that made the choice returns before the devices are read and the
    // microphone is opened.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->refreshAccess();
        },
        Qt::QueuedConnection);
}

void RecordPillModel::setCamera(bool on) {
    cameraOn_ = on;
    (void)Defaults::shared().set(QString::fromLatin1(RecordPrefs::cameraOnKey), on);
    failure_.reset();
    emit changed();
    // Switching off is reported at once. Switching on is reported only after the queued refresh,
    // so the listener finds current access and devices.
    if (!on) return onCameraChange();
    QPointer<RecordPillModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->refreshAccess();
            self->onCameraChange();
        },
        Qt::QueuedConnection);
}

// The id is stored before setCamera runs, so its signal already carries the new camera. Picking
// one also turns the bubble on.
void RecordPillModel::pickCamera(const QString& id) {
    cameraID_ = id;
    (void)Defaults::shared().set(QString::fromLatin1(RecordPrefs::cameraKey), id);
    setCamera(true);
}

// Made on first use, so a model that never meters a microphone never creates one.
MicLevelMeter& RecordPillModel::meter() {
    if (!meter_) {
        QPointer<RecordPillModel> self(this);
        meter_ = std::make_unique<MicLevelMeter>([self](float level) {
            if (!self) return;
            self->micLevel_ = level;
            emit self->changed();
        });
    }
    return *meter_;
}

// Brings the meter in line with the current choice; it can be called at any time and as often as
// needed.
void RecordPillModel::restartMeter() {
    const std::optional<CaptureDevice> mic = microphone();
    // A Bluetooth microphone is never metered: opening it a second time
    // would switch the headset to its poorer two-way profile.
    std::optional<QString> metered;
    if (!isClosed && micIsLive() && mic && !mic->isBluetooth) metered = mic->id;
    // The microphone still metered keeps its level and its recording.
    if (metered != metered_) micLevel_ = 0;
    // Remembered so that the next call can tell a new microphone, whose level starts from 0, from
    // the same one.
    metered_ = metered;
    if (metered) {
        QPointer<RecordPillModel> self(this);
        meter().start(*metered, [self](const QString& message) {
            if (self) self->setFailure(message);
        });
        return;
    }
    // Asks the pointer rather than meter(), which would create a meter just to stop it.
    if (meter_) meter_->stop();
}

}  // namespace pelmar
