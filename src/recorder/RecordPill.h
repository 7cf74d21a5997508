#pragma once

#include "recorder/RecordPanel.h"
#include "recorder/RecordPillModel.h"

#include <QPointer>

class QLabel;
class QHBoxLayout;
class QMenu;
class QVariantAnimation;

namespace pelmar {

class MicMeter;
class PButton;
class PSplitButton;
class SymbolView;

// The set-up pill's view: a callout card when something stands in the way,
// over one glass row of grip, close, microphone menu, camera switch and
// menu, and Record (or "Allow screen recording"). Drawn from the model;
// every action goes to it.
class RecordPillView final : public RecordContent {
    Q_OBJECT
public:
    explicit RecordPillView(RecordPillModel& model, QWidget* parent = nullptr);

    // The microphone button's status mark and the camera switch's dot.
    enum class MicMark { none, warning, meter };
    enum class CameraMark { none, live, warning };
    static MicMark micMark(const RecordPillModel& model);
    static CameraMark cameraMark(const RecordPillModel& model);

    struct CalloutText {
        QString title;
        QString detail;
        bool operator==(const CalloutText&) const = default;
    };
    // The card's texts; no case offers a settings button on this desktop.
    static CalloutText calloutText(const RecordPillModel::Callout& callout);

    // Pieces, for tests.
    QWidget* calloutCard() const { return card_; }
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* micButton() const { return mic_; }
    QAbstractButton* cameraSwitch() const { return camera_; }
    QAbstractButton* cameraMenuButton() const { return cameraMenu_; }
    PSplitButton* recordButton() const { return record_; }
    PButton* allowButton() const { return allow_; }
    QMenu* micMenu();
    QMenu* cameraMenu();
    QMenu* modeMenu();

private:
    void sync();
    void setRecordButton();
    void showCard(bool shown);

    QPointer<RecordPillModel> model_;
    QWidget* card_;
    QLabel* cardTitle_;
    QLabel* cardDetail_;
    QAbstractButton* close_;
    QAbstractButton* mic_;
    SymbolView* micSymbol_;
    QWidget* micDot_;
    MicMeter* micMeter_;
    QAbstractButton* camera_;
    SymbolView* cameraSymbol_;
    QWidget* cameraDot_;
    QAbstractButton* cameraMenu_;
    QHBoxLayout* row_;
    PSplitButton* record_ = nullptr;
    PButton* allow_ = nullptr;
    QMenu* micMenu_ = nullptr;
    QMenu* cameraMenuPopup_ = nullptr;
    bool swapWaits_ = false;  // Record and "Allow screen recording" swap once the mode menu closes
    bool cardShown_ = false;
    bool synced_ = false;
    QVariantAnimation* cardFade_ = nullptr;
};

// The set-up pill: shown on `screen` at its remembered spot (else the bottom
// centre), draggable, taking the keyboard so that Escape closes it.
class RecordPill final : public RecordPanel {
    Q_OBJECT
public:
    RecordPill(RecordPillModel& model, const ScreenInfo& screen);
    RecordPillView* view() const { return static_cast<RecordPillView*>(content()); }
    // Brings the pill to the front with the keyboard (after the picker).
    void bringToFront();
};

}  // namespace pelmar
