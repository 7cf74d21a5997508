/*
 * Turns stored numbers into the short texts of the controls and the export line. Pixel, percent,
 * decibel, factor and seconds texts check the value first and fall back to the dash.
 * ExportProgress::at derives the time left, which exportDetails appends when there is one. Speeds
 * follow the user's locale; the other numbers do not.
 */
#include "video-editor/core/InspectorTexts.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace pelmar::InspectorTexts {

namespace {

// Beyond this no whole number is shown (a hand-edited project file).
constexpr double kLargest = 1e12;
const QString kUnreadable = QStringLiteral("—");

// The check comes first because llround gives an unspecified result for a value that long long
// cannot hold.
std::optional<long long> whole(double value) {
    if (!std::isfinite(value) || std::abs(value) > kLargest) return std::nullopt;
    return std::llround(value);
}

QString wholeWith(double value, const QString& unit) {
    const auto n = whole(value);
    return n ? QString::number(*n) + unit : kUnreadable;
}

// A C format of one double, or the dash when the value cannot be shown.
QString formatted(const char* format, double value) {
    if (!std::isfinite(value) || std::abs(value) > kLargest) return kUnreadable;
    return QString::asprintf(format, value);
}

}  // namespace

QString pixels(double fraction, double width, double height) {
    const double longer = width <= height ? height : width;
    return wholeWith(fraction * longer, QStringLiteral(" px"));
}

QString wholePixels(double value) { return wholeWith(value, QStringLiteral(" px")); }

QString percent(double fraction) { return wholeWith(fraction * 100, QStringLiteral("%")); }

// Cuts where percent() rounds: 0.559 gives "55%" here and "56%" there.
QString truncatedPercent(double fraction) {
    const double v = fraction * 100;
    if (!std::isfinite(v) || std::abs(v) > kLargest) return kUnreadable;
    return QString::number(static_cast<long long>(std::trunc(v))) + QLatin1Char('%');
}

QString decibels(double gain) { return formatted("%+.0f dB", gain); }
QString times(double factor) { return formatted("%.1fx", factor); }
QString seconds(double value) { return formatted("%.1fs", value); }

// A mark of 5 s allows 2, one of 0.05 s or with its end before its start allows 0.1. With 0.1 as
// the first argument of max, a NaN length also gives 0.1.
double fadeLimit(double start, double end) { return std::min(2.0, std::max(0.1, end - start)); }

QString speed(double value) { return QLocale().toString(value) + QChar(0x00D7); }
QString speedName(double value) { return QLocale().toString(value) + QStringLiteral(" times speed"); }

ExportProgress ExportProgress::at(double progress, double elapsed) {
    ExportProgress face;
    face.fraction = progress > 0 ? std::min(progress, 1.0) : 0.0;  // NaN counts as 0
    face.percent = int(std::trunc(face.fraction * 100));
    if (face.fraction > 0.02 && std::isfinite(elapsed)) {
        // Time spent, scaled by the work left over the work done: a quarter done after 30 s leaves
        // 0.75 * 30 / 0.25 = 90 s. A negative elapsed time counts as 0.
        const double left = (1 - face.fraction) * std::max(0.0, elapsed) / face.fraction;
        face.secondsLeft = whole(left);
    }
    return face;
}

QString exportDetails(const QString& fileName, const QString& quality, double speed,
                      const ExportProgress& progress) {
    const QString dot = QStringLiteral(" · ");
    QString line = fileName + dot + quality + dot + QLocale().toString(speed) + QChar(0x00D7);
    if (progress.secondsLeft)
        line += QStringLiteral(" · about ") + QString::number(*progress.secondsLeft) + QStringLiteral(" s left");
    return line;
}

}  // namespace pelmar::InspectorTexts
