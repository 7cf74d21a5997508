// Pictures made from bytes (size, format, pixels): our PNG encoder's file
// decodes to the same pixels, the quantizer's file decodes to at most 256
// colours of the same size, and the exact palette writer loses nothing.
#include "FuzzHarness.h"

#include "compress/core/PNGQuantizer.h"
#include "shell/core/PngEncoder.h"

#include <set>

namespace {

using pelmar::fuzz::broken;
using pelmar::fuzz::expect;

// Converting to one format lets pictures be compared pixel by pixel whatever format the decoder
// chose.
QImage decodedPng(const QByteArray& png) {
    QImage image;
    expect(image.loadFromData(png, "PNG"), "our PNG decodes");
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Alpha is part of each colour, so two fully transparent pixels with different hidden colours
// count as two.
int distinctColours(const QImage& argb) {
    std::set<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) colours.insert(argb.pixel(x, y));
    return int(colours.size());
}

}  // namespace

PELMAR_FUZZ_HARNESS(png_roundtrip) {
    static constexpr QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_RGB32,
                                                 QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888,
                                                 QImage::Format_Grayscale8, QImage::Format_RGBA8888};
    pelmar::fuzz::Bytes in(bytes);
    // Each side is 1 to 96 pixels, never zero, which keeps the picture valid and the pixel loops
    // short.
    const int width = 1 + int(in.take(1) % 96), height = 1 + int(in.take(1) % 96);
    const QImage::Format format = formats[in.take(1) % std::size(formats)];
    const int colours = int(in.take(1));
    // The level runs from -1 to 9: a byte of 0 gives -1 and a byte of 10 gives 9.
    const int level = int(in.take(1) % 11) - 1;
    const std::string_view pixels = in.rest();
    // The fill below takes a remainder by the number of pixel bytes, which must not be zero.
    if (pixels.empty()) return;

    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        // The whole line is filled, padding included, so no uninitialized memory stays in the
        // picture. Short input repeats: with 3 pixel bytes, position 4 takes byte 1.
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x)
            line[x] = uchar(pixels[std::size_t(y * image.bytesPerLine() + x) % pixels.size()]);
    }
    // Premultiplied pixels with colour above alpha are not pixels at all.
    if (format == QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32).convertToFormat(format);
    // Taken after the premultiplied clean-up, so the reference is the very picture handed to the
    // encoders.
    const QImage expected = image.convertToFormat(QImage::Format_ARGB32);

    const auto png = pelmar::encodePng(image, level);
    expect(png.has_value(), "a picture encodes");
    const QImage decoded = decodedPng(*png);
    expect(decoded.size() == image.size(), "the PNG keeps the size");
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (decoded.pixel(x, y) != expected.pixel(x, y))
                broken("the PNG keeps every pixel", std::to_string(x) + "," + std::to_string(y));

    const auto quantized = pelmar::PNGQuantizer::encode(image, colours);
    expect(quantized.has_value() && !quantized->png.isEmpty(), "a picture quantizes");
    const QImage reduced = decodedPng(quantized->png);
    expect(reduced.size() == image.size(), "the quantized PNG keeps the size");
    // A request for 0 or 1 colours is held to 2, the smallest palette expected; 255 is the most
    // one byte can ask for.
    expect(distinctColours(reduced) <= std::clamp(colours, 2, 256), "at most the colours asked for");

    // Hidden colours of transparent pixels count here, so a picture that exceeds 256 only because
    // of them is left out of the exact test.
    if (distinctColours(expected) <= 256) {
        const auto exact = pelmar::PNGQuantizer::encodeExact(image);
        expect(exact.has_value(), "a picture of at most 256 colours gets an exact palette");
        // Every fully transparent pixel is one colour there.
        QImage visible = expected;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (qAlpha(visible.pixel(x, y)) == 0) visible.setPixel(x, y, 0);
        // Both sides are ARGB32, and transparent pixels were set to zero above, so the images can
        // be compared whole.
        expect(decodedPng(*exact) == visible, "the exact palette loses nothing");
    }
}
