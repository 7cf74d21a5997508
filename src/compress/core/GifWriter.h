#pragma once

#include <QImage>
#include <QSize>
#include <filesystem>
#include <memory>
#include <vector>

namespace pelmar {

// An animated GIF written frame by frame. Each frame gets its own palette:
// its exact colours when it has at most 256, otherwise a median cut of them.
// Pixels that did not change from the frame before are left transparent and
// each frame is cropped to what changed, so that still parts cost nothing.
class GifWriter {
public:
    // A new file at `file` (never replacing one) for frames of `size` that
    // play `loops` times more (0: for ever); nothing when it cannot be made.
    // `palette`, at most 255 colours that most frames use (the palette of a
    // source, one made for a whole video), becomes the file's global colour
    // table, which frames drawn only in its colours share; without one the
    // first frame's colours are taken.
    static std::unique_ptr<GifWriter> create(const std::filesystem::path& file, QSize size, int loops,
                                             std::vector<QRgb> palette = {});
    ~GifWriter();  // a file not finished is deleted
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // Adds a frame of the writer's size shown for `centiseconds` (clamped to
    // 0…65535). Pixels with alpha below 128 are transparent. False once
    // writing failed.
    bool add(const QImage& frame, int centiseconds);
    // Writes what is pending and the trailer and flushes the file to disk.
    bool finish();

    struct State;

private:
    explicit GifWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace pelmar
