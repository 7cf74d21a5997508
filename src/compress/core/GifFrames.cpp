/*
 * Reads GIF files through giflib in two ways: `walk` counts images and notes the loop count
 * without decoding pixels, while `Reader` composes full frames one at a time. Both open the file
 * with `openGif` and go through its records strictly forward. The reader keeps a canvas between
 * calls: each image is drawn over what the previous one's disposal left behind, so frames come
 * only in order and none can be skipped.
 */
#include "compress/core/GifFrames.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelmar {

namespace {

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

// Never blocks on a FIFO or device named like a GIF.
Gif openGif(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The non-blocking open returns at once even for a FIFO; this test then turns away whatever is
    // not a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int error = 0;
    return Gif(DGifOpenFileHandle(fd, &error));  // owns fd from here, also on failure
}

// Reads the rest of an extension whose first sub-block is `block`, taking
// what is asked for: the loop count of a NETSCAPE2.0 block, a graphic
// control block. False when the file breaks off.
bool readExtension(GifFileType* gif, int code, GifByteType* block, std::optional<int>* loops,
                   std::optional<GraphicsControlBlock>* control) {
    bool netscape = false;
    // The first byte of a sub-block is its length, so the text starts at `block + 1`.
    if (block && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
        netscape = true;
    if (block && code == GRAPHICS_EXT_FUNC_CODE && control && block[0] == 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(4, block + 1, &gcb) == GIF_OK) *control = gcb;
    }
    // The loop runs on to the null block even when everything wanted has been found; otherwise the
    // next record would be read from the middle of this extension.
    while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        // The loop count is little-endian after an id byte of 1: the bytes 44 and 1 give 44 + 256
        // = 300. Clearing `netscape` makes the first count in the extension stand.
        if (netscape && block && block[0] >= 3 && block[1] == 1 && loops) {
            *loops = block[2] | (block[3] << 8);
            netscape = false;
        }
    }
    return true;
}

class Reader final : public GifReader {
public:
    Reader(Gif gif, std::int64_t maxPixels) : gif_(std::move(gif)), maxPixels_(maxPixels) {
        size_ = QSize(gif_->SWidth, gif_->SHeight);
        if (const ColorMapObject* map = gif_->SColorMap)
            for (int i = 0; i < map->ColorCount; ++i) {
                const QRgb c = qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
                // Each colour is kept once, at its first place in the palette.
                if (std::find(globalColours_.begin(), globalColours_.end(), c) == globalColours_.end())
                    globalColours_.push_back(c);
            }
        // If the memory cannot be had, the image is null and `next` returns nothing.
        canvas_ = QImage(size_, QImage::Format_ARGB32);
        canvas_.fill(Qt::transparent);
    }

    std::optional<GifFrame> next() override {
        if (done_ || canvas_.isNull()) return std::nullopt;
        // A control block applies to the image that follows it, so it is collected across records
        // and starts empty for each frame; of several before one image, the last readable one
        // counts.
        std::optional<GraphicsControlBlock> control;
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_.get(), &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE) break;
            if (record == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_.get(), &code, &block) == GIF_ERROR ||
                    !readExtension(gif_.get(), code, block, nullptr, &control))
                    break;
            } else if (record == IMAGE_DESC_RECORD_TYPE) {
                if (std::optional<GifFrame> frame = image(control)) return frame;
                break;
            }
        }
        // The end is final, also after damage: a later call does not try to read on from a broken
        // position.
        done_ = true;
        return std::nullopt;
    }

private:
    // Decodes one image and composes it onto the canvas. All its lines are read before the canvas
    // changes, so an image that breaks off leaves the canvas as it was.
    std::optional<GifFrame> image(const std::optional<GraphicsControlBlock>& control) {
        if (DGifGetImageDesc(gif_.get()) == GIF_ERROR) return std::nullopt;
        const GifImageDesc& desc = gif_->Image;
        // An image's own palette takes precedence over the global one; a file may have neither.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
        const int width = desc.Width, height = desc.Height;
        // An image larger than the screen limit is damage, not a picture to allocate.
        if (width <= 0 || height <= 0 || std::int64_t(width) * height > maxPixels_) return std::nullopt;
        std::vector<GifPixelType> indexes(std::size_t(width) * std::size_t(height));
        // Interlaced lines arrive in four passes: for a height of 10 these are rows 0 and 8, then
        // 4, then 2 and 6, then the odd rows 1 to 9.
        static constexpr int kOffsets[] = {0, 4, 2, 1}, kSteps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < (desc.Interlace ? 4 : 1); ++pass) {
            const int first = desc.Interlace ? kOffsets[pass] : 0, step = desc.Interlace ? kSteps[pass] : 1;
            for (int y = first; y < height; y += step)
                if (DGifGetLine(gif_.get(), &indexes[std::size_t(y) * std::size_t(width)], width) == GIF_ERROR)
                    return std::nullopt;
        }

        // The previous image's disposal, now that the next one is here.
        if (dispose_ == DISPOSE_BACKGROUND) {
            // The rectangle may reach beyond the screen, hence the clamping. `bottom()` is the
            // last row inside it (top 5 and height 10 give 14), so the comparison includes it. The
            // area becomes transparent, not the file's background colour.
            for (int y = std::max(0, disposeRect_.top()); y <= std::min(size_.height() - 1, disposeRect_.bottom()); ++y) {
                auto* row = reinterpret_cast<QRgb*>(canvas_.scanLine(y));
                for (int x = std::max(0, disposeRect_.left()); x <= std::min(size_.width() - 1, disposeRect_.right()); ++x)
                    row[x] = 0;
            }
        } else if (dispose_ == DISPOSE_PREVIOUS && !saved_.isNull()) {
            canvas_ = saved_;
        }
        const int disposal = control ? control->DisposalMode : DISPOSAL_UNSPECIFIED;
        // The copy must be taken after the previous disposal and before this image is drawn, as
        // that is the state to be restored later.
        saved_ = disposal == DISPOSE_PREVIOUS ? canvas_.copy() : QImage();
        dispose_ = disposal;
        disposeRect_ = QRect(desc.Left, desc.Top, width, height);

        // Without a control block this is giflib's -1, which no pixel byte equals, so no pixel is
        // treated as transparent.
        const int transparent = control ? control->TransparentColor : NO_TRANSPARENT_COLOR;
        for (int y = 0; y < height; ++y) {
            const int cy = desc.Top + y;
            if (cy < 0 || cy >= size_.height()) continue;
            auto* row = reinterpret_cast<QRgb*>(canvas_.scanLine(cy));
            const GifPixelType* in = &indexes[std::size_t(y) * std::size_t(width)];
            for (int x = 0; x < width; ++x) {
                const int cx = desc.Left + x;
                // Skipping a transparent pixel lets the canvas from the earlier images show
                // through.
                if (cx < 0 || cx >= size_.width() || in[x] == transparent) continue;
                if (!map || in[x] >= map->ColorCount) {
                    row[cx] = qRgb(0, 0, 0);  // as browsers draw an index beyond the palette
                    continue;
                }
                const GifColorType& c = map->Colors[in[x]];
                row[cx] = qRgb(c.Red, c.Green, c.Blue);
            }
        }
        // The frame gets its own copy because the canvas is drawn on again by the next call. A
        // missing delay stays distinct from a delay of 0.
        return GifFrame{canvas_.copy(), control ? std::optional<int>(control->DelayTime) : std::nullopt};
    }

    Gif gif_;
    const std::int64_t maxPixels_;
    QImage canvas_;
    QImage saved_;  // for "restore to previous"
    // The disposal and its rectangle belong to the image drawn last and take effect only when the
    // next one has been read.
    int dispose_ = DISPOSAL_UNSPECIFIED;
    QRect disposeRect_;
    bool done_ = false;
};

// The blocks of the file up to its end or its `stopAt`-th image.
std::optional<GifStructure> walk(const std::filesystem::path& file, int stopAt) {
    Gif gif = openGif(file);
    if (!gif) return std::nullopt;
    GifStructure structure{QSize(gif->SWidth, gif->SHeight)};
    bool readable = true;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    // Stopping at `stopAt` leaves the end record unread, so `complete` is then false even for an
    // intact file.
    while (readable && structure.images < stopAt && record != TERMINATE_RECORD_TYPE) {
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            readable = false;
            break;
        }
        GifByteType* block = nullptr;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            int codeSize = 0;
            // The compressed blocks are passed over without decoding, and an image counts only
            // when all of its blocks could be read.
            readable = DGifGetImageDesc(gif.get()) != GIF_ERROR && DGifGetCode(gif.get(), &codeSize, &block) != GIF_ERROR;
            while (block && readable) readable = DGifGetCodeNext(gif.get(), &block) != GIF_ERROR;
            if (readable) ++structure.images;
        } else if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            readable = DGifGetExtension(gif.get(), &code, &block) != GIF_ERROR &&
                       readExtension(gif.get(), code, block, &structure.loops, nullptr);
        }
    }
    // A file that breaks off still holds the images before the break.
    structure.complete = readable && record == TERMINATE_RECORD_TYPE;
    return structure;
}

}  // namespace

std::optional<GifStructure> gifStructure(const std::filesystem::path& file) {
    return walk(file, std::numeric_limits<int>::max());
}

// A result equal to `stopAt` means at least that many images; a small limit saves reading a long
// file to its end.
std::optional<int> gifImageCount(const std::filesystem::path& file, int stopAt) {
    const std::optional<GifStructure> structure = walk(file, stopAt);
    if (!structure) return std::nullopt;
    return structure->images;
}

std::unique_ptr<GifReader> GifReader::open(const std::filesystem::path& file, std::int64_t maxPixels) {
    Gif gif = openGif(file);
    // The product is taken in 64 bits, since 65535 x 65535 is 4,294,836,225 and would overflow an
    // int.
    if (!gif || gif->SWidth <= 0 || gif->SHeight <= 0 || std::int64_t(gif->SWidth) * gif->SHeight > maxPixels)
        return nullptr;
    return std::make_unique<Reader>(std::move(gif), maxPixels);
}

}  // namespace pelmar
