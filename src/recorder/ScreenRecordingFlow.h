#pragma once

#include "platform/Screens.h"
#include "recorder/RecordPillModel.h"
#include "recorder/ScreenRecorder.h"
#include "recorder/core/RecordBarModel.h"
#include "shell/RecordingFlow.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QFutureWatcher;

namespace pelmar {

// The recording flow: from the set-up pill (and the window picker in window
// mode) through the countdown and the take with its recording bar to the
// record card. It owns everything on screen while a take is prepared, runs
// or is finished, and tears it down in a fixed order. Main thread; every
// step that waits continues on the main thread.
class ScreenRecordingFlow final : public QObject, public RecordingFlow {
    Q_OBJECT
public:
    // A panel of the flow (the pill, the bar), as the flow handles it.
    class Panel {
    public:
        virtual ~Panel() = default;
        // Fades out; the panel is gone afterwards.
        virtual void dismiss() = 0;
        // In front, with the keyboard (the pill after the picker).
        virtual void bringToFront() {}
        virtual std::optional<ScreenInfo> screen() const = 0;
    };
    class Picker {
    public:
        virtual ~Picker() = default;
        virtual void close() = 0;
    };
    class Bubble {
    public:
        virtual ~Bubble() = default;
        virtual QString deviceID() const = 0;
        virtual void hide(bool animated) = 0;
    };

    // What the flow makes and shows, each replaceable by tests.
    struct Parts {
        std::function<std::unique_ptr<ScreenRecorder>()> makeRecorder;
        std::function<std::unique_ptr<RecordPillModel>()> makePillModel;
        std::function<std::unique_ptr<Panel>(RecordPillModel&, const ScreenInfo&)> showPill;
        std::function<std::unique_ptr<Picker>(std::function<void(quint32)> onPick, std::function<void()> onCancel)>
            openPicker;
        // True when the count ran out; cancelling the future cancels it.
        std::function<QFuture<bool>(int seconds, const ScreenInfo&)> countdown;
        std::function<std::unique_ptr<Panel>(RecordBarModel&, const ScreenInfo&)> showBar;
        std::function<std::expected<std::unique_ptr<Bubble>, QString>(const std::optional<QString>& deviceID,
                                                                      const ScreenInfo&)>
            openBubble;
        std::function<void(const RecordingSession&)> showCard;
        // An alert over everything: its title and the error's sentence;
        // `dismissed` once the user has closed it.
        std::function<void(const QString& title, const QString& text, std::function<void()> dismissed)> alert;
        // Removes a take's package: only a real package folder directly
        // inside the library, never through a link.
        std::function<bool(const std::filesystem::path& package)> removePackage;
        std::function<std::vector<ScreenInfo>()> screens;
        // The pointer in Qt global coordinates.
        std::function<QPoint()> pointer;

        // The real panels, recorder, card and alerts.
        static Parts system();
    };

    explicit ScreenRecordingFlow(Parts parts = Parts::system(), QObject* parent = nullptr);
    ~ScreenRecordingFlow() override;

    Phase phase() const override { return phase_; }
    void toggle() override;

    // For tests: what is open now.
    RecordPillModel* pillModel() const { return pillModel_.get(); }
    RecordBarModel* barModel() const { return barModel_.get(); }
    bool hasPill() const { return pill_ != nullptr; }
    bool hasPicker() const { return picker_ != nullptr; }
    bool hasBubble() const { return camera_ != nullptr; }
    ScreenRecorder* recorder() const { return recorder_.get(); }
    const std::optional<RecordingOptions>& options() const { return options_; }

    // Finishes a running take and waits for its package, at most `limit`,
    // running the event loop meanwhile: before the program quits.
    void finishBeforeQuit(std::chrono::milliseconds limit);

signals:
    void phaseChanged();

private:
    struct MeterStop;

    void setPhase(Phase phase);
    std::optional<ScreenInfo> screenUnderPointer() const;
    static quint32 displayID(const ScreenInfo& screen, const std::vector<ScreenInfo>& screens);

    void showPill();
    void syncCamera();
    void closePill();
    void retirePill();
    void begin();
    void beginCountdown(RecordingSource source, const ScreenInfo& screen);
    void start(const RecordingOptions& options, const ScreenInfo& screen);
    void cancelBeforeStart();
    void launch(const RecordingOptions& options, const ScreenInfo& screen);
    void stop();
    void restart();
    void failed(const RecorderError& error);
    void tearDownBar();
    void tearDownRecording();
    void hideBubble();
    void alert(const QString& title, const RecorderError& error, std::function<void()> dismissed = {});
    std::optional<QString> wantedCamera() const;

    Parts parts_;
    Phase phase_ = Phase::idle;
    std::unique_ptr<Panel> pill_;
    std::unique_ptr<RecordPillModel> pillModel_;
    std::optional<ScreenInfo> pillScreen_;
    std::unique_ptr<Picker> picker_;
    std::unique_ptr<Panel> bar_;
    std::unique_ptr<RecordBarModel> barModel_;
    std::optional<ScreenInfo> barScreen_;
    std::unique_ptr<Bubble> camera_;
    std::unique_ptr<ScreenRecorder> recorder_;
    std::optional<RecordingOptions> options_;
    QFutureWatcher<bool>* countdownTask_ = nullptr;
    std::shared_ptr<MeterStop> meterStopped_;
    // A toggle after the countdown, before the recorder has started: the
    // take stops as soon as it runs.
    bool stopHeld_ = false;
};

}  // namespace pelmar
