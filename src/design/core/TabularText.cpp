/*
 * Places characters from left to right in one pass, after measuring the widest of the digits 0 to
 * 9.
 */
#include "design/core/TabularText.h"

#include <algorithm>

namespace pelmar {

TabularText TabularText::layout(const QString& text, const std::function<double(QChar)>& advance) {
    double cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit) cell = std::max(cell, advance(QChar(digit)));
    TabularText laid;
    for (const QChar c : text) {
        const double own = advance(c);
        if (c.isDigit()) {
            // Half the spare room goes on the left: a digit 6 wide in a cell of 8 starts 1 further
            // in.
            laid.x.append(laid.width + (cell - own) / 2);
            laid.width += cell;
        } else {
            laid.x.append(laid.width);
            laid.width += own;
        }
    }
    return laid;
}

}  // namespace pelmar
