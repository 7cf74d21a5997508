#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QKeyEvent;

namespace pelmar {

struct KeyCombo;

// The one recorder of new key combinations for the global shortcuts: the
// chips of the settings window and of onboarding start and stop it. While it
// listens for a name every global shortcut is off (their keys are given back
// to the X server, so a combination in use reaches this program instead of
// firing), and every key press to any window of the program is taken by the
// recorder: Escape alone stops, Backspace or Delete alone clears the name,
// anything else is checked and stored, or refused with a beep while it goes
// on listening. Main thread only.
class ShortcutRecording : public QObject {
    Q_OBJECT
public:
    static ShortcutRecording& shared();

    // The name being recorded, if any.
    std::optional<QString> listening() const { return listening_; }
    bool isListening(const QString& name) const { return listening_ == name; }
    // Raised by one whenever a stored combination changes through the
    // recorder (or a caller that wants every chip redrawn).
    int revision() const { return revision_; }
    void raiseRevision();

    // Stops when that same name is recorded, else starts recording it
    // (ending the recording of another name first).
    void toggle(const QString& name);
    // Ends any recording: the key watch goes and the shortcuts come back on.
    // Changes nothing when idle.
    void stop();

    // The key caps of a name's current binding ({"Ctrl", "Shift", "8"});
    // empty when it has none.
    static QStringList glyphs(const QString& name);
    // Clears a name's binding (the chips' clear button): stops any
    // recording, stores none, raises the revision.
    void clear(const QString& name);

    // The refusal sound; tests count it. Empty restores the system beep.
    static void setBeep(std::function<void()> beep);

signals:
    // `listening` or `revision` changed: every chip redraws.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShortcutRecording() = default;
    void start(const QString& name);
    bool handle(const QKeyEvent& event, const QString& name);
    static bool heldElsewhere(const KeyCombo& combo);

    std::optional<QString> listening_;
    int revision_ = 0;
    bool monitoring_ = false;
};

}  // namespace pelmar
