#include "design/core/Palette.h"

#include "design/core/Theme.h"

namespace pelmar::Palette {

namespace {

QColor opaque(int r, int g, int b) { return QColor::fromRgb(r, g, b, 255); }
QColor white(int alpha) { return QColor::fromRgb(255, 255, 255, alpha); }

}  // namespace

// Function-local statics: made on first read, thread-safe, never replaced.
#define PELMAR_TOKEN(name, value)      \
    const QColor& name() {             \
        static const QColor c = value; \
        return c;                      \
    }

PELMAR_TOKEN(ground, opaque(0x0A, 0x0A, 0x0A))
PELMAR_TOKEN(surface100, opaque(0x12, 0x12, 0x12))
PELMAR_TOKEN(surface200, opaque(0x1A, 0x1A, 0x1A))
PELMAR_TOKEN(surface300, opaque(0x24, 0x24, 0x24))
PELMAR_TOKEN(ink, opaque(0xED, 0xED, 0xED))
PELMAR_TOKEN(ink2, opaque(0xB8, 0xB8, 0xB8))
PELMAR_TOKEN(muted, opaque(0x8F, 0x8F, 0x8F))
PELMAR_TOKEN(disabled, opaque(0x6B, 0x6B, 0x6B))
PELMAR_TOKEN(greenSoft, opaque(0xA9, 0xD3, 0xBC))
PELMAR_TOKEN(button, opaque(0x6F, 0xA5, 0x86))
PELMAR_TOKEN(buttonHover, opaque(0x82, 0xB9, 0x9A))
PELMAR_TOKEN(buttonInk, opaque(0x0A, 0x0A, 0x0A))
PELMAR_TOKEN(hairline, white(15))
PELMAR_TOKEN(hairlineStrong, white(31))
PELMAR_TOKEN(gridLine, white(6))
PELMAR_TOKEN(annotate, opaque(0xE8, 0xA8, 0x7C))
PELMAR_TOKEN(danger, opaque(0xFF, 0x8A, 0x80))

#undef PELMAR_TOKEN

// Not a copy: the accent itself, so the two can never disagree.
const QColor& green() { return Theme::accent(); }

// Derived from the accent, not from green(), so it follows the brand colour.
const QColor& greenTint() {
    static const QColor c = [] {
        QColor tint = Theme::accent();
        tint.setAlpha(46);
        return tint;
    }();
    return c;
}

}  // namespace pelmar::Palette
