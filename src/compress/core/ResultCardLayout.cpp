/*
 * Turns byte counts into the result card's short texts, and works out its rectangles and what a
 * point on it hits; nothing is kept between calls. The size texts are joined from the number and
 * unit that scaled() returns, and savingText() puts a sign before the figure from saving().
 * hitAt() takes the chip rectangles from its caller, so they must come from chipRects() with the
 * same card size.
 */
#include "compress/core/ResultCardLayout.h"

#include <cmath>

namespace pelmar::ResultCardLayout {

std::pair<QString, QString> scaled(std::int64_t bytes) {
    if (bytes <= 999) return {QString::number(bytes), QStringLiteral("B")};
    if (bytes > 999'999'999) return {QString::number(double(bytes) / 1e9, 'f', 1), QStringLiteral("GB")};
    if (bytes > 999'999) {
        const double mb = double(bytes) / 1e6;
        // The limit is tested before rounding, so 99,960,000 bytes still gets a decimal and reads
        // "100.0".
        return {mb < 100 ? QString::number(mb, 'f', 1) : QString::number(std::llround(mb)), QStringLiteral("MB")};
    }
    // The unit is chosen before rounding too: 999,999 bytes gives 1000 KB, not 1.0 MB.
    return {QString::number(std::llround(double(bytes) / 1e3)), QStringLiteral("KB")};
}

QString pair(std::int64_t before, std::int64_t after) {
    const auto [n1, u1] = scaled(before);
    const auto [n2, u2] = scaled(after);
    const QString arrow = QStringLiteral(" \u2192 ");
    if (u1 == u2) return n1 + arrow + n2 + u' ' + u2;
    return n1 + u' ' + u1 + arrow + n2 + u' ' + u2;
}

QString sizeText(std::int64_t bytes) {
    const auto [number, unit] = scaled(bytes);
    return number + u' ' + unit;
}

std::int64_t saving(std::int64_t before, std::int64_t after) {
    // Also keeps zero from becoming the divisor below.
    if (before < 1) return 0;
    // Scaled first, so that exact halves stay exact.
    return std::llround(double(before - after) * 100.0 / double(before));
}

QString savingText(std::int64_t before, std::int64_t after) {
    const std::int64_t s = saving(before, after);
    // A conversion that grew its file says so with a plus, never "−-12%".
    return (s >= 0 ? QStringLiteral("\u2212") : QStringLiteral("+")) + QString::number(std::llabs(s)) + u'%';
}

QString countText(std::int64_t count) { return QString::number(count) + QStringLiteral(" files"); }

QRectF closeRect() { return {8, 8, 20, 20}; }

// Mirrors the close button: 20 wide with 8 left over, so a card 200 wide has it from 172 to 192.
QRectF revealRect(QSizeF size) { return {size.width() - 28, 8, 20, 20}; }

std::vector<QRectF> chipRects(const std::vector<double>& labelWidths, QSizeF size) {
    double total = 0;
    for (double w : labelWidths) total += w + 18;
    // Labels of 40 and 60 on a card 200 wide make chips of 58 and 78, 136 together, starting at 32
    // and 90.
    double x = size.width() / 2 - total / 2;
    std::vector<QRectF> rects;
    rects.reserve(labelWidths.size());
    for (double w : labelWidths) {
        rects.emplace_back(x, size.height() - 28, w + 18, 20);
        x += w + 18;
    }
    return rects;
}

Hit hitAt(QPointF p, QSizeF size, bool canReveal, const std::vector<QRectF>& chips) {
    using K = Hit::Kind;
    // The buttons are tested before the strip, so they win wherever the two overlap.
    if (closeRect().adjusted(-4, -4, 4, 4).contains(p)) return {K::close};
    if (canReveal && revealRect(size).adjusted(-4, -4, 4, 4).contains(p)) return {K::reveal};
    if (p.y() >= size.height() - 32 && !chips.empty()) {
        std::int64_t best = 0;
        double bestDistance = std::abs(chips[0].center().x() - p.x());
        for (std::size_t i = 1; i < chips.size(); ++i) {
            // Only the horizontal distance counts, so a point beside or below the chips still
            // reaches one.
            const double d = std::abs(chips[i].center().x() - p.x());
            if (d < bestDistance) {
                bestDistance = d;
                best = std::int64_t(i);
            }
        }
        return {K::chip, best};
    }
    return {K::body};
}

}  // namespace pelmar::ResultCardLayout
