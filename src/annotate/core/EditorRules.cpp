/*
 * Computes the editor's opening size from the image and work area, and maps key presses to command
 * strings.
 */
#include "annotate/core/EditorRules.h"

#include <QKeyEvent>
#include <algorithm>

namespace pelmar::EditorRules {

namespace {

// X11's Caps Lock bit in a key event's state; Qt keeps it out of modifiers().
constexpr quint32 lockMask = 1u << 1;

}  // namespace

QSizeF contentSize(QSize image, std::optional<QSizeF> workArea) {
    const double aw = workArea ? std::min(0.92 * workArea->width(), maximumWidth) : maximumWidth;
    const double ah = workArea ? std::min(0.92 * workArea->height(), maximumHeight) : maximumHeight;
    // At least 1, so an empty image cannot divide by zero below.
    const double w = std::max(1, image.width()), h = std::max(1, image.height());
    const double chrome = 2 * imageMargin + toolbarHeight + backdropBarHeight;
    // For 1920 x 1080 without a work area, the width limits: 1060 / 1920 is about 0.55, giving
    // 1100 x 776.
    const double s = std::min({1.0, (aw - 2 * imageMargin) / w, (ah - chrome) / h});
    // The outer minimum comes last so a narrow work area overrides the minimum width.
    return QSizeF(std::min(std::max(w * s + 2 * imageMargin, minimumWidth), aw), std::min(h * s + chrome, ah));
}

std::optional<QString> commandKey(const QKeyEvent& event) {
    if (event.nativeModifiers() & lockMask) return std::nullopt;
    const Qt::KeyboardModifiers mods = event.modifiers();
    const int key = event.key();
    // Comparing the whole set rejects keypad keys too, as Qt flags them with a modifier of their
    // own.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (key != Qt::Key_Plus) return std::nullopt;
    } else if (mods != Qt::ControlModifier) {
        return std::nullopt;
    }
    switch (key) {
    case Qt::Key_C: return QStringLiteral("c");
    case Qt::Key_S: return QStringLiteral("s");
    case Qt::Key_Equal: return QStringLiteral("=");
    case Qt::Key_Plus: return QStringLiteral("+");
    case Qt::Key_Minus: return QStringLiteral("-");
    case Qt::Key_0: return QStringLiteral("0");
    default: return std::nullopt;
    }
}

}  // namespace pelmar::EditorRules
