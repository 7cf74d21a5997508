// The tray application from outside: launch flags, the hand-over from a
// second start, and the region shortcut through to the capture card, on the
// test X server with a session bus of each test's own.
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
        // Past the first start: its window (and the movie it plays) would
        // stand over what these tests look at.
        writeFile(home / ".config/pelmar/defaults.json", R"({"onboardingDone": true})");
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

    // The second start hands over before it builds any GUI: it needs no display.
    Pelmar second(bus.address(), {QStringLiteral("--capture")}, Pelmar::Display::none);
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
    EXPECT_FALSE(windowNamed(QStringLiteral("pelmar Settings")));

    Pelmar again(bus.address(), {}, Pelmar::Display::none);
    ASSERT_TRUE(again.process().waitForFinished(60000));
    EXPECT_EQ(again.process().exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("pelmar Settings")).has_value(); }, 30s));
    EXPECT_TRUE(screenshots(home).empty());
}

TEST_F(TrayApp, StartUpLeavesTheHeavyLibrariesUnloaded) {
    Pelmar app(bus.address(), {});
    ASSERT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s))
        << "start-up did not finish";
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.process().processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    for (const char* library : {"libtesseract", "libpoppler", "libavcodec", "libavformat", "libheif", "libcanberra",
                                "pelmar-ocr", "pelmar-pdf", "pelmar-video", "pelmar-heif", "pelmar-sound"})
        EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library << " is loaded at start";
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

// The test's own connection to the private bus.
class BusClient {
public:
    explicit BusClient(const QString& address)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("tray-app-test"))) {}
    ~BusClient() { QDBusConnection::disconnectFromBus(QStringLiteral("tray-app-test")); }
    QDBusConnection& connection() { return connection_; }
    static QDBusMessage launch(const QStringList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.pelmar.Pelmar"), QStringLiteral("/org/pelmar/Pelmar"), QStringLiteral("org.pelmar.Pelmar"),
            QStringLiteral("Launch"));
        call << arguments;
        return call;
    }

private:
    QDBusConnection connection_;
};

TEST_F(TrayApp, OversizedRequestsAreRefusedAndOpenNothing) {
    Pelmar app(bus.address(), {});
    ASSERT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s))
        << "start-up did not finish";
    BusClient client(bus.address());
    const QString longest(4096, u'a');
    const std::vector<QStringList> refused{QStringList(65, QStringLiteral("--settings")),
                                           {longest + u'a', QStringLiteral("--settings")}};
    for (const QStringList& arguments : refused) {
        const QDBusMessage reply = client.connection().call(BusClient::launch(arguments), QDBus::Block, 30000);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }
    // The largest list that fits is heard. Requests act in order, so once
    // this capture is saved the refused ones would have opened settings.
    QStringList largest(63, longest);
    largest << QStringLiteral("--capture");
    EXPECT_EQ(client.connection().call(BusClient::launch(largest), QDBus::Block, 30000).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return screenshots(home).size() == 1; }, 60s));
    EXPECT_FALSE(windowNamed(QStringLiteral("pelmar Settings")));
}

TEST_F(TrayApp, AFloodOfRequestsFromOneCallerLeavesOthersServed) {
    Pelmar app(bus.address(), {});
    ASSERT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s))
        << "start-up did not finish";
    BusClient client(bus.address());
    const QStringList largest(64, QString(4096, u'x'));
    std::vector<QDBusPendingCall> flood;
    for (int i = 0; i < 300; ++i) flood.push_back(client.connection().asyncCall(BusClient::launch(largest), 120000));

    Pelmar second(bus.address(), {QStringLiteral("--capture")}, Pelmar::Display::none);
    ASSERT_TRUE(second.process().waitForFinished(60000));
    EXPECT_EQ(second.process().exitCode(), 0) << "the hand-over was not answered";
    ASSERT_TRUE(waitUntil([&] { return screenshots(home).size() == 1; }, 60s)) << "the capture did not happen";

    // Every call of the flood is answered: taken, or refused as too many.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(flood.begin(), flood.end(), [](const QDBusPendingCall& c) { return c.isFinished(); });
    }, 120s));
    int taken = 0;
    for (const QDBusPendingCall& call : flood) {
        if (call.isError()) EXPECT_EQ(call.error().name(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
        else ++taken;
    }
    EXPECT_GE(taken, 1);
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

// The alert window, once it is on screen, or nothing. The notice that no tray
// was found bears the same title but is no dialog.
QString alertWindow() {
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^pelmar$")})
                                .split(u'\n', Qt::SkipEmptyParts);
    for (const QString& id : ids)
        if (run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE")})
                .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")))
            return id;
    return {};
}

// The words of window `id`, read from its picture with tesseract; the picture
// is left for review.
QString alertText(const QString& id) {
    const QString picture = QString::fromStdString((outputDir() / "shell-package-alert.png").string());
    const QString large = QString::fromStdString((outputDir() / "shell-package-alert-3x.png").string());
    run(QStringLiteral("import"), {QStringLiteral("-window"), id, picture});
    run(QStringLiteral("convert"), {picture, QStringLiteral("-resize"), QStringLiteral("300%"), large});
    // One thread: OpenMP's spinning threads take minutes on a busy machine.
    QProcess tesseract;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(env);
    tesseract.start(QStringLiteral("tesseract"), {large, QStringLiteral("stdout")});
    tesseract.waitForFinished(20000);
    return QString::fromUtf8(tesseract.readAllStandardOutput()).simplified();
}

TEST_F(TrayApp, APackageWithoutScreenVideoIsRefusedWithTheReason) {
    const fs::path package = home / "Pictures/pelmar/Broken.pelmarproj";
    writeFile(package / "session.json", R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "folderName": "Broken",
        "screenFileName": "screen.mov", "cursor": [], "duration": 3, "screenSize": [640, 480],
        "created": "2025-03-01T14:05:09Z"})");
    Pelmar app(bus.address(), {QString::fromStdString(package.string())});
    QString window, text;
    // Reading the picture is slow: only once the window is there.
    ASSERT_TRUE(waitUntil([&] { return !(window = alertWindow()).isEmpty(); }, 60s)) << "no alert";
    ASSERT_TRUE(waitUntil([&] {
        text = alertText(window);
        return text.contains(QStringLiteral("Could not open"));
    }, 30s)) << "no alert text: " << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Could not open Broken.pelmarproj Broken.pelmarproj has no screen video, "
                                             "so there is nothing to edit.")))
        << text.toStdString();
    EXPECT_TRUE(app.running());
}

// Whether the watch on a package folder has seen "screen.mov" opened: the
// loader opens the tracks once it has read the whole record.
bool screenOpened(int watch) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len > 0 && std::string_view(event->name) == "screen.mov") return true;
        }
    }
}

TEST_F(TrayApp, AHugePackageOpensWhileTheInterfaceAnswers) {
    // A million pointer samples: 83 MB of "session.json".
    const fs::path package = home / "Huge.pelmarproj";
    std::string session = R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "folderName": "Huge",
        "screenFileName": "screen.mov", "duration": 2, "screenSize": [640, 480],
        "created": "2025-03-01T14:05:09Z", "cursor": [)";
    constexpr int kSamples = 1000000;
    session.reserve(std::size_t(kSamples) * 84);
    char sample[128];
    for (int i = 0; i < kSamples; ++i) {
        const int n = std::snprintf(sample, sizeof sample,
                                    R"(%s{"isClick":%s,"isKeyPress":false,"position":[0.%06d,0.%06d],"time":%.6f})",
                                    i ? ",\n" : "", i % 7 ? "false" : "true", int(std::int64_t(i) * 7919 % 1000000),
                                    int(std::int64_t(i) * 104729 % 1000000), 2.0 * i / kSamples);
        session.append(sample, std::size_t(n));
    }
    session += "]}";
    writeFile(package / "session.json", session);
    session = {};
    writeFile(package / "screen.mov", "movie");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, package.c_str(), IN_OPEN), 0);

    (void)Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("onboardingDone"), true);
    Pelmar app(bus.address(), {});
    ASSERT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s))
        << "start-up did not finish";
    BusPinger pinger(bus.address());
    Pelmar second(bus.address(), {QString::fromStdString(package.string())}, Pelmar::Display::none);
    ASSERT_TRUE(second.process().waitForFinished(60000));
    ASSERT_TRUE(waitUntil([&] { return screenOpened(watch); }, 180s)) << "the package was not read";
    ::close(watch);
    // The record then reaches the GUI thread: half a second more of pings.
    const int read = pinger.answered();
    ASSERT_TRUE(waitUntil([&] { return pinger.answered() >= read + 5; }, 60s));
    std::printf("longest wait for the interface: %lld ms over %d pings\n", (long long)pinger.longest().count(),
                pinger.answered());
    EXPECT_EQ(pinger.failed(), 0);
    EXPECT_GE(read, 3) << "the pings covered the reading";
    EXPECT_LE(pinger.longest(), 250ms);
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(alertWindow().isEmpty());
}

// A logout's SIGTERM as soon as the instance holds its name, while the
// threads that talk to the X server are still getting ready: every run ends
// cleanly (status 0, no sanitizer report), with those threads stopped first.
TEST_F(TrayApp, TerminatedRightAfterStartUpEndsCleanlyEveryTime) {
    constexpr int kTerminatedStarts = 8;  // each start costs a few CPU-seconds with the sanitizers
    BusClient client(bus.address());
    const auto named = [&] {
        return client.connection().interface()->isServiceRegistered(QStringLiteral("org.pelmar.Pelmar")).value();
    };
    for (int run = 0; run < kTerminatedStarts && !HasFailure(); ++run) {
        Pelmar app(bus.address(), {});
        ASSERT_TRUE(waitUntil([&] { return named() || !app.running(); }, 60s)) << "run " << run << ": no bus name";
        ASSERT_TRUE(app.running()) << "run " << run << " ended by itself";
        ASSERT_EQ(::kill(app.process().processId(), SIGTERM), 0);
        ASSERT_TRUE(app.process().waitForFinished(60000)) << "run " << run << " did not end";
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "run " << run << " crashed";
        EXPECT_EQ(app.process().exitCode(), 0) << "run " << run;
        ASSERT_TRUE(waitUntil([&] { return !named(); }, 30s)) << "the name outlived run " << run;
    }
}

}  // namespace
}  // namespace pelmar::test
