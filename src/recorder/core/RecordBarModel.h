#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace pelmar {

// What the recording bar shows, and the five things it can ask for. The
// flow writes the values and sets the callbacks; the bar writes only
// isMuted and isConfirmingDelete. Every change emits changed(). Main thread.
class RecordBarModel final : public QObject {
    Q_OBJECT
public:
    explicit RecordBarModel(QObject* parent = nullptr) : QObject(parent) {}

    double elapsed() const { return elapsed_; }
    void setElapsed(double seconds);
    bool isPaused() const { return isPaused_; }
    void setPaused(bool paused);
    bool isMuted() const { return isMuted_; }
    void setMuted(bool muted);
    bool hasMicrophone() const { return hasMicrophone_; }
    void setHasMicrophone(bool has);
    float micLevel() const { return micLevel_; }
    void setMicLevel(float level);
    bool isConfirmingDelete() const { return isConfirmingDelete_; }
    void setConfirmingDelete(bool confirming);

    std::function<void()> onPause = [] {};
    std::function<void()> onResume = [] {};
    std::function<void(bool muted)> onMute = [](bool) {};
    std::function<void()> onStop = [] {};
    std::function<void()> onRestart = [] {};

    QString clock() const { return clockText(elapsed_); }

    // Whole seconds, truncated: "00:00" … "59:59", then "1:00:00".
    static QString clockText(double seconds);

signals:
    void changed();

private:
    double elapsed_ = 0;
    bool isPaused_ = false;
    bool isMuted_ = false;
    bool hasMicrophone_ = false;
    float micLevel_ = 0;
    bool isConfirmingDelete_ = false;
};

}  // namespace pelmar
