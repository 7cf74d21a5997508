// The program opens a recording package in its editor window: the window is
// titled after the folder and shows the first frame, the project is saved
// when new, when the window closes and when the program quits, a damaged
// project is set aside, and a save that fails keeps the window open.
#include "video-editor/EditorRun.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineF>
#include <QThread>
#include <QUrl>
#include <map>
#include <csignal>
#include <filesystem>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(EditorProgram, OpensAPackageTitledAfterItsFolderShowingTheFirstFrame) {
    EditorRun run;
    const QString id = run.window();
    ASSERT_FALSE(id.isEmpty());
    QImage shown;
    EXPECT_TRUE(waitUntil([&] {
        shown = run.picture(id, "first-frame");
        return frameIndex(shown, QPoint(shown.width() / 2, shown.height() / 2)) == 0;
    }, 60s));
    // A new package is saved with its automatic zoom around the click.
    ASSERT_TRUE(waitUntil([&] { return readProject(run.project()).has_value(); }, 30s));
    const EditorProject project = *readProject(run.project());
    ASSERT_EQ(project.zooms.size(), 1);
    EXPECT_NEAR(project.zooms[0].start, 4.44, 0.005);
    EXPECT_NEAR(project.zooms[0].end, 6.5, 0.005);
    ASSERT_EQ(project.segments.size(), 1);
    EXPECT_EQ(project.segments[0].end, 10);

    // A second start hands the package over: the same window comes forward.
    Pelmar second(run.bus.address(), {QString::fromStdString(run.package.string())});
    ASSERT_TRUE(second.process().waitForFinished(30000));
    EXPECT_EQ(second.process().exitCode(), 0);
    QThread::msleep(500);
    EXPECT_EQ(pelmar::test::run("xdotool", {"search", "--onlyvisible", "--name", "^Take$"}).split('\n').size(), 1);

    // Ctrl+W closes the window and saves.
    fs::remove(run.project());
    run.keys(id, "ctrl+w");
    EXPECT_TRUE(run.windowGone());
    EXPECT_TRUE(readProject(run.project()).has_value());
    EXPECT_TRUE(run.pelmar->running());  // the tray program goes on
}

TEST(EditorProgram, SetsADamagedProjectAsideAndWritesNothingUntilItQuits) {
    EditorRun run(std::string("{ damaged"));
    ASSERT_FALSE(run.window().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return fs::exists(run.package / "project.json.damaged"); }));
    QThread::msleep(1500);
    EXPECT_FALSE(fs::exists(run.project()));
    EXPECT_EQ(readFile(run.package / "project.json.damaged"), "{ damaged");
    // SIGTERM (a logout) quits cleanly, and the open editor saves first.
    EXPECT_EQ(run.terminate(), 0);
    const auto project = readProject(run.project());
    ASSERT_TRUE(project);
    EXPECT_TRUE(project->zooms.isEmpty());  // an existing project is never given automatic zooms
}

TEST(EditorProgram, ASaveThatFailsKeepsTheWindow) {
    EditorRun run;
    const QString id = run.window();
    ASSERT_TRUE(waitUntil([&] { return readProject(run.project()).has_value(); }, 30s));
    fs::remove(run.project());
    fs::create_directories(run.project());  // now it cannot be written
    run.keys(id, "ctrl+w");
    // The question shows over the window, which stays.
    QString question;
    EXPECT_TRUE(waitUntil([&] {
        question = pelmar::test::run("xdotool", {"search", "--onlyvisible", "--classname", "pelmar"});
        return question.split('\n', Qt::SkipEmptyParts).size() >= 2;
    }, 30s));
    QThread::msleep(300);
    run.picture("root", "save-failed-question");
    EXPECT_FALSE(pelmar::test::run("xdotool", {"search", "--onlyvisible", "--name", "^Take$"}).isEmpty());
    EXPECT_TRUE(fs::is_directory(run.project()));
}

}  // namespace

namespace {

TEST(EditorKeys, PlayCutUndoRedoAndClose) {
    EditorRun run;
    const QString id = run.window();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return shownFrame(run, id, "keys-first") == 0; }, 60s));
    ASSERT_TRUE(waitUntil([&] { return readProject(run.project()).has_value(); }, 30s));

    // Space plays (the picture moves on) and pauses.
    run.keys(id, "space");
    EXPECT_TRUE(waitUntil([&] { return shownFrame(run, id, "keys-playing").value_or(0) > 0; }, 30s));
    run.keys(id, "space");
    QThread::msleep(500);
    const auto paused = shownFrame(run, id, "keys-paused");
    QThread::msleep(700);
    EXPECT_EQ(shownFrame(run, id, "keys-paused-later"), paused);

    // Back to the start, Shift+Right twice, "c": a cut at 2.0 s.
    for (int i = 0; i < 12; ++i) run.keys(id, "shift+Left");
    run.keys(id, "shift+Right");
    run.keys(id, "shift+Right");
    run.keys(id, "c");
    ASSERT_TRUE(waitUntil([&] {
        const auto project = readProject(run.project());
        return project && project->segments.size() == 2;
    }, 30s));
    EXPECT_NEAR(readProject(run.project())->segments[0].end, 2.0, 1e-9);

    // Ctrl+Z undoes the cut, Ctrl+Shift+Z redoes it.
    run.keys(id, "ctrl+z");
    EXPECT_TRUE(waitUntil([&] { return readProject(run.project())->segments.size() == 1; }, 30s));
    run.keys(id, "ctrl+shift+z");
    EXPECT_TRUE(waitUntil([&] { return readProject(run.project())->segments.size() == 2; }, 30s));

    // Escape closes the window and saves.
    fs::remove(run.project());
    run.keys(id, "Escape");
    EXPECT_TRUE(run.windowGone());
    const auto saved = readProject(run.project());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->segments.size(), 2);
}

}  // namespace

namespace {

// Where the preview's picture of a plain project lies in the window: the
// rectangle whose pixels show the clip's frames.
QRect pictureIn(const QImage& window) {
    const QPoint middle((window.width() - 320) / 2, 56 + 20 + (window.height() - 56 - 262 - 78) / 2);
    const auto shows = [&](QPoint p) { return frameIndex(window, p).has_value(); };
    if (!shows(middle)) return {};
    // Walk out from the middle along its row and column: the rounded corners stay out of the way.
    int left = middle.x(), right = middle.x(), top = middle.y(), bottom = middle.y();
    while (shows({left - 1, middle.y()})) --left;
    while (shows({right + 1, middle.y()})) ++right;
    while (shows({middle.x(), top - 1})) --top;
    while (shows({middle.x(), bottom + 1})) ++bottom;
    const QPoint topLeft(left, top), bottomRight(right, bottom);
    return QRect(topLeft, bottomRight);
}

TEST(EditorMarks, AnArrowDrawnOnThePreviewIsSavedAndItsEndHandleMovesWithOneUndo) {
    EditorRun run(RecordingStore::encode(plainProject(10))->toStdString());
    const QString id = run.window();
    ASSERT_FALSE(id.isEmpty());
    QRect picture;
    ASSERT_TRUE(waitUntil([&] {
        picture = pictureIn(run.picture(id, "arrow-before"));
        return picture.width() > 100;
    }, 60s));
    // Window pixels to the recording's (320 x 180).
    const double scale = 320.0 / picture.width();
    const auto recording = [&](QPoint p) { return QPointF(p - picture.topLeft()) * scale; };
    const auto at = [&](double fx, double fy) {
        return picture.topLeft() + QPoint(int(fx * picture.width()), int(fy * picture.height()));
    };

    const QPoint from = at(0.3, 0.3), to = at(0.6, 0.7);
    run.keys(id, "a");
    dragIn(id, from, to);
    // The project is saved while a drag goes on too, when its steps come slowly:
    // what counts is the save with the drag's end.
    const auto endsAt = [&](const std::optional<EditorProject>& p, QPoint end) {
        return p && p->marks.size() == 1 && QLineF(p->marks[0].shape.to, recording(end)).length() <= 1.5;
    };
    std::optional<EditorProject> saved;
    waitUntil([&] { return endsAt(saved = readProject(run.project()), to); }, 30s);
    ASSERT_TRUE(saved && saved->marks.size() == 1);
    const MarkShape arrow = saved->marks[0].shape;
    EXPECT_EQ(arrow.kind, Mark::Kind::arrow);
    EXPECT_NEAR(arrow.from.x(), recording(from).x(), 1.5);
    EXPECT_NEAR(arrow.from.y(), recording(from).y(), 1.5);
    EXPECT_NEAR(arrow.to.x(), recording(to).x(), 1.5);
    EXPECT_NEAR(arrow.to.y(), recording(to).y(), 1.5);
    // It shows on the preview in its ink, over the frame's own colour.
    const QImage drawn = run.picture(id, "arrow-drawn");
    const QRgb middle = drawn.pixel((from + to) / 2);
    EXPECT_FALSE(frameIndex(drawn, (from + to) / 2).has_value());
    EXPECT_NEAR(qRed(middle), 0xE8, 24);
    EXPECT_NEAR(qGreen(middle), 0xA8, 24);
    EXPECT_NEAR(qBlue(middle), 0x7C, 24);

    // The new arrow is selected: its end handle drags its end alone.
    const QPoint moved = at(0.8, 0.4);
    dragIn(id, to, moved);
    waitUntil([&] { return endsAt(saved = readProject(run.project()), moved); }, 30s);
    ASSERT_TRUE(saved && saved->marks.size() == 1);
    EXPECT_NEAR(saved->marks[0].shape.to.x(), recording(moved).x(), 1.5);
    EXPECT_NEAR(saved->marks[0].shape.to.y(), recording(moved).y(), 1.5);
    EXPECT_EQ(saved->marks[0].shape.from, arrow.from);
    run.picture(id, "arrow-moved");

    // One Ctrl+Z puts the whole drag back.
    run.keys(id, "ctrl+z");
    ASSERT_TRUE(waitUntil([&] {
        saved = readProject(run.project());
        return saved && saved->marks.size() == 1 && saved->marks[0].shape.to == arrow.to;
    }, 30s));
    EXPECT_EQ(saved->marks[0].shape.from, arrow.from);
}

// --- Exporting -------------------------------------------------------------

fs::path libraryFolder(EditorRun& run) { return run.home / "Pictures" / "pelmar"; }

// The names in the library folder other than the package.
std::vector<std::string> exportedNames(EditorRun& run) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(libraryFolder(run), ec))
        if (entry.path().filename() != "Take.pelmarproj") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool writingAMovie(EditorRun& run) {
    for (const std::string& name : exportedNames(run))
        if (name.ends_with(".part")) return true;
    return false;
}

bool isAccent(QRgb p) { return qGreen(p) > 120 && qGreen(p) > qRed(p) + 30 && qGreen(p) > qBlue(p) + 10; }

// The middle of the undimmed accent-coloured pixels in `rows` of the window:
// the top bar's Export button, or the sheet's default button.
std::optional<QPoint> accentButton(const QImage& window, int top, int bottom) {
    QRect found;
    for (int y = std::max(0, top); y < std::min(bottom, window.height()); ++y)
        for (int x = 0; x < window.width(); ++x)
            if (isAccent(window.pixel(x, y))) found |= QRect(x, y, 1, 1);
    if (found.isEmpty()) return std::nullopt;
    return found.center();
}

void clickAt(const QString& id, QPoint at) {
    xdotool({"mousemove", "--window", id, QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Opens the sheet with the top bar's Export button and starts with Return.
void startExport(EditorRun& run, const QString& id, const std::string& name) {
    // Lit once the recording has opened.
    std::optional<QPoint> button;
    ASSERT_TRUE(waitUntil([&] { return (button = accentButton(run.picture(id, name + "-top-bar"), 0, 56)).has_value(); },
                          120s))
        << "no Export button in the top bar";
    clickAt(id, *button);
    QThread::msleep(400);
    run.picture(id, name + "-form");
    run.keys(id, "Return");
}

// What ffprobe says of the movie's video stream and length.
std::map<std::string, std::string> probeMovie(const fs::path& movie) {
    const QString out = pelmar::test::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=codec_name,height:format=duration,format_name", "-of",
                                        "default=noprint_wrappers=1", QString::fromStdString(movie.string())});
    std::map<std::string, std::string> values;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        values[line.section('=', 0, 0).toStdString()] = line.section('=', 1).toStdString();
    return values;
}

TEST(EditorExport, ReturnWritesTheMovieThenANumberedOneAndCopyFileGivesItsAddress) {
    EditorRun run;
    const QString id = run.window();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return readProject(run.project()).has_value(); }, 30s));
    const fs::path movie = libraryFolder(run) / "Take.mp4";
    startExport(run, id, "export-first");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(movie); }, 300s));
    QThread::msleep(500);
    const QImage done = run.picture(id, "export-done");

    const auto probe = probeMovie(movie);
    EXPECT_EQ(probe.at("codec_name"), "h264");
    EXPECT_EQ(probe.at("height"), "1080");
    EXPECT_NE(probe.at("format_name").find("mp4"), std::string::npos);
    EXPECT_NEAR(std::stod(probe.at("duration")), 10.0, 1.0 / 30 + 1e-3);

    // "Copy file": the second button of the result face's row, whose
    // default button is the accent-coloured "Done" at its right end.
    const auto doneButton = accentButton(done, 80, done.height());
    ASSERT_TRUE(doneButton);
    const int y = doneButton->y();
    const int left = (done.width() - 440) / 2 + 24;
    const QRgb ground = done.pixel(left - 12, y);
    const auto differs = [&](int x) {
        const QRgb p = done.pixel(x, y);
        return std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) +
                   std::abs(qBlue(p) - qBlue(ground)) > 24;
    };
    // Runs of drawn columns with at least 5 columns of card between them:
    // border, title, border of each button.
    std::vector<int> starts;
    int gap = 100;
    for (int x = left - 4; x < doneButton->x(); ++x) {
        if (differs(x)) {
            if (gap >= 5) starts.push_back(x);
            gap = 0;
        } else {
            ++gap;
        }
    }
    ASSERT_GE(starts.size(), 5u);
    clickAt(id, QPoint(starts[3] + 6, y));
    QString copied;
    EXPECT_TRUE(waitUntil([&] {
        copied = pelmar::test::run("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-o"}).trimmed();
        return !copied.isEmpty();
    }, 10s));
    EXPECT_EQ(copied, QUrl::fromLocalFile(QString::fromStdString(movie.string())).toString());

    // Return closes the result; a second export takes the next name.
    run.keys(id, "Return");
    QThread::msleep(300);
    startExport(run, id, "export-second");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(libraryFolder(run) / "Take-2.mp4"); }, 300s));
    EXPECT_EQ(exportedNames(run), (std::vector<std::string>{"Take-2.mp4", "Take.mp4"}));
}

// A long export: 4K at a quarter of the speed.
EditorProject slowExport() {
    EditorProject project = plainProject(10);
    project.exportSettings.quality = ExportSettings::Quality::k4;
    project.exportSettings.speed = 0.25;
    return project;
}

TEST(EditorExport, EscapeStopsAndReturnsToTheFormCtrlWClosesWithoutAQuestion) {
    EditorRun run(std::nullopt, slowExport());
    const QString id = run.window();
    ASSERT_FALSE(id.isEmpty());
    startExport(run, id, "export-escape");
    ASSERT_TRUE(waitUntil([&] { return writingAMovie(run); }, 60s));
    run.keys(id, "Escape");
    EXPECT_TRUE(waitUntil([&] { return exportedNames(run).empty(); }, 60s)) << "no movie, no temporary";
    EXPECT_FALSE(pelmar::test::run("xdotool", {"search", "--onlyvisible", "--name", "^Take$"}).isEmpty()) << "the window stays";
    // The form is back: Return starts again.
    QThread::msleep(300);
    run.picture(id, "export-escaped");
    run.keys(id, "Return");
    ASSERT_TRUE(waitUntil([&] { return writingAMovie(run); }, 60s));

    fs::remove(run.project());
    run.keys(id, "ctrl+w");
    EXPECT_TRUE(run.windowGone()) << "closed at once: a question would keep the window";
    EXPECT_TRUE(waitUntil([&] { return exportedNames(run).empty(); }, 60s)) << "no movie, no temporary";
    EXPECT_TRUE(readProject(run.project()).has_value());
    EXPECT_TRUE(run.pelmar->running());
}

TEST(EditorExport, TheWindowManagersCloseAsksAndKeepExportingFinishesTheMovie) {
    QProcess openbox;
    openbox.start(QStringLiteral("openbox"), {});
    ASSERT_TRUE(openbox.waitForStarted()) << "openbox is missing";
    EditorProject project = plainProject(10);
    project.exportSettings.format = ExportSettings::Format::mov;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    EditorRun run(std::nullopt, project);
    const QString id = run.window();
    ASSERT_FALSE(id.isEmpty());
    QThread::msleep(1000);  // the window manager has framed the window
    startExport(run, id, "export-close");
    ASSERT_TRUE(waitUntil([&] { return writingAMovie(run); }, 60s));
    // Openbox closes the active window on Alt+F4, as its close button does.
    run.keys(id, "alt+F4");
    EXPECT_TRUE(waitUntil([&] {
        return pelmar::test::run("xdotool", {"search", "--onlyvisible", "--name", "^Stop exporting"}).size() > 0 ||
               pelmar::test::run("xdotool", {"search", "--onlyvisible", "--classname", "pelmar"}).split('\n', Qt::SkipEmptyParts)
                       .size() >= 2;
    }, 30s)) << "the question shows";
    QThread::msleep(300);
    run.picture("root", "export-close-question");
    xdotool({"key", "Return"});  // "Keep exporting" is the default answer
    const fs::path movie = libraryFolder(run) / "Take.mov";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(movie); }, 300s));
    EXPECT_FALSE(pelmar::test::run("xdotool", {"search", "--onlyvisible", "--name", "^Take$"}).isEmpty()) << "the window stays";
    const auto probe = probeMovie(movie);
    EXPECT_EQ(probe.at("codec_name"), "hevc");
    EXPECT_NEAR(std::stod(probe.at("duration")), 10.0, 1.0 / 30 + 1e-3);
    openbox.kill();
    openbox.waitForFinished(5000);
}

}  // namespace
