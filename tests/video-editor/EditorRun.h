// The program run on a recording package in a private home, its editor
// window driven through the X server, and "project.json" read back: shared
// by the editor's and the timeline's end-to-end tests.
#pragma once

#include "video-editor/IndexClip.h"

#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"

#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <filesystem>

namespace pelmar::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A click at 5 s at (0.3, 0.4), the pointer resting there, in a 10 s take.
inline QList<CursorSample> clickAtFiveSeconds() {
    QList<CursorSample> cursor;
    for (int i = 0; i <= 600; ++i) cursor.append({i / 60.0, QPointF(0.3, 0.4), i == 300, false});
    return cursor;
}

struct EditorRun {
    explicit EditorRun(std::optional<std::string> project = std::nullopt,
                       const std::optional<EditorProject>& edited = std::nullopt) {
        // Nothing here plays sound; no sound server is looked for.
        qputenv("PULSE_SERVER", "unix:/nonexistent/pelmar-test-socket");
        RecordingSession session;
        session.duration = 10;
        session.screenSize = QSizeF(320, 180);
        session.cursor = clickAtFiveSeconds();
        // The first start's welcome window would stand over the editor.
        Defaults defaults(home / ".config/pelmar/defaults.json");
        EXPECT_TRUE(defaults.set(QStringLiteral("onboardingDone"), true));
        const fs::path library = home / "Pictures" / "pelmar";
        fs::create_directories(library);
        package = makeTake(library, indexMovie(10), session, edited);
        if (project) writeFile(package / "project.json", *project);
        pelmar = std::make_unique<Pelmar>(bus.address(), QStringList{QString::fromStdString(package.string())});
    }

    fs::path project() const { return package / "project.json"; }
    // The editor window's X id, once it shows.
    QString window() {
        QString id;
        waitUntil([&] {
            id = run("xdotool", {"search", "--onlyvisible", "--name", "^Take$"}).section('\n', 0, 0);
            return !id.isEmpty();
        }, 60s);
        return id;
    }
    bool windowGone() {
        return waitUntil([&] { return run("xdotool", {"search", "--onlyvisible", "--name", "^Take$"}).isEmpty(); },
                         30s);
    }
    // The window's picture as the X server shows it.
    QImage picture(const QString& id, const std::string& name) {
        const QString file = QString::fromStdString((outputDir() / ("video-editor-" + name + ".png")).string());
        run("import", {"-window", id, file});
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }
    void keys(const QString& id, const QString& combo) {
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", combo});
    }
    // The program's exit status after SIGTERM.
    int terminate() {
        ::kill(pelmar->process().processId(), SIGTERM);
        if (!pelmar->process().waitForFinished(30000)) return -1;
        return pelmar->process().exitStatus() == QProcess::NormalExit ? pelmar->process().exitCode() : -1;
    }

    TempHome home;
    PrivateBus bus;
    fs::path package;
    std::unique_ptr<Pelmar> pelmar;
};

inline std::optional<EditorProject> readProject(const fs::path& file) {
    if (!fs::is_regular_file(file)) return std::nullopt;
    auto project = RecordingStore::decodeProject(QByteArray::fromStdString(readFile(file)));
    return project ? std::optional(*project) : std::nullopt;
}

// The window's preview picture (the middle of the canvas) as a frame number.
inline std::optional<int> shownFrame(EditorRun& run, const QString& id, const std::string& name) {
    const QImage window = run.picture(id, name);
    // The canvas lies left of the 320-pt inspector, under the 56-pt top bar.
    return frameIndex(window, QPoint((window.width() - 320) / 2, 56 + 20 + (window.height() - 56 - 262 - 78) / 2));
}

// A left-button drag in the window through a few steps, as a hand would make it.
inline void dragIn(const QString& id, QPoint from, QPoint to) {
    const auto at = [&](QPoint p) {
        xdotool({"mousemove", "--window", id, QString::number(p.x()), QString::number(p.y())});
    };
    at(from);
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 6; ++i) at(from + (to - from) * i / 6);
    xdotool({"mouseup", "1"});
}

}  // namespace pelmar::test
