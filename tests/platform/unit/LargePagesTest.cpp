/*
 * Exercises LargePages through raw buffers and through QImages. Buffers are written up to their
 * last byte, and those of LargePages::kThreshold bytes or more must start on a huge-page boundary.
 * Images are checked for size, format, row layout and pixels, and for being null when the width is
 * zero or the format invalid. The last test ends the first of two QImages that shared pixels and
 * expects the other to stay readable and writable.
 */
#include "platform/core/LargePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace pelmar;

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

TEST(LargePages, BuffersHoldWhatIsWrittenAndLargeOnesStartOnAHugePage) {
    const struct {
        std::size_t bytes;
        bool aligned;  // mapped on its own, on a huge-page boundary
    } kBufferCases[] = {
        {0, false}, {1, false}, {LargePages::kThreshold - 1, false},
        {LargePages::kThreshold, true}, {std::size_t(kHugePage), true}, {std::size_t(kHugePage) * 3 + 5, true},
    };
    for (const auto& c : kBufferCases) {
        SCOPED_TRACE(c.bytes);
        const LargePages::Buffer buffer = LargePages::allocate(c.bytes);
        ASSERT_TRUE(buffer);
        // Smaller buffers may land on such a boundary by chance, so nothing is asserted about
        // their address.
        if (c.aligned) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % kHugePage, 0u);
        }
        // A request for zero bytes must still give a non-null buffer, but it has no last byte:
        // c.bytes - 1 would wrap around.
        if (c.bytes == 0) continue;
        std::memset(buffer.get(), 0x5a, c.bytes);  // every byte is writable
        EXPECT_EQ(buffer[0], 0x5a);
        EXPECT_EQ(buffer[c.bytes - 1], 0x5a);
    }
}

TEST(LargePages, ImagesAreOrdinaryImagesOfTheirSizeAndFormat) {
    const struct {
        int width, height;
        QImage::Format format;
    } kImageCases[] = {
        {1920, 1080, QImage::Format_RGB32},   // a screen
        {1001, 700, QImage::Format_RGB888},   // rows padded to four bytes
        {3840, 2160, QImage::Format_ARGB32},
        {16, 16, QImage::Format_RGB32},       // small: an ordinary image
    };
    for (const auto& c : kImageCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        QImage image = LargePages::image(c.width, c.height, c.format);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
        EXPECT_EQ(image.format(), c.format);
        EXPECT_EQ(image.bytesPerLine() % 4, 0);
        // For 1001 pixels of 24 bits this asks for at least 3003 bytes, which the multiple-of-four
        // rule above raises to 3004.
        EXPECT_GE(image.bytesPerLine(), qsizetype(c.width) * image.depth() / 8);
        image.fill(Qt::red);
        EXPECT_EQ(image.pixelColor(c.width - 1, c.height - 1), QColor(Qt::red));
    }
    EXPECT_TRUE(LargePages::image(0, 10, QImage::Format_RGB32).isNull());
    EXPECT_TRUE(LargePages::image(10, 10, QImage::Format_Invalid).isNull());
}

TEST(LargePages, CopiesKeepThePixelsAfterTheFirstImageIsGone) {
    QImage copy;
    {
        QImage first = LargePages::image(1920, 1080, QImage::Format_RGB32);
        ASSERT_FALSE(first.isNull());
        first.fill(QColor(10, 20, 30));
        copy = first;
        first.setPixel(0, 0, qRgb(255, 255, 255));  // writing detaches: the copy keeps its pixels
        EXPECT_EQ(first.pixel(0, 0), qRgb(255, 255, 255));
    }
    // The write detached first, so copy alone holds the original pixels here, and the end of first
    // must not free them.
    EXPECT_EQ(copy.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(copy.pixel(1919, 1079), qRgb(10, 20, 30));
    copy.setPixel(5, 5, qRgb(1, 2, 3));  // the last holder writes in place
    EXPECT_EQ(copy.pixel(5, 5), qRgb(1, 2, 3));
}

}  // namespace
