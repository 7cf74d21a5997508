// The tray application on the test X server with the virtual notch: the
// shelf's tab at the top centre, the card it opens, another program's file
// drags onto its destination cards, Ctrl+V while it is open and while it is
// closed. A picture of each step goes to the test output.
#include "shelf/X11DragDriver.h"
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/Xclip.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shelf's frames on the bare 1920 x 1080 test screen: the tab as deep
// as the smallest top inset (24), the open window 560 x 236.
const QRect tabFrame(867, 0, 185, 24);
const QRect openFrame(680, 0, 560, 236);
// What the pictures show: the shelf and the desktop around it.
const QRect shelfArea(560, 0, 800, 300);

std::optional<QRect> shelfFrame() {
    if (auto shelf = windowNamed(QStringLiteral("Shelf"))) return shelf->geometry;
    return std::nullopt;
}

void shelfPicture(const std::string& name) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, shelfArea.x(), shelfArea.y(),
                                                                      shelfArea.width(), shelfArea.height());
    shot.save(QString::fromStdString((outputDir() / (name + ".png")).string()));
}

// The centre of destination card `index` (of five) on the root window: the
// row is 520 wide at the top of the open window, its cards 44 below its top.
QPoint shelfCardCentre(int index) {
    const double card = (520.0 - 48 - 4 * 12) / 5;
    return openFrame.topLeft() + QPoint(20 + int(24 + index * (card + 12) + card / 2), 44 + 60);
}

// The colour of card `index` (of five) where its fill shows, below its label.
QColor cardFill(int index) {
    const QPoint centre = shelfCardCentre(index);
    return QGuiApplication::primaryScreen()->grabWindow(0, centre.x(), centre.y() + 45, 1, 1).toImage().pixelColor(0, 0);
}

// How green a card's fill is: a lit card is tinted green. The desktop shows
// where no card is drawn, and counts as no card.
int cardTint(int index) {
    const QColor c = cardFill(index);
    return c.green() - c.red();
}

bool cardShown(int index) { return qGray(cardFill(index).rgb()) < 80; }

std::optional<QRect> shelfToast() {
    for (const Window& window : pelmarWindows())
        if (window.geometry.height() == 32 && window.geometry.width() <= 380) return window.geometry;
    return std::nullopt;
}

// A window of the test's own that counts the Ctrl+V presses it gets.
class KeyCounter final : public QWidget {
public:
    int pastes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_V && event->modifiers() & Qt::ControlModifier) ++pastes;
    }
};

class ShelfApp : public ::testing::Test {
protected:
    TempHome home;
    PrivateBus bus;
    DragDriver driver;
    fs::path file = home / "notes.txt";
    fs::path library = home / "Pictures/pelmar";

    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr);
        writeFile(file, "notes for the shelf\n");
        EXPECT_TRUE(Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("onboardingDone"), true));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
        // A desktop colour, so that the black shelf shows in the pictures.
        run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#5f7390")});
    }
    std::unique_ptr<Pelmar> start() {
        auto app = std::make_unique<Pelmar>(bus.address(), QStringList{});
        EXPECT_TRUE(waitUntil([] { return shelfFrame() == tabFrame; }, 60s)) << "no tab at the top centre";
        return app;
    }
    void rest(QPoint at) { xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}); }
    std::size_t kept() { return entryNames(library).size(); }
    // Another program's drag of `kind` that reaches the middle of the screen:
    // the shelf opens on its destination cards.
    void dragToMiddle(const QString& kind, const QStringList& values) {
        ASSERT_TRUE(driver.startSource({200, 300}, kind, values));
        ASSERT_TRUE(driver.begin()) << "the tool's drag begins";
        driver.glideTo({960, 540});
        ASSERT_TRUE(waitUntil([] { return shelfFrame() == openFrame; }, 20s)) << "the shelf did not open";
        // The window grows for any press and move; the cards show once the
        // drag's offer was read, however long its source takes to answer.
        ASSERT_TRUE(waitUntil([] { return cardShown(0) && cardShown(4); }, 60s)) << "no destination cards";
        EXPECT_TRUE(waitUntil(ScreenSettles(shelfArea), 20s)) << "the outline never came to rest";
    }
    void dropOnCard(int index, const std::string& look) {
        driver.glideTo(shelfCardCentre(index));
        // The card under the pointer lights, its neighbour does not.
        EXPECT_TRUE(waitUntil([&] { return cardShown(index) && cardTint(index) > 8; }, 30s))
            << "card " << index << " is not lit";
        EXPECT_TRUE(waitUntil(ScreenSettles(shelfArea), 20s)) << "the highlight never came to rest";
        shelfPicture(look);
        const int other = index == 0 ? 1 : 0;
        EXPECT_TRUE(cardShown(other) && cardTint(other) < 4) << "another card is lit";
        driver.release();
        EXPECT_EQ(driver.ended(), "copy");
        EXPECT_TRUE(waitUntil([] { return shelfFrame() == tabFrame; }, 20s)) << "the card stays open after the drop";
    }
};

TEST_F(ShelfApp, RestingOnTheTabOpensTheFilesCard) {
    auto app = start();
    shelfPicture("e2e-shelf-tab");
    rest({960, 12});
    ASSERT_TRUE(waitUntil([] { return shelfFrame() == openFrame; }, 20s)) << "resting on the tab opens nothing";
    EXPECT_TRUE(waitUntil(ScreenSettles(shelfArea), 20s)) << "the outline never came to rest";
    shelfPicture("e2e-shelf-files");
    rest({960, 700});
    EXPECT_TRUE(waitUntil([] { return shelfFrame() == tabFrame; }, 20s)) << "leaving does not close it";
}

TEST_F(ShelfApp, AFileDropOnTheFirstCardKeepsItAndOnTheLastCopiesIt) {
    auto app = start();
    dragToMiddle(QStringLiteral("files"), {QString::fromStdString(file.string())});
    shelfPicture("e2e-shelf-destinations");
    dropOnCard(0, "e2e-shelf-library");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(library / "notes.txt"); }, 30s)) << "nothing in the library";
    EXPECT_EQ(readFile(library / "notes.txt"), readFile(file));

    dragToMiddle(QStringLiteral("files"), {QString::fromStdString(file.string())});
    dropOnCard(4, "e2e-shelf-copy");
    ASSERT_TRUE(waitUntil([&] { return xclipPaste(QStringLiteral("text/uri-list")).contains("notes.txt"); }, 30s));
}

TEST_F(ShelfApp, ALinkToAPageGivesNothingToKeep) {
    const fs::path site = home / "site";
    fs::create_directories(site);
    writeFile(site / "page.html", "<html><body>no picture here</body></html>");
    QProcess server;
    server.setWorkingDirectory(QString::fromStdString(site.string()));
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("python3"), {"-m", "http.server", "--bind", "127.0.0.1", "18731"});
    ASSERT_TRUE(server.waitForStarted());
    auto app = start();
    dragToMiddle(QStringLiteral("link"), {QStringLiteral("http://127.0.0.1:18731/page.html")});
    driver.glideTo(shelfCardCentre(0));
    EXPECT_TRUE(waitUntil([] { return cardShown(0) && cardTint(0) > 8; }, 30s)) << "card 0 is not lit";
    driver.release();
    EXPECT_TRUE(waitUntil([] { return shelfFrame() == tabFrame; }, 20s)) << "the card closes at once";
    ASSERT_TRUE(waitUntil([] { return shelfToast().has_value(); }, 30s)) << "no \"Nothing to keep\"";
    const QRect toast = shelfToast()->adjusted(-8, -8, 8, 8);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, toast.x(), toast.y(), toast.width(), toast.height())
        .save(QString::fromStdString((outputDir() / "e2e-shelf-nothing-to-keep.png").string()));
    EXPECT_EQ(kept(), 0u);
    server.kill();
    server.waitForFinished();
}

TEST_F(ShelfApp, CtrlVWhileOpenKeepsThePictureAndWhileClosedReachesTheFocusedWindow) {
    auto app = start();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(200, 80, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    ASSERT_TRUE(xclipCopy(QStringLiteral("clipboard"), QStringLiteral("image/png"), png));

    rest({960, 12});
    ASSERT_TRUE(waitUntil([] { return shelfFrame() == openFrame; }, 20s));
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(waitUntil([&] { return kept() == 1; }, 30s)) << "Ctrl+V kept nothing";
    rest({960, 700});
    // "1 file" beside the notch: the 340-point strip, for 4 s.
    EXPECT_TRUE(waitUntil([] { return shelfFrame() && shelfFrame()->width() == 340; }, 4s));
    shelfPicture("e2e-shelf-kept-one");
    ASSERT_TRUE(waitUntil([] { return shelfFrame() == tabFrame; }, 20s));

    KeyCounter counter;
    counter.setWindowTitle(QStringLiteral("Key counter"));
    counter.setGeometry(300, 400, 300, 200);
    counter.show();
    ASSERT_TRUE(waitUntil([&] { return counter.isVisible() && counter.windowHandle()->isExposed(); }, 10s));
    xdotool({"windowfocus", "--sync", QString::number(counter.winId())});
    rest({400, 500});
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == counter.windowHandle(); }, 10s));
    xdotool({"key", "ctrl+v"});
    // The shelf's hot key, were it still held, would take the key from every window.
    EXPECT_TRUE(waitUntil([&] { return counter.pastes == 1; }, 10s)) << "the closed shelf took Ctrl+V";
    EXPECT_EQ(kept(), 1u);
}

}  // namespace
}  // namespace pelmar::test
