#pragma once

#include "design/core/Motion.h"
#include "platform/core/Clock.h"
#include "shelf/KeptIcon.h"
#include "shelf/core/ShelfGeometry.h"
#include "shelf/core/ShelfShape.h"

#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

class CompactView;
class DropPasteboard;
class FilesView;
class HeaderView;
class MusicView;
class PasteHotKey;
class ShelfView;

// The open card's row of drop destinations, one card per destination of
// the drop table. It takes no mouse events itself: the shelf view is the
// one drop target and drives the card under the pointer through `zone`.
class DropZonesView final : public QWidget {
    Q_OBJECT
public:
    explicit DropZonesView(QWidget* parent = nullptr);

    struct Card {
        int index = 0;
        QString symbol;
        QString title;
        QRectF frame;  // the card's column in the row, y down; empty before the first layout
        QRectF card;   // where it is drawn in its column, y down
        bool targeted = false;
        KeptIcon icon;
    };

    ShelfView* host() const { return host_; }
    void setHost(ShelfView* host) { host_ = host; }
    // Height kept free above the cards.
    qreal top() const { return top_; }
    void setTop(qreal top);
    const std::vector<Card>& cards() const { return cards_; }
    // The index of the card whose column holds the point's x (in the row's
    // coordinates); none without cards.
    std::optional<int> zone(QPointF point) const;
    // Redraws only a card that changed.
    void setTargeted(int index, bool targeted);
    void untargetAll();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutCards();

    QPointer<ShelfView> host_;
    qreal top_ = 44;
    std::vector<Card> cards_;
};

// The shelf's one black shape hanging from the top edge: the bare notch, a
// 340-point strip with something beside the notch, or an open card with the
// Files and Music tabs or the drop destinations. It keeps the shelf's state,
// springs its outline from look to look, fades the content in and out,
// watches the pointer arrive and leave and refreshes the idle content from
// the music players.
class ShelfView final : public QWidget {
    Q_OBJECT
public:
    using Tab = ShelfGeometry::Tab;
    using Mode = ShelfGeometry::Mode;
    using Idle = ShelfGeometry::Idle;

    explicit ShelfView(QWidget* parent = nullptr);
    ~ShelfView() override;

    std::function<void(bool)> onHoverChanged;
    std::function<void(const std::vector<std::filesystem::path>&, std::optional<int>)> onDrop;
    std::function<void(const std::filesystem::path&)> onOpen;
    // Before every change of state, so that the window can grow first.
    std::function<void()> onNeedsRoom;
    // A drag over the view ended (dropped or left).
    std::function<void()> onDragEnded;
    // Every step of the outline (the window without a compositor is cut to it).
    std::function<void()> onOutlineChanged;

    bool isExpanded() const { return state_.open; }
    Mode mode() const { return state_.mode; }
    void setMode(Mode mode) { state_.mode = mode; }
    Tab tab() const { return state_.tab; }
    const Idle& idle() const { return state_.idle; }
    void setIdle(const Idle& idle);
    const ShelfGeometry::State& state() const { return state_; }

    // Opens or closes the card; closing waits while a drag holds it open.
    void setExpanded(bool open, bool animated);
    // Brings the outline, layout and visibility in line with the state.
    void applyState(bool animated);
    // Shows `count` kept files beside the notch for 4 s; below 1 nothing.
    void showDropped(int count);
    // Refreshes the idle content now and every 5 s.
    void startIdleWatch();
    void stopEverything();
    // The idle content from what the players report (skipped while the
    // dropped-files notice shows).
    void refreshIdle();
    // The header's tab click: a different tab re-applies the state.
    void selectTab(Tab tab);
    // The music panel gained or lost its track.
    void setMusicHasTrack(bool hasTrack);

    // The outline for the current state, in this widget's coordinates (y down).
    QPainterPath currentPath() const;
    // The outline as painted now (mid-spring while it moves).
    QPainterPath paintedPath() const;
    qreal shadowOpacity() const { return shadowOpacity_; }
    bool isAnimating() const;
    // Jumps the running animations to `seconds` after their start (for
    // pictures and measurements of single frames).
    void seekAnimations(qreal seconds);
    Motion::Spring spring() const { return spring_; }
    // In ShelfGeometry's y-up frame of the bounds.
    QRectF restingRect() const;
    QRectF openRect() const;

    // The drag flags that keep the card open.
    bool dropGenerously = false;
    bool isDragActive = false;
    bool isDragLatched = false;

    // Keeps the card open for a drop; released 20 s after the last call.
    void latchDrag();
    void releaseDrag();
    void endDragForTests() { releaseDrag(); }
    // Resolves a drop into files for a destination and reports them through
    // `onDrop`; false when the pasteboard holds nothing acceptable.
    bool performDrop(const DropPasteboard& pasteboard, std::optional<int> zone);
    // Ctrl+V while open: the clipboard into the library.
    PasteHotKey* pasteKey() const { return paste_; }
    static constexpr int latchMs = 20000;

    CompactView* compact() const { return compact_; }
    HeaderView* header() const { return header_; }
    FilesView* files() const { return files_; }
    MusicView* music() const { return music_; }
    DropZonesView* destinations() const { return destinations_; }
    // The content views' opacity now (0 hidden, 1 shown).
    qreal opacityOf(const QWidget* view) const;
    // A content view drawn from a picture while the shape moves takes a new
    // one (a drop card lit under a drag).
    void refreshPicture(QWidget* view);

    // "--selftest": drives a view through every state and prints
    // "notch shelf ok: <elements of the closed outline> path segments, resting <w>x<h>".
    static QString layoutSelfTest();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Fade;
    struct ShadowPatch;
    void layoutContents();
    void applyVisibility(bool animated);
    void scheduleArrival();
    void scheduleExit();
    void scheduleIdle();
    // Shows the content views drawn from pictures during a spring.
    void settle();
    qreal springProgress() const;
    // Pictures are taken at the ratio the view was last painted at.
    qreal pictureRatio() const;
    const ShadowPatch& shadowPatch(ShelfGeometry::Radii radii, qreal ratio);
    // Radii a step of the way from the spring's start to its end.
    static constexpr int shadowSteps = 4;
    ShelfGeometry::Radii shadowRadiiAt(int step) const;
    void paintSpringShadow(QPainter& painter, const QPainterPath& path, qreal ratio);
    void pasteFromClipboard();
    // The card under a point of the view during a drag.
    std::optional<int> zoneAt(QPointF point) const;

    ShelfGeometry::State state_;
    CompactView* compact_;
    HeaderView* header_;
    FilesView* files_;
    MusicView* music_;
    DropZonesView* destinations_;
    std::vector<Fade> fades_;
    std::optional<Clock::TimePoint> droppedUntil_;
    quint64 droppedTicket_ = 0;
    quint64 hoverTicket_ = 0;
    quint64 idleTicket_ = 0;
    quint64 latchTicket_ = 0;
    bool dragAccepted_ = false;
    PasteHotKey* paste_;
    bool idleWatch_ = false;
    QMetaObject::Connection playersChanged_;

    QPainterPath from_, to_;
    QSize toSize_;
    Motion::Spring spring_;
    QVariantAnimation springAnimation_;
    qreal shadowOpacity_ = 0;
    QVariantAnimation shadowAnimation_;
    std::vector<ShadowPatch> patches_;
    ShelfShapePainter shape_;
    std::vector<QRect> pieces_;  // a content picture's parts not over the solid shape
    std::vector<QRect> holes_;   // where the shape leaves its black to the pictures over it
    qreal paintedRatio_ = 0;
};

}  // namespace pelmar
