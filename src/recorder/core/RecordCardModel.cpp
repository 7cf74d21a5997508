/*
 * Keeps what a finished take's card shows, works out its texts and numbers, and clears out old
 * copied movies. The model's setters store a value and then signal; the format alone also goes to
 * Defaults, from which the next model's constructor reads it. The text functions keep no state,
 * and the cleanup reports no errors, only a count.
 */
#include "recorder/core/RecordCardModel.h"

#include "platform/core/Defaults.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace pelmar {

RecordCardModel::RecordCardModel(QObject* parent)
    : QObject(parent),
      format_(Defaults::shared().string(formatKey) == QStringLiteral("MOV") ? Format::mov : Format::mp4) {}

void RecordCardModel::setFormat(Format format) {
    // Stored on every choice, so the next card starts with it.
    (void)Defaults::shared().set(formatKey, rawValue(format));
    // The signal is for real changes only, unlike the other setters here, which emit on every
    // call.
    if (format_ == format)
        return;
    format_ = format;
    emit formatChanged();
}

void RecordCardModel::setSummary(const QString& summary) {
    summary_ = summary;
    emit summaryChanged();
}

void RecordCardModel::setProgress(std::optional<double> progress) {
    progress_ = progress;
    emit progressChanged();
}

void RecordCardModel::setProgressLabel(const QString& label) {
    progressLabel_ = label;
    emit progressLabelChanged();
}

namespace RecordCardText {

QString clock(double seconds) {
    // Rounding comes before the split into fields, so 59.6 becomes 60 and shows "1:00", not
    // "0:60".
    const auto total = std::isfinite(seconds) ? qint64(std::llround(std::max(0.0, seconds))) : 0;
    const qint64 hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
    if (total < 3600)
        return QStringLiteral("%1:%2").arg(total / 60).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

QString summary(double duration, std::optional<qint64> bytes) {
    const QString size = QLocale().formattedDataSize(std::max<qint64>(0, bytes.value_or(0)), 1,
                                                     QLocale::DataSizeSIFormat);
    return clock(duration) + QStringLiteral(" \u00B7 ") + size;
}

// A take of 0.6 seconds gives 0.3; from one second on the result stays at 0.5.
double posterTime(double duration) { return std::clamp(duration * 0.5, 0.0, 0.5); }

double scrubFraction(double seconds, double duration) {
    // Written as a negated comparison so that a NaN duration also returns 0; the check on the
    // fraction below does the same for a NaN position.
    if (!(duration > 0))
        return 0;
    const double fraction = seconds / duration;
    if (!(fraction > 0))
        return 0;
    return std::min(fraction, 1.0);
}

QString movieName(const QString& folderName, ExportSettings::Format format) {
    return folderName + QLatin1Char('.') + rawValue(format).toLower();
}

QString copyLabel(ExportSettings::Format format) { return QStringLiteral("Copying as ") + rawValue(format); }

QString saveLabel(ExportSettings::Format format) { return QStringLiteral("Saving as ") + rawValue(format); }

QString percent(double progress) {
    // The small addition makes up for binary rounding: 0.29 * 100 comes out just below 29 and
    // would otherwise show as "28%".
    return QString::number(int(std::floor(std::clamp(progress, 0.0, 1.0) * 100 + 1e-9))) + QLatin1Char('%');
}

}  // namespace RecordCardText

}  // namespace pelmar

namespace pelmar::RecordCopies {

int removeOlderThan(const std::filesystem::path& folder, std::filesystem::file_time_type cutoff) {
    std::error_code ec;
    int removed = 0;
    // The error_code forms keep iteration from throwing on file system errors; a folder that can't
    // be opened sets ec, so the loop is skipped and 0 is returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so trouble with one entry skips that entry and the walk goes on.
        std::error_code fileEc;
        // Not followed: a link is never a copy of ours.
        if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc))
            continue;
        const auto changed = it->last_write_time(fileEc);
        // The error is tested first because a failed last_write_time returns the earliest possible
        // time, which would pass as old. remove() returns false for a file that is already gone,
        // so only files deleted here are counted.
        if (!fileEc && changed < cutoff && std::filesystem::remove(it->path(), fileEc))
            ++removed;
    }
    return removed;
}

}  // namespace pelmar::RecordCopies
