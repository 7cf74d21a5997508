/*
 * Holds the bar's values and emits changed() only when a setter brings a different value, so
 * repeated writes cause no repaint requests; the clock text is worked out from the elapsed seconds
 * on demand.
 */
#include "recorder/core/RecordBarModel.h"

#include <cmath>

namespace pelmar {

namespace {

template <typename T>
bool assign(T& member, T value) {
    // The setters emit on true only, so a listener that writes the same value back from changed()
    // starts no loop.
    if (member == value) return false;
    member = value;
    return true;
}

}  // namespace

void RecordBarModel::setElapsed(double seconds) {
    if (assign(elapsed_, seconds)) emit changed();
}
void RecordBarModel::setPaused(bool paused) {
    if (assign(isPaused_, paused)) emit changed();
}
void RecordBarModel::setMuted(bool muted) {
    if (assign(isMuted_, muted)) emit changed();
}
void RecordBarModel::setHasMicrophone(bool has) {
    if (assign(hasMicrophone_, has)) emit changed();
}
void RecordBarModel::setMicLevel(float level) {
    if (assign(micLevel_, level)) emit changed();
}
void RecordBarModel::setConfirmingDelete(bool confirming) {
    if (assign(isConfirmingDelete_, confirming)) emit changed();
}

QString RecordBarModel::clockText(double seconds) {
    // NaN, infinities and negatives count as 0, because converting a NaN or an infinity to an
    // integer is undefined. 3725.9 becomes 3725, shown as "1:02:05".
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    const auto two = [](long long n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (s < 3600) return two(s / 60) + u':' + two(s % 60);
    return QString::number(s / 3600) + u':' + two((s / 60) % 60) + u':' + two(s % 60);
}

}  // namespace pelmar
