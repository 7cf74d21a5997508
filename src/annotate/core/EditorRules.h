#pragma once

#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

class QKeyEvent;

// The screenshot editor window's fixed measures and its two pure rules: the
// size it opens at and the Ctrl shortcuts it answers.
namespace pelmar::EditorRules {

inline constexpr double toolbarHeight = 76;
inline constexpr double backdropBarHeight = 64;
inline constexpr double imageMargin = 20;  // around the image, each side
inline constexpr double minimumWidth = 760;
inline constexpr double maximumWidth = 1100;
inline constexpr double maximumHeight = 826;
// The toolbar row's distance from the window's left edge. The window manager
// draws the title bar and its buttons, so nothing sits under the row.
inline constexpr double toolbarLeading = 20;
inline constexpr double toolbarTrailing = 20;

// The content size for an image of `image` pixels, one pixel per point,
// shrunk (never enlarged) to fit 92 % of the work area of the screen in use,
// at most 1100 x 826, and at least 760 wide unless that area is narrower.
// Without a screen the area is 1100 x 826.
QSizeF contentSize(QSize image, std::optional<QSizeF> workArea);

// The window command of a key press: "c", "s", "=", "+", "-" or "0" when
// exactly Ctrl is held (or Ctrl and Shift giving "+"), with no keypad key and
// no Caps Lock; nothing for every other press.
std::optional<QString> commandKey(const QKeyEvent& event);

}  // namespace pelmar::EditorRules
