#pragma once

#include <QRectF>
#include <QSizeF>
#include <vector>

// The music panel's frames in the view's own coordinates (y down): artwork
// at the left, the text block beside it and the button row at the right.
namespace pelmar::MusicLayout {

struct Frames {
    QRectF artwork;
    QRectF title;
    QRectF artist;
    QRectF source;
    std::vector<QRectF> buttons;
    bool operator==(const Frames&) const = default;
};

// With a track the title, artist and source lines form a 48-point block
// centred vertically; without one the title alone is centred at x 0.
Frames frames(QSizeF view, bool hasTrack, int buttons = 5);

}  // namespace pelmar::MusicLayout
