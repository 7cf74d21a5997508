#pragma once

#include "platform/CaptureDevices.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar {

class MicLevelMeter;

// What a new recording captures: a whole display, or one window.
enum class RecordMode { screen, window };
QString rawValue(RecordMode mode);  // "screen", "window"

// The recording set-up's remembered choices in the user defaults.
namespace RecordPrefs {
inline constexpr const char* modeKey = "recordMode";
inline constexpr const char* microphoneKey = "recordMicrophoneID";
inline constexpr const char* cameraOnKey = "recordCameraOn";
inline constexpr const char* cameraKey = "recordCameraID";
// "recordMode": exactly "window" is window; anything else, or nothing, screen.
RecordMode mode();
}  // namespace RecordPrefs

// The capture devices the set-up offers.
namespace RecordDevices {
std::vector<CaptureDevice> microphones();
std::vector<CaptureDevice> cameras();
// The device with the saved id when it is in the list; else the system's
// default; else the list's first; else nothing.
std::optional<CaptureDevice> resolve(const std::optional<QString>& saved, const std::vector<CaptureDevice>& devices,
                                     const std::optional<CaptureDevice>& systemDefault);
}  // namespace RecordDevices

// The model behind the recording set-up: what to record, which microphone
// and camera, their access, the live microphone level and the one warning
// to show. Every change of a member emits changed(). Main thread.
class RecordPillModel final : public QObject {
    Q_OBJECT
public:
    // Access to a device, in the platform's four states; on Linux nothing is
    // left undetermined: a device is authorized or denied.
    enum class Access { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    struct Callout {
        enum class Kind { screen, failure, microphone, camera, noMicrophone, microphoneSubstituted };
        Kind kind = Kind::screen;
        QString text;  // failure: the message; microphoneSubstituted: the substitute's name
        bool operator==(const Callout&) const = default;
    };

    explicit RecordPillModel(QObject* parent = nullptr);
    ~RecordPillModel() override;

    RecordMode mode() const { return mode_; }
    void setMode(RecordMode mode);  // stored under "recordMode"
    const std::optional<QString>& microphoneID() const { return microphoneID_; }
    bool cameraOn() const { return cameraOn_; }
    const std::optional<QString>& cameraID() const { return cameraID_; }
    float micLevel() const { return micLevel_; }
    Access micStatus() const { return micStatus_; }
    Access cameraStatus() const { return cameraStatus_; }
    bool screenAllowed() const { return screenAllowed_; }
    const std::optional<QString>& failure() const { return failure_; }
    void setFailure(std::optional<QString> failure);
    const std::vector<CaptureDevice>& microphones() const { return microphones_; }
    const std::vector<CaptureDevice>& cameras() const { return cameras_; }
    const std::optional<CaptureDevice>& defaultMicrophone() const { return defaultMicrophone_; }
    const std::optional<CaptureDevice>& defaultCamera() const { return defaultCamera_; }

    // Set by the flow.
    std::function<void()> onRecord = [] {};
    std::function<void()> onClose = [] {};
    std::function<void()> onCameraChange = [] {};

    // The microphone that would be recorded now: none without a chosen one.
    std::optional<CaptureDevice> microphone() const;
    // The camera that would be recorded now, resolved as the microphone is.
    std::optional<CaptureDevice> camera() const;
    bool micIsLive() const;
    bool cameraIsLive() const;
    std::optional<Callout> callout() const;

    void refreshAccess();
    void pickMicrophone(const std::optional<QString>& id);  // none: record without sound
    void setCamera(bool on);
    void pickCamera(const QString& id);  // also switches the camera on

    // The level meter, made on first use.
    MicLevelMeter& meter();
    bool hasMeter() const { return meter_ != nullptr; }
    // Set by the flow when it retires the set-up: the meter never starts again.
    bool isClosed = false;

signals:
    void changed();

private:
    void restartMeter();
    void readDevices();

    RecordMode mode_;
    std::optional<QString> microphoneID_;
    bool cameraOn_ = false;
    std::optional<QString> cameraID_;
    float micLevel_ = 0;
    Access micStatus_ = Access::notDetermined;
    Access cameraStatus_ = Access::notDetermined;
    bool screenAllowed_ = false;
    std::optional<QString> failure_;
    std::vector<CaptureDevice> microphones_;
    std::vector<CaptureDevice> cameras_;
    std::optional<CaptureDevice> defaultMicrophone_;
    std::optional<CaptureDevice> defaultCamera_;
    std::unique_ptr<MicLevelMeter> meter_;
    std::optional<QString> metered_;  // the microphone the meter was last started on
    std::vector<std::unique_ptr<QObject>> observers_;
};

}  // namespace pelmar
