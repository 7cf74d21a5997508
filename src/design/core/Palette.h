#pragma once

#include <QColor>

// The design system's closed set of colour tokens. The palette is dark and has
// no light or dark variants: every token is one fixed colour, made once on its
// first read and shared for the life of the process (read them on every
// redraw rather than building colours from numbers while drawing).
namespace pelmar::Palette {

const QColor& ground();          // #0A0A0A
const QColor& surface100();      // #121212
const QColor& surface200();      // #1A1A1A
const QColor& surface300();      // #242424
const QColor& ink();             // #EDEDED
const QColor& ink2();            // #B8B8B8
const QColor& muted();           // #8F8F8F
const QColor& disabled();        // #6B6B6B
const QColor& green();           // the very object of Theme::accent()
const QColor& greenSoft();       // #A9D3BC
const QColor& greenTint();       // Theme::accent() with alpha 46/255
const QColor& button();          // #6FA586, fill of primary and split buttons
const QColor& buttonHover();     // #82B99A, the same fill under the pointer
const QColor& buttonInk();       // #0A0A0A, ink drawn on green (own token, not ground)
const QColor& hairline();        // white, alpha 15/255
const QColor& hairlineStrong();  // white, alpha 31/255
const QColor& gridLine();        // white, alpha 6/255
const QColor& annotate();        // #E8A87C
const QColor& danger();          // #FF8A80

}  // namespace pelmar::Palette
