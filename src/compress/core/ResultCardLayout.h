#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

// The result card's texts, geometry and hit-testing, apart from its widget.
// Coordinates are the card's own, y down, in points.
namespace pelmar::ResultCardLayout {

// What a point of the card means.
struct Hit {
    enum class Kind { chip, close, reveal, body };
    Kind kind = Kind::body;
    std::int64_t index = 0;  // for a chip only
    bool operator==(const Hit& other) const {
        return kind == other.kind && (kind != Kind::chip || index == other.index);
    }
};

// Byte count in decimal units: ("12.4", "MB"), ("999", "B"), ("1000", "KB").
std::pair<QString, QString> scaled(std::int64_t bytes);
// "3.2 → 1.1 MB" when both units agree, else "900 KB → 1.2 MB".
QString pair(std::int64_t before, std::int64_t after);
// The size while working: "12.4 MB".
QString sizeText(std::int64_t bytes);
// Saved percentage, rounded half away from zero; 0 when `before` < 1, below
// 0 when the outputs grew.
std::int64_t saving(std::int64_t before, std::int64_t after);
// "−38%" (U+2212) for a saving of zero or more; "+12%" for a file that grew.
QString savingText(std::int64_t before, std::int64_t after);
// "3 files".
QString countText(std::int64_t count);

// Fixed rectangles of a card of `size`.
QRectF closeRect();
QRectF revealRect(QSizeF size);
// The chips side by side, centred, 18 pt wider than their labels, 28 pt above
// the bottom edge; empty for no labels.
std::vector<QRectF> chipRects(const std::vector<double>& labelWidths, QSizeF size);

// The target at `p`: the round buttons grown by 4 pt, then the whole bottom
// 32 pt strip for the chip whose centre is nearest (ties to the earlier one),
// else the body.
Hit hitAt(QPointF p, QSizeF size, bool canReveal, const std::vector<QRectF>& chips);

}  // namespace pelmar::ResultCardLayout
