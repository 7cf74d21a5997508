#include "platform/core/YuvMatrix.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"
#include "render/core/FrameRecipe.h"
#include "render/core/Yuv420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace pelmar {
namespace {

// 4:2:0 planes of one picture, packed.
struct YuvPicture {
    explicit YuvPicture(QSize size) : size(size), bytes(std::size_t(size.width() * size.height() * 3 / 2), 0) {}
    std::uint8_t* const* pointers() {
        const int w = size.width(), h = size.height();
        at[0] = bytes.data(), at[1] = bytes.data() + w * h, at[2] = bytes.data() + w * h * 5 / 4;
        return at;
    }
    const int* strides() {
        stride[0] = size.width(), stride[1] = stride[2] = size.width() / 2;
        return stride;
    }
    QImage bgra(Yuv420::Matrix matrix) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        std::uint8_t* const* p = pointers();
        const int* s = strides();
        YuvMatrix::toBgra({p[0], p[1], p[2], s[0], s[1], s[2]}, size.width(), size.height(),
                          matrix == Yuv420::Matrix::bt601 ? YuvMatrix::Matrix::bt601 : YuvMatrix::Matrix::bt709,
                          image.bits(), image.bytesPerLine());
        return image;
    }
    QSize size;
    std::vector<std::uint8_t> bytes;
    std::uint8_t* at[3] = {};
    int stride[3] = {};
};

// Click rings and the pointer drawn over a decoded picture's planes come out
// as the whole frame drawn through BGRA and converted does, in either matrix,
// wherever they are: only their area went through BGRA, the rest is the
// picture's own samples.
TEST(FrameRecipeLayers, DrawnOverPlanesTheyMatchTheWholeFrameThroughBgra) {
    const QSize size(320, 180);
    const struct {
        const char* name;
        QPointF click;  // normalised
        bool pointer;
        Yuv420::Matrix matrix;
    } cases[] = {
        {"centre", {0.5, 0.5}, false, Yuv420::Matrix::bt709},
        {"corner", {0, 0}, false, Yuv420::Matrix::bt601},
        {"partly outside", {0.99, 0.98}, false, Yuv420::Matrix::bt709},
        {"odd pixels with the pointer", {101.5 / 320, 37.3 / 180}, true, Yuv420::Matrix::bt601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorProject project;
        project.background.presetName = QStringLiteral("None");
        project.background.padding = 0;
        project.background.cornerRadius = 0;
        project.autoZoomEnabled = false;
        if (!c.pointer) project.cursor.look = CursorStyle::Look::hidden;
        RecordingSession session;
        session.duration = 2;
        session.screenSize = size;
        session.cursor = {{0.9, c.click, false, false}, {1.0, c.click, true, false}, {1.1, c.click, false, false}};
        auto stage = FrameRecipe::makeStage(project, QSizeF(size), size);
        ASSERT_TRUE(stage);
        const FrameRecipe recipe(project, session, std::move(*stage));
        const double t = 1.1;
        ASSERT_TRUE(recipe.showsScreenUnderLayers(size, t));
        ASSERT_FALSE(recipe.showsScreenAlone(size, t));

        // The decoded picture, and the BGRA picture the decoder would make of it.
        YuvPicture decoded(size);
        Yuv420::fromBgra(test::syntheticScreen(size), decoded.pointers(), decoded.strides(), c.matrix);
        const QImage screen = decoded.bgra(c.matrix);

        YuvPicture whole(size), drawn = decoded;
        Yuv420::fromBgra(recipe.image(screen, {}, t), whole.pointers(), whole.strides(), c.matrix);
        recipe.drawLayers(t, size, drawn.pointers(), drawn.strides(), c.matrix);

        int worst = 0, changed = 0;
        double sum = 0;
        for (std::size_t i = 0; i < drawn.bytes.size(); ++i) {
            const int d = std::abs(int(drawn.bytes[i]) - int(whole.bytes[i]));
            worst = std::max(worst, d);
            sum += d;
            changed = std::max(changed, std::abs(int(drawn.bytes[i]) - int(decoded.bytes[i])));
        }
        EXPECT_LE(worst, 2);
        EXPECT_LT(sum / double(drawn.bytes.size()), 0.3);
        EXPECT_GT(changed, 30) << "the layers show";
    }
}

// A stage with a backdrop drawn in 4:2:0 (the base converted once, the
// screen's planes scaled into the video rectangle through the mask, the
// layers over it) looks as the frame drawn through BGRA and converted:
// padded or not, rounded corners or square, zoomed or not, with the
// pointer and a ring.
// Both are saved as pictures for a look side by side.
TEST(FrameRecipeYuv, StyledFramesInYuvLookAsThroughBgra) {
    const QSize screenSize(640, 360);
    const struct {
        const char* name;
        const char* preset;
        double padding, corners;
        QSize output;
        Yuv420::Matrix matrix;
    } cases[] = {
        {"sage", "Sage gradient", 0.08, 0.018, {578, 360}, Yuv420::Matrix::bt709},
        {"square corners", "Coral", 0.2, 0, {524, 360}, Yuv420::Matrix::bt601},
        {"round corners", "Sage gradient", 0.03, 0.06, {682, 404}, Yuv420::Matrix::bt709},
        {"plain, smaller", "None", 0, 0, {480, 270}, Yuv420::Matrix::bt601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorProject project;
        project.background.presetName = QString::fromLatin1(c.preset);
        project.background.padding = c.padding;
        project.background.cornerRadius = c.corners;
        project.autoZoomEnabled = false;
        RecordingSession session;
        session.duration = 2;
        session.screenSize = screenSize;
        session.cursor = {{0.9, {0.3, 0.4}, false, false}, {1.0, {0.3, 0.4}, true, false}, {1.1, {0.3, 0.4}, false, false}};
        const double t = 1.1;
        EditorProject zoomed = project;
        zoomed.autoZoomEnabled = true;
        zoomed.zooms = {ZoomSegment{QUuid(), 0.6, 1.8, 1.6, {0.4, 0.4}, false, true}};
        for (const bool zooming : {false, true}) {
            SCOPED_TRACE(zooming ? "zoomed" : "unzoomed");
            const EditorProject& drawnProject = zooming ? zoomed : project;
            auto stage = FrameRecipe::makeStage(drawnProject, QSizeF(screenSize), c.output);
            ASSERT_TRUE(stage);
            const FrameRecipe recipe(drawnProject, session, std::move(*stage));
            ASSERT_EQ(drawnProject.zoomRect(t, session.cursor) != QRectF(0, 0, 1, 1), zooming);
            ASSERT_TRUE(recipe.composesInYuv(screenSize, t));

            YuvPicture decoded(screenSize);
            Yuv420::fromBgra(test::syntheticScreen(screenSize), decoded.pointers(), decoded.strides(), c.matrix);
            const QImage screen = decoded.bgra(c.matrix);
            YuvPicture whole(c.output), drawn(c.output);
            const QImage expected = recipe.image(screen, {}, t);
            Yuv420::fromBgra(expected, whole.pointers(), whole.strides(), c.matrix);
            const FrameRecipe::YuvPicture own{{decoded.pointers()[0], decoded.pointers()[1], decoded.pointers()[2]},
                                              {decoded.strides()[0], decoded.strides()[1], decoded.strides()[2]},
                                              screenSize};
            recipe.composeYuv(own, t, drawn.pointers(), drawn.strides(), c.matrix);
            const QString name =
                QString::fromLatin1(c.name).replace(' ', '-').replace(',', "") + (zooming ? "-zoomed" : "");
            expected.save(QString::fromStdString(test::outputDir().string()) + "/yuv-" + name + "-bgra.png");
            drawn.bgra(c.matrix).save(QString::fromStdString(test::outputDir().string()) + "/yuv-" + name + "-yuv.png");

            // Each plane scaled on its own rounds a little differently; colour
            // edges differ most, the chroma of a block being made another way.
            const std::size_t luma = std::size_t(c.output.width() * c.output.height());
            for (const bool chroma : {false, true}) {
                int worst = 0;
                double sum = 0;
                const std::size_t from = chroma ? luma : 0, to = chroma ? drawn.bytes.size() : luma;
                for (std::size_t i = from; i < to; ++i) {
                    const int d = std::abs(int(drawn.bytes[i]) - int(whole.bytes[i]));
                    worst = std::max(worst, d);
                    sum += d;
                }
                EXPECT_LE(worst, chroma ? 16 : 2) << (chroma ? "chroma" : "luma");
                EXPECT_LT(sum / double(to - from), chroma ? 0.2 : 0.05) << (chroma ? "chroma" : "luma");
            }
        }

        // Frames with a mark are left to the BGRA way.
        EditorProject marked = project;
        marked.marks = {test::timed({Mark::Kind::text, {100, 100}, {}, {}, QStringLiteral("Note"), 0x2A2E35, 12}, 0, 2)};
        auto markedStage = FrameRecipe::makeStage(marked, QSizeF(screenSize), c.output);
        ASSERT_TRUE(markedStage);
        EXPECT_FALSE(FrameRecipe(marked, session, std::move(*markedStage)).composesInYuv(screenSize, t));
    }
}

}  // namespace
}  // namespace pelmar
