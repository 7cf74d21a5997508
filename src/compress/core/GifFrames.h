#pragma once

#include <QImage>
#include <QSize>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar {

// The number of images in the GIF file at `file`, counting no further than
// `stopAt`; nothing when the file is not a GIF. Reads only the block
// structure, never decodes pixels; a file that breaks off counts the images
// before the break.
std::optional<int> gifImageCount(const std::filesystem::path& file, int stopAt);

// What the block structure of a GIF file tells without decoding pixels.
struct GifStructure {
    QSize screen;
    int images = 0;
    std::optional<int> loops{};  // from the NETSCAPE2.0 block; 0 loops for ever
    bool complete = false;     // every block read, up to the trailer
};
std::optional<GifStructure> gifStructure(const std::filesystem::path& file);

// One image of an animation composited over the ones before it as a viewer
// shows it, and its delay from the graphic control block.
struct GifFrame {
    QImage image;                     // ARGB32, the logical screen's size
    std::optional<int> centiseconds;  // nothing without a graphic control block
};

// The frames of a GIF file in order, decoded one at a time with the
// disposal of each applied before the next is drawn.
class GifReader {
public:
    // Nothing when the file is not a readable GIF or its screen is larger
    // than `maxPixels`.
    static std::unique_ptr<GifReader> open(const std::filesystem::path& file, std::int64_t maxPixels);
    virtual ~GifReader() = default;

    QSize size() const { return size_; }
    // The distinct colours of the file's global colour table, if it has one.
    const std::vector<QRgb>& globalColours() const { return globalColours_; }
    // The next frame; nothing at the end or at the first damaged block.
    virtual std::optional<GifFrame> next() = 0;

protected:
    QSize size_;
    std::vector<QRgb> globalColours_;
};

}  // namespace pelmar
