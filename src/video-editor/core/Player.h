#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace pelmar {

class PlayerItem;

// One player of the editor's preview: it shows and plays one PlayerItem.
// Times are output seconds (the item's own timeline). Lives on the main
// thread; every callback and signal arrives there.
class Player : public QObject {
    Q_OBJECT
public:
    enum class Status {
        unknown,      // no item, or the item is being opened
        readyToPlay,  // frames came out of the item
        failed,       // the item failed; errorText() says why
    };

    using SeekDone = std::function<void(bool finished)>;

    // Replaces the item (null: none). A seek under way ends unfinished, the
    // picture goes blank until a seek of the new item shows one.
    virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item) = 0;
    virtual std::shared_ptr<PlayerItem> currentItem() const = 0;

    // Shows the frame at `time` within the tolerances (0 and 0: exactly that
    // frame). `done` comes once, later, on the main thread: finished when
    // the frame is shown, unfinished when a newer seek or item ended this
    // one first or the item failed.
    virtual void seek(double time, double toleranceBefore, double toleranceAfter, SeekDone done) = 0;

    // Plays from the current time; at the item's end it pauses itself and
    // emits reachedEnd().
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;

    virtual Status status() const = 0;
    // The failure's sentence; empty when the item failed without one.
    virtual QString errorText() const = 0;

    // The picture shown now; null before the first one.
    virtual QImage frame() const = 0;
    // The surface's height in device pixels, which frames need not exceed.
    virtual void setPreferredHeight(int pixels) = 0;

signals:
    // About 30 times a second while playing.
    void timeReported(double time);
    // The item played to its end.
    void reachedEnd();
    // frame() changed.
    void frameChanged();
};

}  // namespace pelmar
