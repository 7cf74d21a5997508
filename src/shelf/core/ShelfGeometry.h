#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

// The shelf's shapes and places, computed from its state. Written y-up in the
// shelf view's bounds (origin at the bottom-left corner), as the shelf's
// geometry is stated; views flip each rectangle or path once (`flipped`).
namespace pelmar::ShelfGeometry {

enum class Tab { files, music };
enum class Mode { tabs, destinations };

// What the closed shelf shows beside the notch.
struct Idle {
    enum class Kind { notch, playing, dropped };
    Kind kind = Kind::notch;
    QString title;  // playing
    int count = 0;  // dropped

    static Idle notch() { return {}; }
    static Idle playing(const QString& title) { return {Kind::playing, title, 0}; }
    static Idle dropped(int count) { return {Kind::dropped, {}, count}; }
    bool operator==(const Idle&) const = default;
};

inline constexpr QSizeF defaultResting{185, 33};  // outside a window or without a notch
inline constexpr qreal stripWidth = 340;          // closed with idle content
inline constexpr qreal closedBottom = 9;
inline constexpr qreal stripShoulder = 8;
inline constexpr qreal openBottom = 32;
inline constexpr qreal openShoulder = 16;
inline constexpr qreal shadowOpacity = 0.45;
inline constexpr qreal shadowBlur = 16;
inline constexpr qreal shadowOffsetY = -6;  // y up: downwards on screen

// The spring of the outline: looser opening than closing.
struct Spring {
    qreal stiffness;
    qreal damping;
};
inline constexpr Spring openingSpring{260, 25};
inline constexpr Spring closingSpring{340, 32};

// The black outline hanging from `rect`'s top edge: concave shoulders at the
// top corners, convex arcs at the bottom ones. Every look has the same
// elements (one cubic per quarter circle), so one outline morphs into another
// element by element.
QPainterPath outline(const QRectF& rect, qreal bottom, qreal shoulder);
// The bottom and shoulder radii an outline was made with, also after it was
// moved, flipped or interpolated element by element.
struct Radii {
    qreal bottom = 0;
    qreal shoulder = 0;
};
Radii radiiOf(const QPainterPath& outline);
// The same outline from a y-down view of `height`.
QPainterPath flipped(const QPainterPath& path, qreal height);
QRectF flipped(const QRectF& rect, qreal height);
// Each element of `from` moved towards `to` by `progress` (which may
// overshoot); `to` when the two differ in their elements.
QPainterPath interpolated(const QPainterPath& from, const QPainterPath& to, qreal progress);

// The resting rectangle in bounds: the notch's size when the view's window
// is on a notched screen, otherwise 185 x 33; centred, touching the top.
QRectF restingRect(QSizeF bounds, std::optional<QSizeF> notch);
// The open card for the mode, tab and whether the music panel has a track.
QSizeF openSize(Mode mode, Tab tab, bool hasTrack);
QRectF openRect(QSizeF bounds, Mode mode, Tab tab, bool hasTrack);
// The 340-wide strip closed with idle content, as tall as the resting rectangle.
QRectF stripRect(QSizeF bounds, const QRectF& resting);

// The whole state a look follows.
struct State {
    bool open = false;
    Mode mode = Mode::tabs;
    Tab tab = Tab::files;
    Idle idle;
    bool hasTrack = false;
};

// The current outline for the state.
QPainterPath currentPath(QSizeF bounds, const QRectF& resting, const State& state);

// Where the content views go.
struct Layout {
    QRectF compact;
    qreal notchWidth = 0;
    QRectF header;
    QRectF files;
    QRectF music;
    QRectF destinations;
    qreal destinationsTop = 44;
    bool operator==(const Layout&) const = default;
};
Layout layoutContents(QSizeF bounds, const QRectF& resting, const State& state);

// Which content views show, and which poll.
struct Visibility {
    bool compact = false;
    bool header = false;
    bool files = false;
    bool music = false;
    bool destinations = false;
    bool filesLive = false;
    bool musicLive = false;
    bool operator==(const Visibility&) const = default;
};
Visibility visibility(const State& state);

}  // namespace pelmar::ShelfGeometry
