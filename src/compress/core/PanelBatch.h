#pragma once

#include "compress/core/CompressionResult.h"
#include "compress/core/ConvertTarget.h"
#include "compress/core/MediaKind.h"
#include "compress/core/Replacement.h"
#include "shell/core/CompressionServices.h"

#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// The compression panel's batch, apart from its window: which dropped files
// it takes, its chips, what the card shows and where conversions go.
namespace pelmar::PanelBatch {

enum class Mode { compress, convert };

// One file of the batch.
struct Job {
    std::filesystem::path url;
    std::int64_t size = 0;  // 0 when it could not be read
    double fraction = 0;    // reports stop at 0.99; 1 once the outcome is applied
    std::optional<Capture::CompressionResult> result;
    std::optional<Capture::Replaced> replaced;  // compress mode, for undo
    QString failure;                            // why it gave nothing, when it failed
};

// Display values of the result card.
struct CardValues {
    std::int64_t before = 0;
    std::optional<std::int64_t> after;
    double progress = 0;
    bool finished = false;
    bool nothingGained = false;
    QString failure;  // a finished run without results: the first job's failure
    bool canReveal = false;
    std::int64_t count = 1;
    bool operator==(const CardValues&) const = default;
};

// The jobs for `urls`, with their sizes read now.
std::vector<Job> jobsFor(const std::vector<std::filesystem::path>& urls);
// Sums over the jobs, each weighing at least 1 in the progress.
CardValues aggregate(const std::vector<Job>& jobs, bool running);
// One file per job: its result when it has one, else the original.
std::vector<std::filesystem::path> finishedFiles(const std::vector<Job>& jobs);
// The results, in job order.
std::vector<std::filesystem::path> outputs(const std::vector<Job>& jobs);

// Of dropped files and folders (at most 3000 files after expansion), those
// the mode handles, each file once even when reached twice. In compress mode
// a file of no known kind is kept only when dropped directly.
std::vector<std::filesystem::path> selection(const std::vector<std::filesystem::path>& dropped, Mode mode);

// The file's kind, image when it has none.
MediaKind kindOrImage(const std::filesystem::path& file);
// Chip labels and the saved choice among them.
QStringList options(Mode mode, MediaKind firstKind);
std::int64_t savedChoice(Mode mode, MediaKind firstKind);
CompressionLevel levelOf(std::int64_t choice);
ConvertTarget targetOf(std::int64_t choice, MediaKind firstKind);
// Stores the choice as the default for later runs.
void saveChoice(Mode mode, std::int64_t choice, MediaKind firstKind);

// Whether a compressed copy of `original` is worth putting in its place:
// smaller than the file is now. A file left as it was keeps its bytes and
// its time, and gets no backup.
bool shrinks(const Capture::CompressionResult& made, const std::filesystem::path& original);

// Moves a converted `output` beside `original` as "<stem>.<ext>", or
// "<stem>-2.<ext>", "-3" … when that name is taken; never replaces a file.
// It gets the mode of a new file under the umask (0644 under 022).
// The place it went to, or nothing (the output is then deleted).
std::optional<std::filesystem::path> moveBeside(const std::filesystem::path& output,
                                                const std::filesystem::path& original);

}  // namespace pelmar::PanelBatch
