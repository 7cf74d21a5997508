// Several large pictures given to the engine at once share one room for
// their decoded pixels: each waits for room rather than fail.
#include "compress/CompressTestSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/core/Dispatch.h"
#include "shell/core/ImageFiles.h"

namespace pelmar::test {
namespace {

class EngineDecodeBudgetTest : public CompressTest {
protected:
    void TearDown() override {
        Capture::engineDecodeBudget().setCapacity(Capture::decodeAllocationLimit);
        CompressTest::TearDown();
    }
};

TEST_F(EngineDecodeBudgetTest, LargePicturesTakeTurnsForTheRoom) {
    // Three pictures of 9 MB decoded, in room for one at a time.
    constexpr qint64 room = 12 << 20;
    Capture::DecodeBudget& budget = Capture::engineDecodeBudget();
    budget.setCapacity(room);
    std::vector<QFuture<std::optional<Capture::CompressionResult>>> work;
    for (int i = 0; i < 3; ++i) {
        QImage picture = flatUi(1500, 1500);
        picture.setPixel(i, i, qRgb(i, 0, 0));
        const std::filesystem::path file = put("large-" + std::to_string(i) + ".png", encodedImage(picture, "png", 50));
        work.push_back(Capture::compressAny(file, CompressionLevel::light));
    }
    for (auto& w : work) EXPECT_TRUE(w.result());
    EXPECT_GE(budget.peak(), 1500 * 1500 * 4);
    EXPECT_LE(budget.peak(), room);
    EXPECT_EQ(budget.held(), 0);
}

}  // namespace
}  // namespace pelmar::test
