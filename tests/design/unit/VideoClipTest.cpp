// Sizes of decoded clip pictures, and the clip seam with nothing behind it.
#include "design/core/VideoClip.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

struct ScaleRow {
    const char* what;
    QSize clip;
    ClipScale scale;
    QSize picture;
};

// Fitting takes the smaller box-to-clip ratio, filling the larger, and neither goes above 1. For
// 1920x1080 in 576x576, 0.3 gives a height of 324, while 576/1080 gives a width of 1024. Filling
// 100x100 from 1000x333 needs a width of 300.3, hence 301.
const ScaleRow kClipScaleRows[] = {
    {"no box keeps the clip's size", {1920, 1080}, {}, {1920, 1080}},
    {"fit: the longer side limits", {1920, 1080}, {{576, 576}, false}, {576, 324}},
    {"fill: the shorter side covers", {1920, 1080}, {{576, 576}, true}, {1024, 576}},
    {"fill a same-shaped box exactly", {1920, 1080}, {{1152, 648}, true}, {1152, 648}},
    {"fill rounds up, never leaving a gap", {1000, 333}, {{100, 100}, true}, {301, 100}},
    {"never scaled up", {576, 324}, {{1152, 648}, true}, {576, 324}},
    {"a clip larger only one way", {640, 100}, {{320, 200}, false}, {320, 50}},
};

TEST(ClipScale, PicturesFitOrCoverTheirBox) {
    for (const ScaleRow& row : kClipScaleRows)
        EXPECT_EQ(row.scale.sizeFor(row.clip), row.picture) << row.what;
}

TEST(ClipReaders, NothingOpensWithoutAnInstalledReader) {
    // The installed reader is shared by the whole process, so this clears whatever an earlier test
    // left.
    ClipReaders::install({});
    const auto reader = ClipReaders::open(ClipSource{QByteArray("not a movie")});
    ASSERT_FALSE(reader);
    EXPECT_FALSE(reader.error().isEmpty());
}

}  // namespace
}  // namespace pelmar
