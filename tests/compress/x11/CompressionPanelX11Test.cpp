// The real compression panel on the test X server: where it sits, how the
// pointer keeps it, Reveal over the session bus, and dragging its file out.
#include "compress/CompressTestSupport.h"
#include "compress/CompressionPanel.h"
#include "compress/ImageFixtures.h"
#include "compress/ResultCard.h"
#include "design/core/Typeface.h"
#include "support/PelmarProcess.h"

#include <QDBusConnection>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in file manager on the test bus that notes what it is shown.
class FileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Filled when the bus call arrives. It adds up over calls, so a second request would show as
    // extra entries.
    QStringList shown;

public slots:
    // Exported as a D-Bus method, so its name and argument types must fit the interface named
    // above. The second argument is the startup id, which isn't needed here.
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// A window that takes drops and notes what they carried.
class DropTarget final : public QWidget {
public:
    // Covers x 200 to 600 and y 200 to 500, so the drag test's drop at 400, 350 hits the middle.
    // It has no frame that could shift the content.
    DropTarget() {
        setAcceptDrops(true);
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(200, 200, 400, 300);
    }
    QStringList formats;
    QList<QUrl> urls;

protected:
    // The enter event has to be accepted, or Qt offers this window no drop.
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    // The mime data belongs to the drag and is valid only during the event, so its contents are
    // copied out.
    void dropEvent(QDropEvent* event) override {
        formats = event->mimeData()->formats();
        urls = event->mimeData()->urls();
        event->acceptProposedAction();
    }
};

void pointerTo(QPoint p) { xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}); }

class CompressionPanelX11 : public ::testing::Test {
protected:
    // The engine's folders and the defaults all point into the temporary home, and must be
    // installed before a panel opens. The pointer is parked at the top left, since one left over
    // the panel would keep it open.
    void SetUp() override {
        defaults_ = std::make_unique<Defaults>(home_ / ".config/pelmar/defaults.json");
        Defaults::install(defaults_.get());
        Capture::installEnginePlaces({Folders::largeScratch, [this] { return home_ / ".local/share/pelmar"; }});
        Typeface::registerFonts();
        pointerTo({50, 50});
    }
    // Panels have to be gone before the defaults and folders they may still use are taken away.
    // The folder function also captures this fixture, so it must not outlive the test.
    void TearDown() override {
        for (CompressionPanel* panel : CompressionPanel::openPanels()) panel->closePanel();
        EXPECT_TRUE(waitUntil([] { return CompressionPanel::openPanels().isEmpty(); }));
        Capture::installEnginePlaces({});
        Defaults::install(nullptr);
    }

    // A panel that has compressed one roomy PNG and rests.
    CompressionPanel* compressed() {
        const fs::path file = home_ / "shots/screen.png";
        writeFile(file, encodedImage(flatUi(480, 300), "png").toStdString());
        CompressionPanel::run({file}, CompressionPanel::Mode::compress);
        if (CompressionPanel::openPanels().size() != 1) return nullptr;
        CompressionPanel* panel = CompressionPanel::openPanels().front();
        EXPECT_TRUE(waitUntil([&] { return !panel->isRunning(); }, 60s));
        EXPECT_EQ(panel->outputs().size(), 1u);
        const QRect rest = CompressionPanel::restingFrame(QGuiApplication::primaryScreen()->availableGeometry());
        EXPECT_TRUE(waitUntil([&] { return panel->geometry() == rest; }));
        return panel;
    }

    // Declared before defaults_, so it is destroyed after it: the folder outlives the object whose
    // file lies in it.
    TempHome home_;
    std::unique_ptr<Defaults> defaults_;
};

TEST_F(CompressionPanelX11, RestsAtTheBottomRightWhileThePointerIsOnIt) {
    CompressionPanel* panel = compressed();
    ASSERT_TRUE(panel);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last column inside, not the one after it. The panel covers right - 265
    // to right - 16, which leaves 16 free columns at the right, and 16 free rows at the bottom in
    // the same way.
    EXPECT_EQ(panel->geometry(), QRect(work.right() - 265, work.bottom() - 175, 250, 160));
    // The corner as the user sees it, for review.
    const QRect corner(work.right() - 400, work.bottom() - 260, 400, 260);
    QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height())
        .save(QString::fromStdString((outputDir() / "compression-panel.png").string()));
    // The pointer goes on after the run has ended, so it must stop a countdown that has already
    // begun.
    pointerTo(panel->geometry().center());
    // Past the 2.5 s after the run the pointer still holds it.
    EXPECT_FALSE(waitUntil([&] { return panel->card()->isClosing(); }, 3500ms));
    // With the pointer gone the panel has to begin closing within 2 s, and then leave the list of
    // open panels.
    pointerTo({50, 50});
    EXPECT_TRUE(waitUntil([&] { return panel->card()->isClosing(); }, 2s)) << "still open with the pointer gone";
    EXPECT_TRUE(waitUntil([] { return CompressionPanel::openPanels().isEmpty(); }));
}

TEST_F(CompressionPanelX11, RevealAsksTheFileManagerForTheOutputs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FileManager manager;
    // The object is registered before the service name, so a call that finds the name finds the
    // object too.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    CompressionPanel* panel = compressed();
    ASSERT_TRUE(panel);
    // The Reveal button's centre, 18 pixels in from the right and top edges of the 250 pixel wide
    // panel.
    pointerTo(panel->geometry().topLeft() + QPoint(250 - 18, 18));
    xdotool({"click", "1"});
    EXPECT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    // Compares the whole list: one entry, the output's file URL in percent-encoded form.
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(qs(panel->outputs().front())).toString(QUrl::FullyEncoded)});
    // The manager lives on this function's stack, so it comes off the bus before it is destroyed.
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
}

TEST_F(CompressionPanelX11, TheFileDragsOutAsAUriList) {
    DropTarget target;
    target.show();
    // The target must be on screen before the drag, or the drop would find no window there.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    CompressionPanel* panel = compressed();
    ASSERT_TRUE(panel);
    const QPoint from = panel->geometry().topLeft() + QPoint(125, 70);
    // The drag runs its own loop, so the pointer moves from another process.
    QProcess hand;
    // The press is followed by a move of 20 pixels each way, beyond Qt's default start distance of
    // 10, which turns it into a drag. The pauses let each step be handled. The short move from
    // 400, 350 to 402, 352 gives the target another move event before the release.
    hand.start("xdotool", {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                           "sleep", "0.3", "mousemove", QString::number(from.x() - 20), QString::number(from.y() - 20),
                           "sleep", "0.3", "mousemove", "400", "350", "sleep", "0.3", "mousemove", "402", "352",
                           "sleep", "0.3", "mouseup", "1"});
    EXPECT_TRUE(waitUntil([&] { return !target.urls.isEmpty(); }, 20s));
    hand.waitForFinished();
    // Qt's X11 drop may keep the type atom's terminating NUL in the name.
    EXPECT_TRUE(target.formats.filter(QRegularExpression("^text/uri-list")).size() == 1)
        << target.formats.join(' ').toStdString();
    ASSERT_EQ(target.urls.size(), 1);
    EXPECT_EQ(fs::path(target.urls.front().toLocalFile().toStdString()), panel->outputs().front());
}

}  // namespace
}  // namespace pelmar::test

#include "CompressionPanelX11Test.moc"
