/*
 * Renders staged widgets to PNG files, one after another on the calling thread. The export decodes
 * the screenshot, installs one stepped clock shared by all frames, then walks two tables:
 * stand-alone panels first, editor windows second. Each widget goes through the same routine,
 * which settles its motion, grabs it and saves the bytes. The first picture that fails ends the
 * run, and files already written stay in the folder.
 */
#include "app/DemoFrames.h"

#include "annotate/Editor.h"
#include "annotate/InkSwatches.h"
#include "annotate/LiveAnnotation.h"
#include "compress/ResultCard.h"
#include "compress/core/CompressionLevels.h"
#include "design/core/SteppedTime.h"
#include "design/core/Theme.h"
#include "design/core/Typeface.h"
#include "shell/ShotCard.h"
#include "shell/core/ImageFiles.h"
#include "shell/core/PngEncoder.h"
#include "shelf/DropTile.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QEventLoop>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar::DemoFrames {

namespace {

namespace fs = std::filesystem;

// One row of the panel table. The view is a factory rather than a widget, so a panel is built only
// when its turn comes, after the frames before it are written.
struct PanelFrame {
    const char* stem;
    std::function<std::unique_ptr<QWidget>()> view;
    // Seconds of real time for a view that moves on timers of its own rather
    // than on animations (the result card fades its preview in).
    double timedMotion = 0;
};

// Library, Annotate, Compress, Convert, Copy: there is no AirDrop here.
constexpr int kCompressDestination = 2;

// One editor picture. The marks are the complete list for that frame, since each frame opens an
// editor of its own and inherits nothing from the one before. Empty options are handed on to the
// editor as they are.
struct EditorFrame {
    QString stem;
    std::optional<Mark::Kind> tool;
    QList<Mark> marks;
    std::optional<QString> backdrop;
    std::optional<double> padding;
};

// Flushed line by line, so progress shows at once even when standard output is a pipe.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// QSaveFile replaces the target only at commit, and the short-circuit reaches commit only after a
// complete write. A failed open or a short write therefore leaves an existing file as it was.
bool writeBytes(const fs::path& file, const QByteArray& bytes) {
    QSaveFile out(QString::fromStdString(file.string()));
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

// Blocks the caller while timers and paints go on being served. Zero or less returns without
// entering the loop; 1.0 runs it for 1000 ms.
void runEventLoopFor(double seconds) {
    if (seconds <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Renders `view` into `file` as PNG. A view in no window yet gets an unseen
// frameless one of its own first, kept for the rest of the run.
bool write(QWidget* view, const fs::path& file, SteppedTime& time, double timedMotion = 0) {
    // Editor windows arrive here already shown, so they skip this block and keep their own flags.
    // For the others, the flags and attributes have to be in place before show() creates the
    // window.
    if (!view->isVisible()) {
        view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        view->setAttribute(Qt::WA_TranslucentBackground);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->move(-4000, 0);
        view->show();
    }
    // Stepped time first, then real time for views with timers of their own. The grab comes last
    // because it records whatever state the widget is in at that moment.
    time.settle();
    runEventLoopFor(timedMotion);
    const QPixmap picture = view->grab();
    if (picture.isNull()) return false;
    const std::optional<QByteArray> png = encodePng(picture.toImage());
    if (!png || !writeBytes(file, *png)) {
        say("cannot write " + file.string());
        return false;
    }
    say("wrote " + file.filename().string());
    return true;
}

// The compression result card staged at work (no size after yet) or done.
ResultCard* resultCard(const QImage& shot, std::optional<std::int64_t> after) {
    // Returned without a parent: the caller takes ownership, here by wrapping it in a unique_ptr.
    auto* card = new ResultCard;
    card->resize(250, 160);
    card->setOptions({QStringLiteral("Light"), QStringLiteral("Balanced"), QStringLiteral("Strong")},
                     rawValue(savedCompressionLevel()));
    PanelBatch::CardValues values;
    values.before = 2'400'000;
    // The optional size alone picks the state. Without it the card stands at 0.55 and unfinished;
    // with 690'000 it stands at 1.0, finished and revealable.
    values.after = after;
    values.progress = after ? 1.0 : 0.55;
    values.finished = values.canReveal = after.has_value();
    card->setValues(values);
    card->showPreview(shot);
    return card;
}

// Builds editor-0 to editor-11. Mark positions are constants, passed on unchanged whatever the
// size of the screenshot.
std::vector<EditorFrame> editorFrames() {
    const QColor ink = InkSwatches::inks().front().color;
    const Mark arrow{.kind = Mark::Kind::arrow, .from = {1620, 520}, .to = {1545, 178}, .color = ink, .width = 12};
    const Mark blur{
        .kind = Mark::Kind::blur, .from = {84, 618}, .to = {500, 700}, .color = Theme::accent(), .width = 12};
    const Mark one{
        .kind = Mark::Kind::counter, .from = {610, 108}, .text = QStringLiteral("1"), .color = ink, .width = 12};
    const Mark two{
        .kind = Mark::Kind::counter, .from = {1430, 640}, .text = QStringLiteral("2"), .color = ink, .width = 12};
    const QList<Mark> all{arrow, blur, one, two};
    using K = Mark::Kind;
    // The rows alternate between choosing a tool and placing its mark: editor-2 has the blur tool
    // with only the arrow drawn, editor-3 adds the blur mark.
    std::vector<EditorFrame> frames{
        {"editor-0", K::arrow, {}, {}, {}},
        {"editor-1", K::arrow, {arrow}, {}, {}},
        {"editor-2", K::blur, {arrow}, {}, {}},
        {"editor-3", K::blur, {arrow, blur}, {}, {}},
        {"editor-4", K::counter, {arrow, blur}, {}, {}},
        {"editor-5", K::counter, {arrow, blur, one}, {}, {}},
        {"editor-6", K::counter, all, {}, {}},
    };
    const double paddings[] = {0.08, 0.10, 0.12, 0.14, 0.16};
    // Carries on the numbering with all marks on a backdrop: i = 0 gives editor-7 with padding
    // 0.08, i = 4 gives editor-11 with 0.16. The loop bound has to match the length of the
    // paddings array.
    for (int i = 0; i < 5; ++i)
        frames.push_back(
            {QStringLiteral("editor-%1").arg(7 + i), K::counter, all, QStringLiteral("Dusk"), paddings[i]});
    return frames;
}

}  // namespace

bool exportTo(const fs::path& folder, const fs::path& shot) {
    const std::expected<QImage, Capture::FileProblem> read = Capture::readImage(shot);
    if (!read || read->isNull()) {
        say("cannot read " + shot.string());
        return false;
    }
    const QImage image = *read;
    Typeface::registerFonts();
    // Declared before the list of kept widgets, so it is destroyed after them and outlives every
    // panel.
    SteppedTime time;
    time.install();

    // In the table's order.
    const auto hud = [&](std::optional<std::int64_t> after) {
        // The returned factory runs after this call has ended, so the size is captured by copy.
        // The image may be a reference because it lives until the export returns.
        return [&image, after] { return std::unique_ptr<QWidget>(resultCard(image, after)); };
    };
    const auto toolbar = [](AnnotationTool tool, int color, bool fades) {
        return [=] { return std::unique_ptr<QWidget>(LiveAnnotation::demoToolbar(tool, color, fades)); };
    };
    // A stand-alone drop grid: at rest, widened into its destination cards,
    // and widened with Compress (third of the five destinations) targeted.
    const auto dropGrid = [](int width, int height, std::optional<int> targeted) {
        return [=] {
            auto grid = std::make_unique<DropGrid>();
            grid->resize(width, height);
            grid->setTargeted(targeted);
            return std::unique_ptr<QWidget>(std::move(grid));
        };
    };
    using T = AnnotationTool;
    const std::vector<PanelFrame> panels{
        {"card", [&] { return std::unique_ptr<QWidget>(ShotCard::snapshotView(image, shot)); }},
        {"drop-rest", dropGrid(132, 112, std::nullopt)},
        {"drop-open", dropGrid(520, 140, std::nullopt)},
        {"drop-compress", dropGrid(520, 140, kCompressDestination)},
        {"hud-working", hud(std::nullopt), 1.0},
        {"hud-done", hud(690'000), 1.0},
        {"annotate-pen", toolbar(T::pen, 0, false)},
        {"annotate-highlighter", toolbar(T::highlighter, 0, false)},
        {"annotate-highlighter-yellow", toolbar(T::highlighter, 1, false)},
        {"annotate-arrow", toolbar(T::arrow, 1, false)},
        {"annotate-arrow-blue", toolbar(T::arrow, 3, false)},
        {"annotate-pen-blue", toolbar(T::pen, 3, false)},
        {"annotate-pen-blue-fade", toolbar(T::pen, 3, true)},
    };
    // The panels' unseen windows stay until the run ends.
    std::vector<std::unique_ptr<QWidget>> kept;
    for (const PanelFrame& frame : panels) {
        // Stored before it is written, so the list owns the widget whether or not the write
        // succeeds.
        kept.push_back(frame.view());
        if (!write(kept.back().get(), folder / (std::string(frame.stem) + ".png"), time, frame.timedMotion)) return false;
    }

    for (const EditorFrame& frame : editorFrames()) {
        QWidget* window = Editor::demo(image, shot, frame.tool, frame.marks, frame.backdrop, frame.padding);
        // No window means no picture, which ends the run like a failed write.
        if (!window) return false;
        // Laid out and painted, never on screen.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->setAttribute(Qt::WA_TransparentForMouseEvents);
        window->show();
        // The result is held back so that the window is closed on failure too.
        const bool written = write(window, folder / (frame.stem.toStdString() + ".png"), time);
        window->close();
        if (!written) return false;
    }

    // An empty JSON object, written last: a run that stops early does not get this far.
    return writeBytes(folder / "layout.json", QJsonDocument(QJsonObject()).toJson(QJsonDocument::Indented));
}

}  // namespace pelmar::DemoFrames
