#include "render/core/ImagePool.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(ImagePool, ABufferServesAgainOnceEveryCopyOfItsPictureIsGone) {
    ImagePool pool(2);
    QImage first = pool.take({64, 32}, QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(64, 32));
    EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
    first.fill(Qt::red);
    const uchar* const pixels = first.constBits();

    // Held by a copy: the next picture gets pixels of its own.
    const QImage copy = first;
    first = QImage();
    QImage second = pool.take({64, 32}, QImage::Format_ARGB32_Premultiplied);
    EXPECT_NE(second.constBits(), pixels);
    EXPECT_EQ(copy.pixel(3, 3), qRgb(255, 0, 0));  // untouched by the second picture
    second.fill(Qt::blue);
    EXPECT_EQ(copy.pixel(3, 3), qRgb(255, 0, 0));

    // Writing into a picture of the pool never copies it.
    EXPECT_EQ(second.bits(), second.constBits());
}

TEST(ImagePool, KeepsBuffersOfOneSizeAndItsPicturesOutliveIt) {
    const uchar* pixels = nullptr;
    QImage kept;
    {
        ImagePool pool(1);
        QImage image = pool.take({16, 16}, QImage::Format_RGB32);
        pixels = image.constBits();
        image = QImage();
        QImage again = pool.take({16, 16}, QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(again.constBits(), pixels);  // the same size: the same buffer
        EXPECT_EQ(again.format(), QImage::Format_ARGB32_Premultiplied);
        again = QImage();
        QImage other = pool.take({8, 8}, QImage::Format_RGB32);
        EXPECT_EQ(other.size(), QSize(8, 8));
        EXPECT_TRUE(pool.take({0, 5}, QImage::Format_RGB32).isNull());
        kept = pool.take({16, 16}, QImage::Format_RGB32);
        kept.fill(Qt::green);
    }
    // The pool is gone; its last picture still holds its pixels.
    EXPECT_EQ(kept.pixel(15, 15), qRgb(0, 255, 0));
}

}  // namespace
}  // namespace pelmar
