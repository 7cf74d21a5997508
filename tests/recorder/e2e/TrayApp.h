#pragma once

// The tray application on the test's X server, started by the test itself,
// and a fixture that makes takes through the set-up pill and waits for what
// follows.
#include "recorder/MovieProbe.h"
#include "support/SoundServer.h"
#include "recorder/X11Windows.h"
#include "recording-model/core/RecordingStore.h"
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <filesystem>

namespace pelmar::test {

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
        return waitUntil([] { return windowNamed(QStringLiteral("Recent captures")).has_value(); }, 120s);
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
    static void click(QPoint at) {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }
    static void key(const QString& name) { xdotool({QStringLiteral("key"), name}); }
    // The window's frame once it has appeared and grown into place.
    static std::optional<QRect> waitWindow(const QString& name, std::chrono::milliseconds limit = 30s) {
        if (!waitUntil([&] { return windowNamed(name).has_value(); }, limit)) return std::nullopt;
        QTest::qWait(500);
        if (auto w = windowNamed(name)) return w->geometry;
        return std::nullopt;
    }
    static bool gone(const QString& name, std::chrono::milliseconds limit = 15s) {
        return waitUntil([&] { return !windowNamed(name).has_value(); }, limit);
    }
    // The set-up pill's Record button, and the bar's buttons, by their place
    // in the panel (28 pt of shadow room around a glass row padded by 6).
    static QPoint recordButton(const QRect& pill) { return {pill.x() + pill.width() - 132, pill.y() + pill.height() - 56}; }
    static QPoint barStop(const QRect& bar) { return {bar.x() + bar.width() - 54, bar.y() + bar.height() - 56}; }
    static QPoint barPause(const QRect& bar) { return {bar.x() + bar.width() - 132, bar.y() + bar.height() - 56}; }
    static QPoint barMute(const QRect& bar) { return {bar.x() + bar.width() - 194, bar.y() + bar.height() - 56}; }
    // The shortcut, then Record on the pill: the countdown, then the take.
    static std::optional<QRect> openPill() {
        toggle();
        return waitWindow(QStringLiteral("Record"));
    }
    static bool startTake() {
        std::optional<QRect> pill = openPill();
        if (!pill) return false;
        // A click that lands while a busy machine is still laying the pill
        // out is lost: press again while the pill stays and no countdown came.
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(recordButton(*pill));
            if (waitUntil([] { return windowNamed(QStringLiteral("Countdown")).has_value() ||
                                      !windowNamed(QStringLiteral("Record")).has_value(); },
                          5s))
                return true;
            const auto still = windowNamed(QStringLiteral("Record"));
            if (!still) return true;
            pill = still->geometry;
        }
        return true;
    }
    // Dismisses the alert titled "pelmar" with its default button.
    static bool dismissAlert() {
        // The alert takes the keyboard once the X server has mapped it; a
        // busy machine may need a second try.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                    QStringLiteral("--name"), QStringLiteral("^pelmar$")})
                                        .split(u'\n', Qt::SkipEmptyParts);
            if (ids.isEmpty()) return true;
            for (const QString& id : ids) {
                xdotool({QStringLiteral("windowraise"), id});
                xdotool({QStringLiteral("windowfocus"), id});
            }
            QTest::qWait(300);
            key(QStringLiteral("Return"));
            if (gone(QStringLiteral("pelmar"), 3s)) return true;
        }
        return false;
    }
    // A whole take of about `length` from the shortcut to its stop: the new
    // package once its "session.json" is in place.
    std::optional<fs::path> take(std::chrono::milliseconds length) {
        const std::vector<fs::path> before = packages();
        const std::optional<QRect> pill = openPill();
        if (!pill) return std::nullopt;
        click(recordButton(*pill));
        fs::path package;
        const bool made = waitUntil(
            [&] {
                for (const fs::path& p : packages())
                    if (std::find(before.begin(), before.end(), p) == before.end()) package = p;
                return !package.empty();
            },
            60s);
        // The take runs once its journal is written (a loaded machine starts it late).
        if (!made || !waitUntil([&] { return fs::exists(package / ".journal.json"); }, 60s)) return std::nullopt;
        QTest::qWait(int(length.count()));
        toggle();
        if (!waitUntil([&] { return fs::exists(package / "session.json"); }, 60s)) return std::nullopt;
        return package;
    }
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
}  // namespace pelmar::test
