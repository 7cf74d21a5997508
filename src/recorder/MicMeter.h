#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pelmar {

// Five rising capsules that light up with a microphone's level: capsule i
// (0 to 4) is lit when the meter is live and level × 5 > i. Used by the
// set-up pill and the recording bar.
class MicMeter final : public QWidget {
    Q_OBJECT
public:
    explicit MicMeter(QWidget* parent = nullptr);

    float level() const { return target_; }
    bool isLive() const { return live_; }
    // Changes of the level ease out over 0.08 s.
    void setLevel(float level);
    void setLive(bool live);

    // How many capsules a level lights.
    static int litCapsules(float level, bool live);

    QSize sizeHint() const override { return {23, 13}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float target_ = 0;
    float shown_ = 0;
    bool live_ = false;
    QVariantAnimation* animation_;
};

}  // namespace pelmar
