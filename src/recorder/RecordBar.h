#pragma once

#include "recorder/RecordPanel.h"
#include "recorder/core/RecordBarModel.h"

#include <QPointer>

class QLabel;
class QStackedLayout;
class QVariantAnimation;

namespace pelmar {

class MicMeter;
class SymbolView;

// The recording bar's view: the state sign, the clock, the microphone's
// mute switch with its meter (with a microphone), pause or resume, delete
// and restart, and stop; delete first turns the row into a confirmation.
class RecordBarView final : public RecordContent {
    Q_OBJECT
public:
    explicit RecordBarView(RecordBarModel& model, QWidget* parent = nullptr);

    // Pieces, for tests.
    QAbstractButton* pauseButton() const { return pause_; }
    QAbstractButton* deleteButton() const { return delete_; }
    QAbstractButton* stopButton() const { return stop_; }
    QAbstractButton* muteButton() const { return mute_; }
    QAbstractButton* keepButton() const { return keep_; }
    QAbstractButton* restartButton() const { return restart_; }
    QLabel* clockLabel() const { return clock_; }
    // The clock's opacity now: 1, or less while blinking.
    qreal clockOpacity() const { return clockOpacity_; }
    // The controls row's items left to right, by accessible or object name.
    QStringList rowItems() const;

    // The stop button's key caption: the record shortcut's text, if any.
    static std::optional<QString> stopKey();

private:
    void sync();
    void setClockOpacity(qreal opacity);

    QPointer<RecordBarModel> model_;
    QWidget* controls_;
    QWidget* confirm_;
    QWidget* dot_;
    SymbolView* pausedSign_;
    QLabel* clock_;
    QWidget* micGroup_;
    QAbstractButton* mute_;
    SymbolView* muteSymbol_;
    QLabel* mutedText_;
    MicMeter* meter_;
    QAbstractButton* pause_;
    SymbolView* pauseSymbol_;
    QAbstractButton* delete_;
    QAbstractButton* stop_;
    QAbstractButton* keep_;
    QAbstractButton* restart_;
    QVariantAnimation* blink_;
    qreal clockOpacity_ = 1;
    bool wasPaused_ = false;
};

// The recording bar on the screen being recorded, at its remembered spot
// (else the bottom centre), draggable; Escape does nothing.
class RecordBar final : public RecordPanel {
    Q_OBJECT
public:
    RecordBar(RecordBarModel& model, const ScreenInfo& screen);
    RecordBarView* view() const { return static_cast<RecordBarView*>(content()); }
};

}  // namespace pelmar
