#pragma once

#include "design/core/VideoClip.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>

namespace pelmar {

// A silent clip that plays in an endless loop and fills its area: the
// picture is scaled to cover it, cropped at the centre and clipped to the
// corner radius. It plays only while shown; hidden (or minimised) it stops
// where it is and goes on from there when shown again. Frames are decoded
// one at a time on a worker thread, a few ahead of the one on show, at the
// size the area needs. A descriptor source is duplicated at once, so the
// caller may close its own. Without a source, or when the clip cannot be
// read, the area stays empty at its size.
//
//     auto* video = new LoopingVideo(ClipSource{bytes});
//     video->setFixedSize(576, 324);
class LoopingVideo : public QWidget {
    Q_OBJECT
public:
    explicit LoopingVideo(std::optional<ClipSource> source, QWidget* parent = nullptr);
    ~LoopingVideo() override;

    void setCornerRadius(qreal radius);
    // Fit: the whole picture is shown, centred, instead of covering the area.
    void setFit(bool fit);
    // Back to the clip's first frame; a playing view plays on from there.
    void rewind();

    // For pictures of the program: views made while this is set show their
    // clip's first frame, decoded at once, and never play. Main thread.
    static void setStill(bool still);

    bool hasPicture() const { return !picture_.isNull(); }
    bool isPlaying() const { return playing_; }
    // The time in the clip of the frame on show, and how often the clip
    // started over since the view was made.
    double position() const { return shownSeconds_; }
    int loops() const { return shownLoops_; }
    // Why nothing plays, once the clip failed to open; empty otherwise.
    QString error() const { return error_; }

    // Decoded frames kept ahead of the one on show.
    static constexpr int framesAhead = 3;

signals:
    // A new frame is on show.
    void frameShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    // One decoded frame on the clip's endless timeline (seconds keep growing
    // across loops).
    struct Decoded {
        QImage image;
        double seconds = 0;   // in the clip
        double timeline = 0;  // since the first frame of the first loop
        int loop = 0;
        QString error;        // set, with no image, when the clip cannot go on
    };
    struct Pipeline;

private:
    void play();
    void pause();
    void requestFrame();
    void received(Decoded decoded);
    void present();
    double clockNow() const;

    std::shared_ptr<Pipeline> pipeline_;
    std::deque<Decoded> ahead_;
    QImage picture_;
    double shownSeconds_ = 0;
    int shownLoops_ = 0;
    QString error_;
    qreal radius_ = 0;
    bool fit_ = false;
    int generation_ = 0;  // rises with each rewind: frames asked for before it are dropped
    bool playing_ = false;
    bool inFlight_ = false;
    // The playback clock: the timeline position at `clock_`'s start.
    QElapsedTimer clock_;
    std::optional<double> clockBase_;
    QTimer timer_;
};

}  // namespace pelmar
