// GIF bytes: the block reader and the frame decoder on raw bytes; the frames
// decoded, written by our GIF writer (and its LZW coder), decode back to the
// same pixels and delays wherever the writer is lossless (at most 255
// colours a frame, transparency included).
#include "FuzzHarness.h"

#include "compress/core/GifFrames.h"
#include "compress/core/GifWriter.h"

#include <set>

namespace {

using pelmar::fuzz::broken;
using pelmar::fuzz::expect;

constexpr int kGifFrames = 6;
constexpr std::int64_t kGifPixels = std::int64_t(1) << 18;

struct GifRead {
    QSize size;
    std::vector<pelmar::GifFrame> frames;
};

std::optional<GifRead> readGif(const std::filesystem::path& file) {
    const auto reader = pelmar::GifReader::open(file, kGifPixels);
    if (!reader) return std::nullopt;
    GifRead read{reader->size(), {}};
    while (read.frames.size() < kGifFrames) {
        std::optional<pelmar::GifFrame> frame = reader->next();
        if (!frame) break;
        expect(frame->image.size() == reader->size(), "a frame has the screen's size");
        read.frames.push_back(std::move(*frame));
    }
    return read;
}

// A transparent pixel is any pixel with alpha below 128, whatever its colour.
QRgb shownPixel(QRgb pixel) {
    return qAlpha(pixel) < 128 ? 0 : (pixel | 0xff000000u);
}

bool losslessForWriter(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (colours.insert(shownPixel(line[x])).second && colours.size() > 255) return false;
    }
    return true;
}

}  // namespace

PELMAR_FUZZ_HARNESS(gif_roundtrip) {
    const std::filesystem::path source = pelmar::fuzz::scratchFile("in.gif", bytes);
    const auto structure = pelmar::gifStructure(source);
    const auto count = pelmar::gifImageCount(source, 3);
    expect(structure.has_value() == count.has_value(), "the block reader and the counter agree on GIF-ness");
    if (structure) expect(*count == std::min(structure->images, 3), "the counter agrees with the block reader");

    const auto read = readGif(source);
    if (!read || read->frames.empty()) return;
    const std::filesystem::path written = pelmar::fuzz::scratch() / "out.gif";
    std::error_code ec;
    std::filesystem::remove(written, ec);
    {
        const auto writer = pelmar::GifWriter::create(written, read->size, 0);
        expect(writer != nullptr, "a GIF can be made");
        for (const pelmar::GifFrame& frame : read->frames)
            expect(writer->add(frame.image, frame.centiseconds.value_or(10)), "a frame can be added");
        expect(writer->finish(), "the GIF can be finished");
    }
    const auto back = readGif(written);
    expect(back && back->size == read->size && back->frames.size() == read->frames.size(),
           "the written GIF has the same size and frames");
    for (std::size_t i = 0; i < read->frames.size(); ++i) {
        const pelmar::GifFrame& a = read->frames[i];
        const pelmar::GifFrame& b = back->frames[i];
        expect(b.centiseconds == a.centiseconds.value_or(10), "a frame keeps its delay");
        if (!losslessForWriter(a.image)) continue;
        // The place is spelt out only for a pixel that differs: built for every one, it was most of the run.
        for (int y = 0; y < a.image.height(); ++y)
            for (int x = 0; x < a.image.width(); ++x)
                if (shownPixel(a.image.pixel(x, y)) != shownPixel(b.image.pixel(x, y)))
                    broken("a frame keeps its pixels",
                           "frame " + std::to_string(i) + " at " + std::to_string(x) + "," + std::to_string(y));
    }
}
