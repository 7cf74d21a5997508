/*
 * Formats a byte count by rounding at the current unit's precision and moving up a unit while the
 * rounded number reaches 1000. The sign is set apart first, so the loop works on a magnitude.
 */
#include "platform/core/ByteCount.h"

#include <QLocale>
#include <array>
#include <cmath>

namespace pelmar {

QString formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    // Going through double avoids negating the lowest int64 value, which would overflow.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000) {
        const auto count = static_cast<long long>(magnitude);
        return sign + QString::number(count) + (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = magnitude / 1000;
    std::size_t unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, units[unit].decimals);
        const double rounded = std::round(value * scale) / scale;
        // 999600 bytes is 999.6 KB and rounds to 1000, so it goes round again as 0.9996 and comes
        // out as "1 MB". The last unit takes whatever is left.
        if (rounded < 1000 || unit + 1 == units.size()) {
            QLocale locale;
            locale.setNumberOptions(QLocale::OmitGroupSeparator);
            QString text = locale.toString(rounded, 'f', units[unit].decimals);
            if (units[unit].decimals > 0) {
                // 1.50 → 1.5, 2.00 → 2
                while (text.endsWith(u'0')) text.chop(1);
                if (text.endsWith(locale.decimalPoint())) text.chop(locale.decimalPoint().size());
            }
            return sign + text + u' ' + QLatin1StringView(units[unit].name);
        }
        value /= 1000;
        ++unit;
    }
}

}  // namespace pelmar
