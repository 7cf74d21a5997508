#pragma once

#include "recording-model/core/ProjectRecords.h"

#include <QObject>
#include <QString>
#include <optional>

namespace pelmar {

// What the card of a finished take shows below its preview: the length and
// size, the movie format of Copy and Save as, and a running export's label
// and progress. The format is shared by every card and kept across starts:
// each assignment is stored at once. Main thread.
class RecordCardModel : public QObject {
    Q_OBJECT
public:
    using Format = ExportSettings::Format;

    // Reads the stored format: "MOV" is MOV, anything else (or nothing) MP4.
    explicit RecordCardModel(QObject* parent = nullptr);

    Format format() const { return format_; }
    // Stores "MP4" or "MOV" under formatKey, even when unchanged.
    void setFormat(Format format);

    QString summary() const { return summary_; }
    void setSummary(const QString& summary);

    // Present while an export runs, 0…1.
    std::optional<double> progress() const { return progress_; }
    void setProgress(std::optional<double> progress);
    QString progressLabel() const { return progressLabel_; }
    void setProgressLabel(const QString& label);

    static inline const QString formatKey = QStringLiteral("recordExportFormat");

signals:
    void formatChanged();
    void summaryChanged();
    void progressChanged();
    void progressLabelChanged();

private:
    Format format_;
    QString summary_;
    std::optional<double> progress_;
    QString progressLabel_;
};

// The card's texts and numbers.
namespace RecordCardText {

// Whole seconds, halves away from zero: "0:07", "12:30", "1:02:03".
QString clock(double seconds);
// The clock, " · " and the size in SI units ("12.3 MB"); an unknown size
// counts as 0 bytes.
QString summary(double duration, std::optional<qint64> bytes);
// The poster's time: half a second in, or the middle of a shorter take.
double posterTime(double duration);
// How far along the bottom the scrub bar reaches, 0…1; 0 for a take of no length.
double scrubFraction(double seconds, double duration);
// "<folder name>.mp4" or ".mov".
QString movieName(const QString& folderName, ExportSettings::Format format);
// "Copying as MP4", "Saving as MOV".
QString copyLabel(ExportSettings::Format format);
QString saveLabel(ExportSettings::Format format);
// The running export's whole percent, truncated: 0.994 is "99%".
QString percent(double progress);

}  // namespace RecordCardText

}  // namespace pelmar

#include <chrono>
#include <filesystem>

namespace pelmar::RecordCopies {

// The movies that Copy puts on the clipboard live here, under the large
// scratch folder: a long take would fill the small runtime folder.
inline constexpr std::string_view folderName = "Copies";
inline constexpr std::chrono::hours keptFor{72};

// Removes the regular files of `folder` last changed before `cutoff`;
// anything else is left. Returns how many went. A missing folder is empty.
int removeOlderThan(const std::filesystem::path& folder, std::filesystem::file_time_type cutoff);

}  // namespace pelmar::RecordCopies
