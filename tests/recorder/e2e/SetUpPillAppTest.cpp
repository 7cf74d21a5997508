// The set-up pill in the tray application with a sound server of its own:
// the microphone's meter on one recording while the pill is open, its menus
// while the sound server tells of a change a hundred times a second, a road
// through the other captures to it, and SIGTERM while it is open. Run in the
// sanitizer tree, where a fault of memory ends the program.
#include "recorder/e2e/TrayApp.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pelmar::test {
namespace {

using namespace std::chrono_literals;

// The pill's controls by their place in the panel, as RecordingApp's:
// the microphone button from the left, the camera menu and the Record
// button's chevron from the right (with "Record entire screen").
QPoint micButton(const QRect& pill) { return {pill.x() + 130, pill.y() + pill.height() - 56}; }
QPoint cameraMenu(const QRect& pill) { return {pill.x() + pill.width() - 276, pill.y() + pill.height() - 56}; }
QPoint modeChevron(const QRect& pill) { return {pill.x() + pill.width() - 53, pill.y() + pill.height() - 56}; }

// A menu of the program open next to the pill: a window of its own with the
// program's name, not the tray icon's.
std::optional<Window> menuBy(const QRect& pill) {
    for (const Window& w : pelmarWindows())
        if (w.name == QStringLiteral("pelmar") && w.geometry.width() > 60 &&
            w.geometry.intersects(pill.adjusted(-50, -400, 50, 400)))
            return w;
    return std::nullopt;
}

// The sound server's answers about the set-up, read from the program's
// settings file.
QJsonObject settings(const fs::path& home) {
    QFile file(QString::fromStdString((home / ".config/pelmar/defaults.json").string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Whether the pill's microphone meter shows a level: green capsules where
// its microphone button stands (the Record button's green is further right).
// The pill widens once the meter shows: it is looked up each time.
bool meterLit() {
    const std::optional<Window> pill = windowNamed(QStringLiteral("Record"));
    if (!pill) return false;
    const QPoint at = micButton(pill->geometry);
    const QImage seen =
        QGuiApplication::primaryScreen()->grabWindow(0, at.x() - 40, at.y() - 12, 100, 24).toImage().convertToFormat(QImage::Format_RGB32);
    int green = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x) {
            const QColor c = seen.pixelColor(x, y);
            green += c.green() > 140 && c.green() - std::max(c.red(), c.blue()) > 20;
        }
    return green >= 6;
}

// Switches the sound server's default source to and fro every 10 ms over
// its command-line socket: each switch is a change the program is told of.
class DefaultSwitcher {
public:
    DefaultSwitcher(const QString& socketPath, QStringList sources) : sources_(std::move(sources)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const QByteArray line = "set-default-source " + sources_[switches_ % sources_.size()].toUtf8() + "\n";
            if (::write(fd_, line.constData(), std::size_t(line.size())) == line.size()) ++switches_;
            char answer[4096];
            while (::read(fd_, answer, sizeof answer) > 0) {
            }
        });
        timer_.start();
    }
    ~DefaultSwitcher() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Waits until `n` more switches were made.
    bool more(int n) {
        const int from = switches_;
        return waitUntil([&] { return switches_ >= from + n; }, 30s);
    }

private:
    QStringList sources_;
    int fd_ = -1;
    int switches_ = 0;
    QTimer timer_;
};

class SetUpPillApp : public RecordingApp {
protected:
    void SetUp() override {
        RecordingApp::SetUp();
        ASSERT_TRUE(sound.ready()) << "no PulseAudio";
        ASSERT_TRUE(sound.pactl({"load-module", "module-sine-source", "source_name=mic2", "rate=48000", "frequency=880"}));
        ASSERT_TRUE(Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("recordMicrophoneID"), QStringLiteral("mic")));
    }
    // The program's standard error says nothing of a fault of memory.
    static void noFault(TrayRun& app) {
        const QString said = app.standardError();
        EXPECT_FALSE(said.contains(QStringLiteral("AddressSanitizer")) || said.contains(QStringLiteral("runtime error:")))
            << said.toStdString();
    }

    QTemporaryDir cliFolder;
    QString cli = cliFolder.path() + QStringLiteral("/cli");
    SoundServer sound{{"module-null-sink sink_name=speakers rate=48000",
                       "module-sine-source source_name=mic rate=48000 frequency=440",
                       "module-cli-protocol-unix socket=" + cli}};
};

TEST_F(SetUpPillApp, TheMeterRecordsOnceWhileThePillIsOpenAndSigtermEndsTheProgram) {
    // What the server tells of its recording streams, from before the pill.
    QProcess events;
    events.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + sound.address(), QStringLiteral("subscribe")});
    ASSERT_TRUE(events.waitForStarted());
    QString told;
    const auto heard = [&](const QString& what) {
        return waitUntil([&] {
            told += QString::fromUtf8(events.readAllStandardOutput());
            return told.contains(what);
        });
    };
    // It listens once it tells of a change made after it started.
    bool full = false;
    ASSERT_TRUE(waitUntil([&] {
        sound.pactl({"set-source-volume", "mic", (full = !full) ? "100%" : "90%"});
        told += QString::fromUtf8(events.readAllStandardOutput());
        return told.contains(QStringLiteral("'change' on source"));
    }, 30s)) << "the subscription does not listen";
    ASSERT_TRUE(sound.pactl({"set-source-volume", "mic", "100%"}));

    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    ASSERT_TRUE(openPill()) << "no set-up pill";
    ASSERT_TRUE(waitUntil(&meterLit, 30s)) << "the meter does not light";
    told += QString::fromUtf8(events.readAllStandardOutput());
    const qsizetype before = told.count(QStringLiteral("'new' on source-output"));
    QTest::qWait(5000);  // the pill open, the meter running
    ASSERT_TRUE(heard(QStringLiteral("'new' on source-output")));
    const qsizetype opened = told.count(QStringLiteral("'new' on source-output"));
    EXPECT_LE(opened, 2) << opened - before << " recordings opened while the pill stood open";
    EXPECT_TRUE(meterLit());

    key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("Record"))) << "Escape did not close the pill";

    // Open again, metering, the program answers SIGTERM at once.
    ASSERT_TRUE(openPill()) << "no set-up pill the second time";
    ASSERT_TRUE(waitUntil(&meterLit, 30s));
    QElapsedTimer ending;
    ending.start();
    EXPECT_TRUE(app.terminate());
    EXPECT_LT(ending.elapsed(), 2000) << "SIGTERM took " << ending.elapsed() << " ms";
    noFault(app);
    events.kill();
    events.waitForFinished();
}

TEST_F(SetUpPillApp, ItsMenusStayOpenAndKeepTheirChoiceWhileTheServerTellsOfChanges) {
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    ASSERT_TRUE(openPill()) << "no set-up pill";
    ASSERT_TRUE(waitUntil(&meterLit, 30s)) << "the meter does not light";  // the row has its width
    DefaultSwitcher switcher(cli, {QStringLiteral("mic2"), QStringLiteral("mic")});
    ASSERT_TRUE(switcher.connected()) << "no command socket";
    ASSERT_TRUE(switcher.more(50));

    struct Row {
        const char* name;
        QPoint (*control)(const QRect&);
        int downs;  // to the item chosen
        const char* setting;
        QJsonValue chosen;
    } rows[] = {
        // The second source, "mic2"; then the camera bubble (no camera is
        // connected: its only item); last the window mode, which renames Record.
        {"microphone", &micButton, 2, "recordMicrophoneID", QStringLiteral("mic2")},
        {"camera", &cameraMenu, 1, "recordCameraOn", true},
        {"mode", &modeChevron, 2, "recordMode", QStringLiteral("window")},
    };
    for (const Row& row : rows) {
        const std::optional<Window> shown = windowNamed(QStringLiteral("Record"));
        ASSERT_TRUE(shown) << row.name << ": the pill went";
        const std::optional<QRect> now = shown->geometry;
        click(row.control(*now));
        std::optional<Window> menu;
        ASSERT_TRUE(waitUntil([&] { return (menu = menuBy(*now)).has_value(); })) << row.name << ": no menu";
        ASSERT_TRUE(switcher.more(50));
        const std::optional<Window> still = menuBy(*now);
        ASSERT_TRUE(still) << row.name << ": the menu closed while open";
        EXPECT_EQ(still->geometry, menu->geometry) << row.name << ": the menu changed while open";
        for (int i = 0; i < row.downs; ++i) key(QStringLiteral("Down"));
        key(QStringLiteral("Return"));
        EXPECT_TRUE(waitUntil([&] { return settings(home.path()).value(QString::fromLatin1(row.setting)) == row.chosen; }))
            << row.name << ": not chosen";
        ASSERT_TRUE(switcher.more(50));
        EXPECT_EQ(settings(home.path()).value(QString::fromLatin1(row.setting)), row.chosen) << row.name << ": not kept";
    }
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("Record")));
    noFault(app);
}

// The road on which the program once died with a corrupted heap: a
// screenshot edited and copied, a scrolling capture over a window and its
// card, then the pill and its mode menu.
TEST_F(SetUpPillApp, TheRoadThroughTheCapturesToThePillsModeMenu) {
    PlainWindow target(QRect(300, 200, 600, 500), qRgb(240, 240, 230));
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    const auto drag = [](QPoint from, QPoint to) {
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()), QStringLiteral("mousedown"),
                 QStringLiteral("1"), QStringLiteral("mousemove"), QString::number((from.x() + to.x()) / 2),
                 QString::number((from.y() + to.y()) / 2), QStringLiteral("mousemove"), QString::number(to.x()),
                 QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
    };
    const auto editor = [] {
        for (const Window& w : pelmarWindows())
            if (w.name.endsWith(QStringLiteral(".png"))) return std::optional<QRect>(w.geometry);
        return std::optional<QRect>();
    };

    // Ctrl+Shift+9, E, R, a drag, C.
    key(QStringLiteral("ctrl+shift+9"));
    ASSERT_TRUE(waitWindow(QStringLiteral("Capture"))) << "no card for the screenshot";
    key(QStringLiteral("e"));
    ASSERT_TRUE(waitUntil([&] { return editor().has_value(); }, 30s)) << "no editor";
    QTest::qWait(500);  // laid out
    const QRect canvas = *editor();
    key(QStringLiteral("r"));
    drag(canvas.center() - QPoint(120, 80), canvas.center() + QPoint(120, 80));
    key(QStringLiteral("c"));
    ASSERT_TRUE(waitUntil([&] { return !editor().has_value(); }, 30s)) << "Copy did not close the editor";

    // Ctrl+Shift+0 with a region over a window, its card, Escape.
    key(QStringLiteral("ctrl+shift+0"));
    ASSERT_TRUE(waitUntil([] {
        for (const Window& w : pelmarWindows())
            if (w.geometry == QRect(0, 0, 1920, 1080)) return true;
        return false;
    }, 30s)) << "no region to choose";
    QTest::qWait(300);
    drag({400, 300}, {700, 550});
    ASSERT_TRUE(waitWindow(QStringLiteral("Capture"), 60s)) << "no card for the scrolling capture";
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(gone(QStringLiteral("Capture"))) << "Escape did not close the card";

    // Ctrl+Shift+6, the Record button's chevron, "Window".
    ASSERT_TRUE(openPill()) << "no set-up pill";
    ASSERT_TRUE(waitUntil(&meterLit, 30s)) << "the meter does not light";
    const QRect pill = windowNamed(QStringLiteral("Record"))->geometry;
    click(modeChevron(pill));
    ASSERT_TRUE(waitUntil([&] { return menuBy(pill).has_value(); })) << "no mode menu";
    key(QStringLiteral("Down"));
    key(QStringLiteral("Down"));
    key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return settings(home.path()).value(QStringLiteral("recordMode")) == QStringLiteral("window"); }))
        << "Window was not chosen";
    ASSERT_TRUE(waitWindow(QStringLiteral("Record"))) << "the pill went";
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("Record")));
    noFault(app);
}

}  // namespace
}  // namespace pelmar::test
