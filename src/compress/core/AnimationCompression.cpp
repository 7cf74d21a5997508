#include "compress/core/AnimationCompression.h"

#include "compress/core/CompressionFailure.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/Dispatch.h"
#include "compress/core/GifFrames.h"
#include "compress/core/GifWriter.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/Scratch.h"
#include "shell/core/ImageFiles.h"

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

// The logical screen of an animation, decoded whole for each frame.
constexpr std::int64_t kMaxAnimationPixels = std::int64_t(16) << 20;
// A frame without a graphic control block is shown for a tenth of a second.
constexpr int kDefaultCentiseconds = 10;

}  // namespace

std::optional<CompressionResult> compressAnimation(const fs::path& file, CompressionLevel level,
                                                   const Progress& progress) {
    const std::optional<GifStructure> structure = gifStructure(file);
    if (!structure) return std::nullopt;
    // Written again, a file that breaks off would lose what follows the break.
    if (!structure->complete) {
        noteFailure(damagedFailure(file));
        return std::nullopt;
    }
    if (structure->images < 2) return compress(file, level);

    const LevelParameters& p = parameters(level);
    const int step = p.gifDropsFrames && structure->images >= 9 ? 2 : 1;
    const int entries = (structure->images + step - 1) / step;
    std::unique_ptr<GifReader> reader = GifReader::open(file, kMaxAnimationPixels);
    if (!reader) return std::nullopt;
    const int limit = p.gifMaxSide;
    const bool shrink = limit > 0 && std::max(reader->size().width(), reader->size().height()) > limit;
    const QSize size = shrink ? fitInto(reader->size(), limit) : reader->size();

    const std::optional<fs::path> out = scratchFile(file.stem().string() + "-compressed", "gif");
    if (!out) return std::nullopt;
    // Scaled frames have colours of their own; unscaled ones share the source's.
    std::unique_ptr<GifWriter> writer = GifWriter::create(*out, size, structure->loops.value_or(0),
                                                          shrink ? std::vector<QRgb>{} : reader->globalColours());
    if (!writer) {
        discard(*out);
        return std::nullopt;
    }
    // Every frame is decoded, also those dropped: a damaged one anywhere
    // leaves the file as it is.
    int decoded = 0, written = 0;
    bool failed = false;
    while (std::optional<GifFrame> frame = reader->next()) {
        if (decoded++ % step != 0) continue;
        const QImage image = shrink ? frame->image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    : frame->image;
        if (!writer->add(image, frame->centiseconds.value_or(kDefaultCentiseconds) * step)) {
            failed = true;
            break;
        }
        ++written;
        if (progress) progress(double(written) / entries);
    }
    const bool whole = !failed && decoded == structure->images && written == entries;
    const bool finished = whole && writer->finish();
    writer.reset();  // an unfinished file goes with it
    if (!finished) {
        if (!failed && decoded != structure->images) noteFailure(damagedFailure(file));
        discard(*out);
        return std::nullopt;
    }
    std::optional<CompressionResult> kept = keepIfSmaller(*out, file);
    if (!kept) discard(*out);
    return kept;
}

}  // namespace pelmar::Capture
