#pragma once

#include <QString>
#include <optional>

// The value texts of the inspector's panes and of the export sheet, made from
// the stored values each time a control is shown. Whole numbers round halves
// away from zero; a value that is not finite, or too large for a whole
// number, reads as "—" instead of an undefined conversion.
namespace pelmar::InspectorTexts {

// round(fraction x longer side) and " px": 0.08 of 1920 x 1080 is "154 px".
QString pixels(double fraction, double width, double height);
// A whole number of pixels: 60.5 is "61 px".
QString wholePixels(double value);
// round(value x 100) and "%": 0.6 is "60%".
QString percent(double fraction);
// The whole part of value x 100 and "%": a music volume of 0.3 is "30%".
QString truncatedPercent(double fraction);
// "%+.0f dB": 0 is "+0 dB", 4.6 "+5 dB", -0.4 "-0 dB".
QString decibels(double gain);
// "%.1fx": 1.6 is "1.6x".
QString times(double factor);
// "%.1fs": 0.3 is "0.3s".
QString seconds(double value);

// The largest fade of a mark from `start` to `end`: min(2, max(0.1, end - start)).
double fadeLimit(double start, double end);

// An export speed as a chip shows it: the locale's number and "×" (0.25×, 1×, 1.15×).
QString speed(double value);
// What assistive technology reads for a chip: "1.5 times speed".
QString speedName(double value);

// The progress face of a running export.
struct ExportProgress {
    double fraction = 0;                    // clamped to 0...1
    int percent = 0;                        // whole part of fraction x 100
    std::optional<long long> secondsLeft;   // only beyond 0.02

    // For a reported `progress` after `elapsed` seconds.
    static ExportProgress at(double progress, double elapsed);
};

// The details line: "<file> · <quality> · <speed>×[ · about <s> s left]".
QString exportDetails(const QString& fileName, const QString& quality, double speed,
                      const ExportProgress& progress);

}  // namespace pelmar::InspectorTexts
