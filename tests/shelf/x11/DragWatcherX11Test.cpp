// The drag watcher on the test X server, against real drags of another Qt
// program (the drag-source tool) and of our own window, driven by XTest.
#include "platform/DragSelection.h"
#include "platform/GlobalInput.h"
#include "shelf/DesktopDragWatcher.h"
#include "shelf/DropTile.h"
#include "shelf/X11DragDriver.h"
#include "shelf/core/Delays.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DragWatcherX11 : public ::testing::Test {
protected:
    test::TempHome home;
    X11GlobalInput input;
    X11DragSelection selection;
    TimerDelays delays;
    DesktopDragWatcher watcher{input, selection, delays};
    test::DragDriver driver;
    int starts = 0, ends = 0;

    void SetUp() override {
        watcher.onDragStart = [this] { ++starts; };
        watcher.onDragEnd = [this] { ++ends; };
        watcher.start();
        ASSERT_TRUE(test::waitUntil([&] { return input.isReading(); }));
    }

    // One drag from the tool, ended away from any target. Whether it was announced.
    bool dragFromTool(const QString& kind, const QStringList& values) {
        const int before = starts;
        EXPECT_TRUE(driver.startSource({200, 200}, kind, values));
        EXPECT_TRUE(driver.begin()) << "the tool's drag begins";
        driver.glideTo({900, 600});
        // An announcement comes within moments; give a refusal the same time.
        const bool announced = test::waitUntil([&] { return starts > before; }, 3s);
        driver.release();
        EXPECT_FALSE(driver.ended().isEmpty()) << "the tool's drag ends";
        if (announced) {
            EXPECT_TRUE(test::waitUntil([&] { return ends == starts; })) << "the end follows the release";
        }
        driver.stopSource();
        return announced;
    }
};

TEST_F(DragWatcherX11, FileLinkAndImageDragsAreAnnounced) {
    const fs::path file = home / "shot.png";
    test::writeFile(file, "not really a picture");
    EXPECT_TRUE(dragFromTool("files", {QString::fromStdString(file.string())})) << "a file";
    EXPECT_TRUE(dragFromTool("link", {"https://example.com/cat.jpg"})) << "a web link";
    EXPECT_TRUE(dragFromTool("image", {})) << "an image";
    EXPECT_EQ(ends, 3);
    EXPECT_GE(watcher.changeCount(), 3);
}

TEST_F(DragWatcherX11, ASourceSlowToAnswerIsAnnouncedOnceItAnswers) {
    // The source stands still a while after taking the selection, as one
    // on a busy machine may: its offer is read when it answers.
    const fs::path file = home / "shot.png";
    test::writeFile(file, "not really a picture");
    ASSERT_TRUE(driver.startSource({200, 200}, "files", {QString::fromStdString(file.string())}, 1500ms));
    EXPECT_TRUE(driver.begin()) << "the tool's drag begins";
    driver.glideTo({900, 600});
    EXPECT_TRUE(test::waitUntil([&] { return starts == 1; }, 60s)) << "the drag was never announced";
    driver.release();
    EXPECT_FALSE(driver.ended().isEmpty()) << "the tool's drag ends";
    EXPECT_TRUE(test::waitUntil([&] { return ends == 1; }, 60s)) << "the end follows the release";
}

TEST_F(DragWatcherX11, AMegabyteListSentInPiecesIsSeenAndDropped) {
    // Some twenty thousand files, about a megabyte of URIs, sent in pieces
    // as some toolkits send a list that long.
    QStringList paths;
    qsizetype bytes = 0;
    for (int i = 0; bytes < (1 << 20); ++i) {
        paths << QString::fromStdString((home / "shots" / ("screenshot-" + std::to_string(i) + ".png")).string());
        bytes += QUrl::fromLocalFile(paths.back()).toEncoded().size() + 2;
    }
    const fs::path list = home / "list.txt";
    test::writeFile(list, paths.join(u'\n').toStdString());
    // The tile's grid, wide enough for its cards, as the drop target.
    DropGrid grid;
    grid.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    grid.setGeometry(1000, 400, 520, 140);
    grid.setAcceptDrops(true);
    grid.show();
    ASSERT_TRUE(test::waitUntil([&] { return grid.windowHandle()->isExposed(); }));
    std::optional<DropGrid::Files> dropped;
    grid.onDrop = [&](DropGrid::Files files, int) { dropped = std::move(files); };

    ASSERT_TRUE(driver.startSource({200, 200}, "list", {QString::fromStdString(list.string())}, {}, 64 << 10));
    ASSERT_TRUE(driver.begin());
    driver.glideTo({900, 600});
    EXPECT_TRUE(test::waitUntil([&] { return starts == 1; }, 60s)) << "the drag was never announced";
    driver.glideTo({1100, 470});
    ASSERT_TRUE(test::waitUntil([&] { return grid.targeted().has_value(); }, 60s)) << "the drag never reached the grid";
    driver.release();
    EXPECT_EQ(driver.ended(), "copy");
    ASSERT_TRUE(test::waitUntil([&] { return dropped.has_value(); }, 60s)) << "nothing dropped";
    ASSERT_EQ(dropped->size(), std::size_t(paths.size()));
    EXPECT_EQ(dropped->front(), paths.front().toStdString());
    EXPECT_EQ(dropped->back(), paths.back().toStdString());
    EXPECT_TRUE(test::waitUntil([&] { return ends == 1; }, 60s));
}

TEST_F(DragWatcherX11, WordsAndAFifoAloneAreNot) {
    EXPECT_FALSE(dragFromTool("text", {"just", "some", "words"}));
    const fs::path fifo = home / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(dragFromTool("files", {QString::fromStdString(fifo.string())}));
    EXPECT_EQ(starts, 0);
    EXPECT_GE(watcher.changeCount(), 2) << "both drags were seen";
}

// A window of this program that drags a file when pressed.
class OwnSource final : public QWidget {
protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile("/etc/hostname")});
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction);
        ended = true;
    }

public:
    bool ended = false;
};

TEST_F(DragWatcherX11, DragsFromOurOwnWindowsAreNot) {
    OwnSource source;
    source.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    source.setGeometry(300, 300, 120, 120);
    source.show();
    ASSERT_TRUE(test::waitUntil([&] { return source.windowHandle()->isExposed(); }));
    const qint64 count = watcher.changeCount();
    driver.moveTo({360, 360});
    // The drag runs its own event loop from the press on: the rest is timed from inside it.
    int step = 0;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        ++step;
        if (step <= 20)
            driver.moveTo({360 + 20 * step, 360 + 10 * step});
        else if (step == 40)
            driver.release();
    });
    steps.start(20);
    driver.button(true);
    ASSERT_TRUE(test::waitUntil([&] { return source.ended; }));
    steps.stop();
    EXPECT_TRUE(test::waitUntil([&] { return watcher.changeCount() > count; })) << "the drag was seen";
    QTest::qWait(600);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(ends, 0);
}

}  // namespace
}  // namespace pelmar
