// Recording from the tray application: the shortcut starts and finishes a
// take; a take cut short by kill -9 or by a file that may not grow is kept.
#include "recorder/MovieProbe.h"
#include "recorder/X11Windows.h"
#include "recording-model/core/RecordingStore.h"
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QElapsedTimer>
#include <QTest>
#include <csignal>
#include <filesystem>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tray application started by the test itself, so that what it says on
// standard error can be read, optionally under a limit on the size of the
// files it writes.
class TrayRun {
public:
    TrayRun(const QString& busAddress, std::optional<qint64> fileSizeLimit = std::nullopt) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        const QString binary = QString::fromLocal8Bit(std::getenv("PELMAR_BINARY"));
        if (fileSizeLimit)
            process_.start(QStringLiteral("prlimit"),
                           {QStringLiteral("--fsize=%1").arg(*fileSizeLimit), QStringLiteral("--"), binary});
        else
            process_.start(binary, {});
        process_.waitForStarted();
    }
    ~TrayRun() { kill(); }

    // Start-up is over once the deck's corner strip exists.
    bool ready() {
        return waitUntil([] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 60s);
    }
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();  // SIGKILL: nothing of the program runs after it
        process_.waitForFinished();
    }
    // SIGTERM, then the exit.
    bool terminate() {
        process_.terminate();
        return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::NormalExit;
    }
    QString standardError() {
        error_ += QString::fromUtf8(process_.readAllStandardError());
        return error_;
    }

private:
    QProcess process_;
    QString error_;
};

class RecordingApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr);
        ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
        // The first start's welcome window would stand over what is recorded.
        ASSERT_TRUE(Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("onboardingDone"), true));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
    }

    std::vector<fs::path> packages() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home / "Pictures/pelmar", ec))
            if (e.path().extension() == ".pelmarproj") found.push_back(e.path());
        return found;
    }
    std::optional<fs::path> onePackage() const {
        const auto all = packages();
        if (all.size() != 1) return std::nullopt;
        return all.front();
    }
    static void toggle() { xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+6")}); }
    static RecordingSession session(const fs::path& package) {
        return RecordingStore::decodeSession(QByteArray::fromStdString(readFile(package / "session.json"))).value();
    }
    // Whether ffmpeg decodes the whole track without a complaint.
    static bool plays(const fs::path& track) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                           QString::fromStdString(track.string()), QStringLiteral("-fps_mode"),
                                           QStringLiteral("passthrough"), QStringLiteral("-enc_time_base"),
                                           QStringLiteral("-1"), QStringLiteral("-f"), QStringLiteral("null"),
                                           QStringLiteral("-")});
        p.waitForFinished(60000);
        const QByteArray said = p.readAll();
        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    TempHome home;
    PrivateBus bus;
};

TEST_F(RecordingApp, TheShortcutStartsAndFinishesATake) {
    Animation animation;
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    toggle();
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    QTest::qWait(2000);
    toggle();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 60s)) << "the take did not finish";
    // The journal goes once "session.json" is in place.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(package / ".journal.json"); }, 10s));
    EXPECT_EQ(entryNames(package), (std::vector<std::string>{"screen.mov", "session.json"}));
    const RecordingSession s = session(package);
    EXPECT_EQ(s.folderName.toStdString(), package.stem().string());
    EXPECT_GT(s.duration, 1);
    const TrackProbe t = probeTrack(package / "screen.mov");
    EXPECT_EQ(t.codec, QStringLiteral("h264"));
    EXPECT_NEAR(t.duration, s.duration, 0.05);
    EXPECT_TRUE(plays(package / "screen.mov"));
}

TEST_F(RecordingApp, SigtermFinishesATakeBeforeTheProgramEnds) {
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    toggle();
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / ".journal.json"); }, 30s));
    QTest::qWait(1500);
    EXPECT_TRUE(app.terminate());
    EXPECT_TRUE(fs::exists(package / "session.json"));
    EXPECT_FALSE(fs::exists(package / ".journal.json"));
    EXPECT_TRUE(plays(package / "screen.mov"));
}

TEST_F(RecordingApp, ATakeCutByKillIsFinishedAtTheNextStart) {
    fs::path package;
    QElapsedTimer recorded;
    double longest = 0;  // the take cannot be longer than from the shortcut to the kill
    {
        TrayRun app(bus.address());
        ASSERT_TRUE(app.ready()) << "start-up did not finish";
        recorded.start();
        toggle();
        ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
        package = *onePackage();
        ASSERT_TRUE(waitUntil([&] { return fs::exists(package / ".journal.json"); }, 30s));
        // Long enough for two whole fragments also when the take starts late.
        QTest::qWait(5000);
        app.kill();
        longest = double(recorded.nsecsElapsed()) / 1e9;
    }
    EXPECT_FALSE(fs::exists(package / "session.json"));

    TrayRun again(bus.address());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 60s))
        << "not recovered: " << again.standardError().toStdString() << " in " << ::testing::PrintToString(entryNames(package));
    EXPECT_TRUE(waitUntil([&] { return again.standardError().contains(QStringLiteral("pelmar: recovered recording ") +
                                                                       QString::fromStdString(package.stem().string())); },
                          10s))
        << again.standardError().toStdString();
    EXPECT_FALSE(fs::exists(package / ".journal.json"));
    const RecordingSession s = session(package);
    EXPECT_GE(s.duration, 1.9);  // fragments of a second: up to the last whole one
    EXPECT_LE(s.duration, longest);
    EXPECT_NEAR(probeTrack(package / "screen.mov").duration, s.duration, 0.05);
    for (const CursorSample& c : s.cursor) EXPECT_LE(c.time, s.duration);
    EXPECT_TRUE(plays(package / "screen.mov"));
}

TEST_F(RecordingApp, ADiskFillingMidTakeLeavesAPackageThatPlays) {
    Animation animation;
    // A file may not grow past 300 kB: the screen track reaches that within
    // seconds, everything else the program writes stays far below it.
    TrayRun app(bus.address(), 300'000);
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    toggle();
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 120s)) << "not salvaged";
    EXPECT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("pelmar")).has_value(); }, 30s))
        << "no \"Recording stopped\" alert";
    const RecordingSession s = session(package);
    EXPECT_GT(s.duration, 0.5);
    EXPECT_LE(fs::file_size(package / "screen.mov"), 300'000u);
    EXPECT_NEAR(probeTrack(package / "screen.mov").duration, s.duration, 0.05);
    EXPECT_TRUE(plays(package / "screen.mov"));
}

}  // namespace
}  // namespace pelmar::test
