/*
 * Divides the music panel's width: the buttons take a fixed row at the right, the artwork a square
 * at the left, and the text what remains.
 */
#include "shelf/core/MusicLayout.h"

#include <algorithm>

namespace pelmar::MusicLayout {

Frames frames(QSizeF view, bool hasTrack, int buttons) {
    const qreal w = view.width(), h = view.height();
    Frames f;
    const qreal side = std::min<qreal>(64, h);
    f.artwork = QRectF(0, (h - side) / 2, side, side);
    // Five buttons take 5 * 38 + 4 * 2 = 198 points; the step of 40 below is a button and its gap.
    const qreal row = buttons * 38 + std::max(buttons - 1, 0) * 2;
    for (int i = 0; i < buttons; ++i) f.buttons.emplace_back(w - row + i * 40, (h - 38) / 2, 38, 38);
    const qreal x = hasTrack ? side + 14 : 0;
    // A view too narrow for the text gives width 0, not a negative one.
    const qreal width = std::max<qreal>(0, w - row - 16 - x);
    if (hasTrack) {
        // Top down: title, artist, source, in a block of 48 centred on the view.
        const qreal top = (h - 48) / 2;
        f.title = QRectF(x, top, width, 18);
        f.artist = QRectF(x, top + 18, width, 16);
        f.source = QRectF(x, top + 34, width, 14);
    } else {
        f.title = QRectF(x, (h - 18) / 2, width, 18);
    }
    return f;
}

}  // namespace pelmar::MusicLayout
