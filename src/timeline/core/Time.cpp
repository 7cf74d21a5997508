#include "timeline/core/Time.h"

#include <cmath>

namespace pelmar::Time {

namespace {

// Whole units of `seconds` * `perSecond`, halves away from zero; 0 for times
// before 0 or not finite, capped far beyond any recording.
long long wholeUnits(double seconds, double perSecond) {
    constexpr double cap = 1e15;
    if (!(seconds > 0)) return 0;
    const double units = std::round(std::min(seconds * perSecond, cap));
    return static_cast<long long>(units);
}

}  // namespace

QString clock(double seconds) {
    const long long n = wholeUnits(seconds, 10);
    return QString::asprintf("%lld:%02lld.%lld", n / 600, (n / 10) % 60, n % 10);
}

QString shortClock(double seconds) {
    const long long s = wholeUnits(seconds, 1);
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

}  // namespace pelmar::Time
