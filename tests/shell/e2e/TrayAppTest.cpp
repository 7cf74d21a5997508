// The tray application from outside: launch flags, the hand-over from a
// second start, and the region shortcut through to the capture card, on the
// test X server with a session bus of each test's own.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private session bus, so that tests running side by side never meet the
// same running instance.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// One `pelmar` run with the test's home and bus.
class Pelmar {
public:
    Pelmar(const QString& busAddress, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), args);
        process_.waitForStarted();
    }
    ~Pelmar() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool running() const { return process_.state() == QProcess::Running; }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& args) { run(QStringLiteral("xdotool"), args); }

struct Window {
    QString name;
    QRect geometry;
};

// The visible windows of pelmar, read with xdotool and xwininfo.
std::vector<Window> pelmarWindows() {
    std::vector<Window> windows;
    const QString ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--classname"), QStringLiteral("pelmar")});
    static const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    static const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    static const QRegularExpression w(QStringLiteral("Width:\\s+(\\d+)"));
    static const QRegularExpression h(QStringLiteral("Height:\\s+(\\d+)"));
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        const auto mx = x.match(info), my = y.match(info), mw = w.match(info), mh = h.match(info);
        if (!mx.hasMatch() || !my.hasMatch() || !mw.hasMatch() || !mh.hasMatch()) continue;
        windows.push_back({run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}),
                           QRect(mx.captured(1).toInt(), my.captured(1).toInt(), mw.captured(1).toInt(),
                                 mh.captured(1).toInt())});
    }
    return windows;
}

std::optional<Window> windowNamed(const QString& name) {
    for (const Window& window : pelmarWindows())
        if (window.name == name) return window;
    return std::nullopt;
}

QSize screenPixels() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen->geometry().size() * screen->devicePixelRatio();
}

// The picker: one window over the whole screen.
bool pickerOpen() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const Window& window : pelmarWindows())
        if (window.geometry == screen) return true;
    return false;
}

// Screenshots in the library, named as the program names them.
std::vector<fs::path> screenshots(const TempHome& home) {
    static const QRegularExpression name(QStringLiteral("^pelmar \\d{4}-\\d{2}-\\d{2} \\d{6}(-\\d+)?\\.png$"));
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "Pictures/pelmar", ec))
        if (name.match(QString::fromStdString(entry.path().filename().string())).hasMatch())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

QSize imageSize(const fs::path& file) { return QImage(QString::fromStdString(file.string())).size(); }

class TrayApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr) << "PELMAR_BINARY is not set";
        ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
        // Earlier tests may leave the pointer anywhere; start from a known place.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
    }

    TempHome home;
    PrivateBus bus;
};

TEST_F(TrayApp, CaptureFlagSavesAndASecondStartHandsOver) {
    Pelmar first(bus.address(), {QStringLiteral("--capture")});
    ASSERT_TRUE(waitUntil([&] { return screenshots(home).size() == 1; }, 60s)) << "no screenshot in the library";
    EXPECT_EQ(imageSize(screenshots(home).front()), screenPixels());
    ASSERT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Capture")).has_value(); }, 30s))
        << "no capture card";
    EXPECT_TRUE(first.running()) << "the tray application keeps running";

    Pelmar second(bus.address(), {QStringLiteral("--capture")});
    ASSERT_TRUE(second.process().waitForFinished(60000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return screenshots(home).size() == 2; }, 60s))
        << "the running instance did not capture again";
    EXPECT_NE(screenshots(home).front(), screenshots(home).back());
    EXPECT_TRUE(first.running());
}

TEST_F(TrayApp, ReopeningWithoutFlagsShowsTheShortcutSettings) {
    Pelmar first(bus.address(), {});
    ASSERT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s))
        << "start-up did not finish";
    EXPECT_FALSE(windowNamed(QStringLiteral("Shortcuts")));

    Pelmar again(bus.address(), {});
    ASSERT_TRUE(again.process().waitForFinished(60000));
    EXPECT_EQ(again.process().exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Shortcuts")).has_value(); }, 30s));
    EXPECT_TRUE(screenshots(home).empty());
}

TEST_F(TrayApp, RegionShortcutPicksDragsAndShowsTheCard) {
    Pelmar app(bus.address(), {});
    // The deck's corner strip is made after the shortcuts are installed.
    ASSERT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s))
        << "start-up did not finish";

    // Escape ends the picker without a file.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+8")});
    ASSERT_TRUE(waitUntil(pickerOpen, 30s)) << "the shortcut did not open the region picker";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([] { return !pickerOpen(); }, 30s));

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+8")});
    ASSERT_TRUE(waitUntil(pickerOpen, 30s));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200"), QStringLiteral("mousedown"),
             QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("350")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("500"), QStringLiteral("mouseup"),
             QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return screenshots(home).size() == 1; }, 60s)) << "the region was not saved";
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    EXPECT_EQ(imageSize(screenshots(home).front()), QSize(400, 300) * ratio);

    ASSERT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Capture")).has_value(); }, 30s))
        << "no capture card";
    const Window card = *windowNamed(QStringLiteral("Capture"));
    EXPECT_EQ(card.geometry.size(), QSize(340, 340));
    EXPECT_FALSE(pickerOpen());
    EXPECT_TRUE(app.running());
}

// FIFOs under picture names once blocked every thread of Qt's pool, and then
// the GUI thread: the program answered nothing more.
TEST_F(TrayApp, FifosInTheLibraryNeverStallTheDeckOrALaterCapture) {
    const fs::path library = home / "Pictures/pelmar";
    fs::create_directories(library);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(::mkfifo((library / ("pipe " + std::to_string(i) + ".png")).c_str(), 0600), 0);
    // The deck on a key of its own, past the first-start steps.
    writeFile(home / ".config/pelmar/defaults.json",
              R"({"shortcutDefaultsVersion": 3, "showDeck": "Ctrl+Shift+D", "onboardingDone": true})");

    Pelmar app(bus.address(), {});
    // Ten cells: five to a row, two rows. The key works once start-up has grabbed it.
    const auto galleryOpen = [] {
        for (const Window& window : pelmarWindows())
            if (window.name == QStringLiteral("Recent captures") && window.geometry.size() == QSize(426, 180))
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] {
        if (galleryOpen()) return true;
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+d")});
        return waitUntil(galleryOpen, 2s);
    }, 60s)) << "the deck did not open";

    QProcess launch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    launch.setProcessEnvironment(env);
    launch.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=15000"),
                  QStringLiteral("--dest=org.pelmar.Pelmar"), QStringLiteral("/org/pelmar/Pelmar"),
                  QStringLiteral("org.pelmar.Pelmar.Launch"), QStringLiteral("array:string:--capture")});
    ASSERT_TRUE(launch.waitForFinished(30000));
    EXPECT_EQ(launch.exitCode(), 0) << "no reply: " << launch.readAllStandardError().toStdString();
    EXPECT_TRUE(waitUntil([&] { return screenshots(home).size() == 1; }, 30s)) << "no screenshot";
    EXPECT_TRUE(app.running());
}

TEST_F(TrayApp, WithoutASessionBusEachStartRunsOnItsOwn) {
    const QString nowhere = QStringLiteral("unix:path=") + QString::fromStdString((home / "no-bus").string());
    Pelmar first(nowhere, {QStringLiteral("--capture")});
    ASSERT_TRUE(waitUntil([&] { return screenshots(home).size() == 1; }, 60s));
    EXPECT_TRUE(first.running());
}

TEST_F(TrayApp, LegacyRecordingsBecomePackagesAtStart) {
    const fs::path library = home / "Pictures/pelmar";
    writeFile(library / ".recordings/Monday/session.json", "{}");
    writeFile(library / ".recordings/Tuesday/screen.mov", "movie");
    Pelmar app(bus.address(), {});
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(library / ".recordings"); }, 60s)) << "nothing moved";
    EXPECT_EQ(readFile(library / "Monday.pelmarproj/session.json"), "{}");
    EXPECT_EQ(readFile(library / "Tuesday.pelmarproj/screen.mov"), "movie");
    EXPECT_TRUE(app.running());
}

// The words of the alert window ("pelmar"), read from its picture with
// tesseract; the picture is left for review.
QString alertText() {
    const QString id = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--name"), QStringLiteral("^pelmar$")})
                           .section(u'\n', 0, 0);
    if (id.isEmpty()) return {};
    const QString picture = QString::fromStdString((outputDir() / "shell-package-alert.png").string());
    const QString large = QString::fromStdString((outputDir() / "shell-package-alert-3x.png").string());
    run(QStringLiteral("import"), {QStringLiteral("-window"), id, picture});
    run(QStringLiteral("convert"), {picture, QStringLiteral("-resize"), QStringLiteral("300%"), large});
    return run(QStringLiteral("tesseract"), {large, QStringLiteral("stdout")}).simplified();
}

TEST_F(TrayApp, APackageWithoutScreenVideoIsRefusedWithTheReason) {
    const fs::path package = home / "Pictures/pelmar/Broken.pelmarproj";
    writeFile(package / "session.json", R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "folderName": "Broken",
        "screenFileName": "screen.mov", "cursor": [], "duration": 3, "screenSize": [640, 480],
        "created": "2025-03-01T14:05:09Z"})");
    Pelmar app(bus.address(), {QString::fromStdString(package.string())});
    QString text;
    ASSERT_TRUE(waitUntil([&] {
        text = alertText();
        return text.contains(QStringLiteral("Could not open"));
    }, 60s)) << "no alert";
    EXPECT_TRUE(text.contains(QStringLiteral("Could not open Broken.pelmarproj Broken.pelmarproj has no screen video, "
                                             "so there is nothing to edit.")))
        << text.toStdString();
    EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace pelmar::test
