/*
 * Draws the marks and the backdrops into two PNG sheets for a person to look at, and compares the
 * pixels that several threads get from the same drawing. The mark sheet and the thread check both
 * go through marked(), which renders one list of marks onto a copy of the screenshot. The thread
 * check works out a reference on the test's own thread before it starts the others, so each round
 * has a finished result to compare with.
 */
#include "annotate/core/Backdrop.h"
#include "annotate/MarkFixture.h"
#include "annotate/core/Mark.h"
#include "annotate/core/MarkRenderer.h"

#include "support/TestSupport.h"

#include <QPainter>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace pelmar;
using pelmar::test::everyKind;
using pelmar::test::mark;

namespace {

QImage marked(const QImage& shot) {
    // Drawn on a copy, because render() is also handed the unmarked shot.
    QImage out = shot.copy();
    QPainter painter(&out);
    MarkRenderer::render(everyKind(), painter, shot);
    return out;
}

TEST(ReviewSheets, EveryMarkKind) {
    const QImage shot = Backdrop::sampleImage({900, 560});
    QImage sheet = marked(shot);
    QPainter painter(&sheet);
    const QList<Mark> marks = everyKind();
    marks[2].drawSelection(painter, 1);
    marks[5].drawSelection(painter, 1);
    painter.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString((test::outputDir() / "annotate-marks.png").string())));
}

TEST(ReviewSheets, EveryPresetAtEveryRatio) {
    const QImage shot = Backdrop::sampleImage({640, 400});
    const QSize cell(220, 150);
    const int label = 110, header = 30;
    QImage sheet(label + cell.width() * 5, header + cell.height() * 19, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x0A0A0A));
    QPainter painter(&sheet);
    painter.setPen(QColor(0xEDEDED));
    for (int c = 0; c < 5; ++c)
        painter.drawText(QRectF(label + c * cell.width(), 0, cell.width(), header), Qt::AlignCenter,
                         rawValue(kAllRatios[std::size_t(c)]));
    // The 5 and 19 are fixed by hand: they must not exceed the sizes of kAllRatios and presets(),
    // and an entry beyond them would be missing from the sheet.
    for (int r = 0; r < 19; ++r) {
        const Backdrop::Preset& preset = Backdrop::presets()[r];
        painter.drawText(QRectF(8, header + r * cell.height(), label - 8, cell.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, preset.name);
        for (int c = 0; c < 5; ++c) {
            Backdrop b;
            b.preset = preset;
            b.ratio = kAllRatios[std::size_t(c)];
            const QRectF box(label + c * cell.width() + 6, header + r * cell.height() + 6, cell.width() - 12,
                             cell.height() - 12);
            const QRectF image = b.draw(shot, painter, box);
            EXPECT_TRUE(box.adjusted(-0.01, -0.01, 0.01, 0.01).contains(image)) << preset.name.toStdString();
        }
    }
    painter.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString((test::outputDir() / "annotate-backdrops.png").string())));
}

struct Work {
    QImage marks, rendered, scaled;
};

Work work(const QImage& shot) {
    Backdrop b;
    b.preset = Backdrop::presetNamed(u"Ember");
    b.padding = 0.1;
    b.ratio = Backdrop::Ratio::classic;
    QImage scaled(500, 300, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fractional position and size put the picture between pixels, so the smooth scaling takes
    // part in the comparison.
    b.draw(shot, painter, QRectF(3.3, 7.7, 480.5, 280.25));
    painter.end();
    return {marked(shot), b.render(shot), scaled};
}

TEST(Threads, FourThreadsDrawTheSamePixels) {
    const QImage shot = Backdrop::sampleImage({900, 560});
    const Work reference = work(shot);
    // Atomic because four threads may add to it; a round counts once however many of its three
    // images differ.
    std::atomic<int> differing = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                const Work w = work(shot);
                if (w.marks != reference.marks || w.rendered != reference.rendered || w.scaled != reference.scaled)
                    ++differing;
            }
        });
    // Joined before the count is read and before shot and reference, which the threads hold by
    // reference, go out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(differing, 0);
}

}  // namespace
