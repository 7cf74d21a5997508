#pragma once

#include "recorder/CameraPreviewBubble.h"
#include "recorder/RecordPillModel.h"
#include "recorder/ScreenRecorder.h"
#include "shell/RecordingFlow.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace pelmar {

// The recording flow at its simplest, until the set-up pill, the countdown,
// the recording bar and the record card exist: idle, toggling records the
// screen under the pointer at once (60 frames a second asked, clicks, no
// system audio), with the microphone and camera the set-up model has chosen
// and may use (RecordPillModel), the camera's bubble on screen meanwhile;
// recording, toggling finishes the take and leaves its package in the
// library.
class MinimalRecordingFlow final : public QObject, public RecordingFlow {
    Q_OBJECT
public:
    // A modal alert: its title and the error's sentence.
    using Alert = std::function<void(const QString& title, const QString& text)>;
    using MakeRecorder = std::function<std::unique_ptr<ScreenRecorder>()>;

    explicit MinimalRecordingFlow(MakeRecorder makeRecorder = {}, Alert alert = {}, QObject* parent = nullptr);
    ~MinimalRecordingFlow() override;

    Phase phase() const override { return phase_; }
    void toggle() override;

    // The take in progress, if any.
    ScreenRecorder* recorder() const { return recorder_.get(); }
    // The options of the last take started.
    const RecordingOptions& options() const { return options_; }

    // Finishes a running take and waits for its package, at most `limit`,
    // running the event loop meanwhile: before the program quits.
    void finishBeforeQuit(std::chrono::milliseconds limit);

    // The screen under the pointer's display number, else the first screen's.
    static std::optional<quint32> displayUnderPointer();

signals:
    void phaseChanged();

private:
    void begin();
    void stop();
    void failed(const RecorderError& error);
    void tearDown();
    void setPhase(Phase phase);
    void alert(const QString& title, const RecorderError& error);

    void launch();

    MakeRecorder makeRecorder_;
    Alert alert_;
    std::unique_ptr<RecordPillModel> model_;
    std::unique_ptr<CameraPreviewBubble> camera_;
    Phase phase_ = Phase::idle;
    std::unique_ptr<ScreenRecorder> recorder_;
    RecordingOptions options_;
};

}  // namespace pelmar
