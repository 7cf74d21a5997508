/*
 * Encodes a list of images as a GIF file and draws the frames of a simple animation. The writer
 * puts out the screen header, the optional loop extension and then, for each frame, the control
 * block, the image descriptor with its colour table and the pixel rows, in the order the format
 * requires. One flag carries success along: after a failure the later writes are skipped, but
 * cleanup still runs.
 */
#pragma once

// GIF files written block by block with giflib, as simple encoders write
// them: every frame with its own exact colour table, placed, disposed and
// timed as a test needs.
#include <QImage>
#include <QPainter>
#include <QRect>
#include <gif_lib.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace pelmar::test {

struct GifFixtureFrame {
    QImage image;  // at most 255 colours; alpha 0 is transparent
    QPoint at;
    int disposal = DISPOSE_DO_NOT;
    // Without the block, disposal and transparency are not written either, and clear pixels fall
    // on table entry 255, which is black.
    std::optional<int> centiseconds = 10;  // nothing: no graphic control block
    bool interlaced = false;
};

inline bool writeGif(const std::filesystem::path& file, QSize screen, const std::vector<GifFixtureFrame>& frames,
                     std::optional<int> loops = 0) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(file.c_str(), false, &error);
    if (!gif) return false;
    // Selects GIF89a, which the extensions need; the version goes out with the screen header, so
    // it is set first.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, screen.width(), screen.height(), 8, 0, nullptr) == GIF_OK;
    if (ok && loops) {
        const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        // Low byte first: 300 loops become 0x2c, 0x01. A count of 0 repeats forever.
        const GifByteType count[] = {1, GifByteType(*loops & 0xff), GifByteType(*loops >> 8)};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, netscape) == GIF_OK && EGifPutExtensionBlock(gif, 3, count) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (const GifFixtureFrame& frame : frames) {
        const QImage image = frame.image.convertToFormat(QImage::Format_ARGB32);
        std::vector<QRgb> colours;
        std::vector<GifPixelType> indexes;
        bool transparent = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                if (qAlpha(c) == 0) {
                    transparent = true;
                    // 255 is kept for clear pixels; opaque colours count up from 0 as they first
                    // appear, so red, blue, red, clear gives 0, 1, 0, 255.
                    indexes.push_back(255);
                    continue;
                }
                auto found = std::find(colours.begin(), colours.end(), c);
                if (found == colours.end()) found = colours.insert(colours.end(), c);
                indexes.push_back(GifPixelType(found - colours.begin()));
            }
        std::vector<GifColorType> table(256, GifColorType{0, 0, 0});
        for (std::size_t i = 0; i < colours.size() && i < 255; ++i)
            table[i] = {GifByteType(qRed(colours[i])), GifByteType(qGreen(colours[i])), GifByteType(qBlue(colours[i]))};
        if (frame.centiseconds) {
            GraphicsControlBlock gcb{frame.disposal, false, *frame.centiseconds, transparent ? 255 : NO_TRANSPARENT_COLOR};
            GifByteType extension[4];
            EGifGCBToExtension(&gcb, extension);
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
        }
        ColorMapObject* map = GifMakeMapObject(256, table.data());
        ok = ok && EGifPutImageDesc(gif, frame.at.x(), frame.at.y(), image.width(), image.height(), frame.interlaced,
                                    map) == GIF_OK;
        GifFreeMapObject(map);
        const int w = image.width(), h = image.height();
        std::vector<int> order;
        if (frame.interlaced) {
            // giflib writes rows in the order it gets them, so the four passes are laid out here:
            // 10 rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < h; y += step) order.push_back(y);
        } else {
            for (int y = 0; y < h; ++y) order.push_back(y);
        }
        for (const int y : order) ok = ok && EGifPutLine(gif, &indexes[std::size_t(y * w)], w) == GIF_OK;
    }
    // The close comes first in the condition so that it runs even after a failed write.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// A ball moving over a striped backdrop, in at most 64 colours.
inline QImage ballFrame(QSize size, int frame, int frames) {
    // Four reds by four greens make 16 backdrop colours; the ball and the bar, drawn without
    // antialiasing, bring them to 18 at most.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(20 + 40 * ((x / 40 + y / 40) % 4), 60 + 30 * (y * 4 / size.height()), 140);
    }
    QPainter p(&image);
    const double t = double(frame) / frames;
    const int r = size.height() / 6;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 40));
    // At 240 x 120 the radius is 20, and frame 5 of 10 centres the ball at 20 + 0.5 * 200 = 120.
    p.drawEllipse(QPoint(int(r + t * (size.width() - 2 * r)), size.height() / 2), r, r);
    p.setBrush(QColor(240, 240, 240));
    p.drawRect(QRect(10, 10, 20 + frame * 8, 12));  // a progress bar that grows
    return image;
}

}  // namespace pelmar::test
