#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QWidget;

namespace pelmar {

class FloatingPanel;
class PressZone;
class ThumbnailView;

// Quick access to the newest captures from anywhere: holding the mouse on a
// thin strip at the bottom of the first screen's left edge pops up a tile in
// the corner, and the tile (or `toggle`) fans out the 20 newest library files.
// A click outside closes it all. Made once at start-up; main thread only.
class CornerDeck : public QObject {
    Q_OBJECT
public:
    CornerDeck();
    ~CornerDeck() override;

    // Closes the gallery when it is open, else opens it.
    void toggle();
    // Rebuilds an open gallery (after a capture or a drag to the Trash).
    void refresh();
    // Closes the tile and the gallery and stops watching for outside clicks.
    void dismiss();
    // Fans out the newest library files from the corner ("No files yet" when
    // there are none); an open tile stays. The settings window opens it too.
    void showGallery();

    PressZone* hotZone() const { return hotZone_.get(); }
    FloatingPanel* tile() const { return tile_; }
    // The gallery, or the "No files yet" panel, while it is shown.
    FloatingPanel* gallery() const { return gallery_; }
    QList<ThumbnailView*> thumbnails() const;
    bool isHolding() const { return holdTimer_.isActive(); }
    bool isWatchingClicks() const { return watching_; }
    // Whether thumbnails are still flying in.
    bool isFanning() const;

    static constexpr int holdMs = 300;

    // Press and release on the hot zone.
    void beginHold();
    void endHold();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHotZone();
    void layoutHotZone();
    void showTile();
    void tileClicked();
    void watchForOutsideClick();
    void stopWatching();
    void showEmpty();
    void springFromCorner(FloatingPanel* panel);

    std::unique_ptr<PressZone> hotZone_;
    QPointer<FloatingPanel> tile_;
    QPointer<FloatingPanel> gallery_;
    QPointer<QWidget> fan_;
    QTimer holdTimer_;
    bool watching_ = false;
    std::unique_ptr<QObject> outsidePresses_;
};

}  // namespace pelmar
