/*
 * Draws a fixed set of the program's views into PNG files without showing them. The export first
 * sets up fonts, palette, still videos and a stepped clock, then builds all the views, and then
 * renders, writes and frees them one at a time. The stepped time drives the animations, so the
 * views must be built after it is installed and rendered before it is taken away. The first
 * picture that fails ends the run with status 1.
 */
#include "settings/SnapshotMode.h"

#include "compress/ResultCard.h"
#include "design/LoopingVideo.h"
#include "design/Toast.h"
#include "design/core/Palette.h"
#include "design/core/SteppedTime.h"
#include "design/core/Typeface.h"
#include "settings/OnboardingPresenter.h"
#include "settings/SettingsPresenter.h"
#include "shell/ShotCard.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/ImageFiles.h"
#include "shell/core/PngEncoder.h"

#include <QApplication>
#include <QPixmap>
#include <QSaveFile>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace pelmar::SnapshotMode {

namespace {

namespace fs = std::filesystem;

// One picture to take: the file name without its extension, the view it owns and an optional step
// function.
struct Picture {
    QString name;
    std::unique_ptr<QWidget> view;
    // Runs after every step of animation time, for views that move on
    // timers of their own.
    std::function<void()> step;
};

void sayLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed per line, so a reader on a pipe sees progress at once and not when the buffer fills.
    std::fflush(stdout);
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, Palette::ground());
    palette.setColor(QPalette::WindowText, Palette::ink());
    palette.setColor(QPalette::Base, Palette::surface100());
    palette.setColor(QPalette::AlternateBase, Palette::surface200());
    palette.setColor(QPalette::Text, Palette::ink());
    palette.setColor(QPalette::Button, Palette::surface200());
    palette.setColor(QPalette::ButtonText, Palette::ink());
    palette.setColor(QPalette::Highlight, Palette::green());
    palette.setColor(QPalette::HighlightedText, Palette::buttonInk());
    return palette;
}

// The compression result card as it ends a run: 8.7 MB down to 2.7 MB at
// the strong level, over a light picture.
Picture compressionHud() {
    auto card = std::make_unique<ResultCard>();
    card->resize(250, 160);
    // The index counts from 0, so 2 picks "Strong".
    card->setOptions({QStringLiteral("Light"), QStringLiteral("Balanced"), QStringLiteral("Strong")}, 2);
    PanelBatch::CardValues values;
    // From 8.7 to 2.7 million bytes is a cut of about 69 %.
    values.before = 8'700'000;
    values.after = 2'700'000;
    values.progress = 1;
    values.finished = true;
    card->setValues(values);
    QImage preview(250, 160, QImage::Format_RGB32);
    preview.fill(QColor(244, 244, 242));
    card->showPreview(preview);
    // Taken before the card is moved away. Moving the owner leaves the address unchanged, so the
    // pointer holds as long as the picture keeps its view.
    ResultCard* raw = card.get();
    return {QStringLiteral("compression-hud"), std::move(card), [raw] { raw->tick(); }};
}

// The newest library entry as a capture card, when it is a readable picture.
std::optional<Picture> captureCard() {
    // Only the newest entry is tried; if it cannot be read, no older one takes its place and the
    // run goes on without this picture.
    const std::vector<fs::path> newest = Capture::recent(1);
    if (newest.empty())
        return std::nullopt;
    std::expected<QImage, Capture::FileProblem> image = Capture::readImage(newest.front());
    if (!image || image->isNull())
        return std::nullopt;
    return Picture{QStringLiteral("capture-card"), ShotCard::snapshotView(*image, newest.front()), {}};
}

std::vector<Picture> pictures() {
    std::vector<Picture> list;
    // A non-const reference, because each view is moved out of its snapshot into the list.
    for (Onboarding::Snapshot& shot : Onboarding::snapshots())
        list.push_back({shot.name, std::move(shot.view), {}});
    for (Settings::Snapshot& shot : Settings::snapshots())
        list.push_back({shot.name, std::move(shot.view), {}});
    list.push_back(compressionHud());
    list.push_back({QStringLiteral("toast"),
                    Toast::snapshotView(QStringLiteral("Compressed"), QStringLiteral("−62%"),
                                        QStringLiteral("arrow.down.right.and.arrow.up.left")),
                    {}});
    if (std::optional<Picture> card = captureCard())
        list.push_back(std::move(*card));
    return list;
}

bool writePicture(const QImage& image, const fs::path& file) {
    const std::optional<QByteArray> png = encodePng(image);
    if (!png)
        return false;
    QSaveFile out(QString::fromStdString(file.string()));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or short
    // write leaves an earlier picture of that name untouched.
    return out.open(QIODevice::WriteOnly) && out.write(*png) == png->size() && out.commit();
}

}  // namespace

QImage render(QWidget& view, SteppedTime& time, const std::function<void()>& step) {
    // A size with a zero or negative side counts as empty, and the view's own hint is used
    // instead.
    const QSize size = view.size().isEmpty() ? view.sizeHint() : view.size();
    // Laid out and drawn in a window that is never on screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    // Changing the flags hides a widget, so this has to come before show.
    view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    view.resize(size);
    view.move(-4000, 0);
    view.show();
    // Nothing needs drawing before the picture is taken.
    view.setUpdatesEnabled(false);
    time.run(settleMs, step);
    view.setUpdatesEnabled(true);
    // The rectangle fixes the picture to the size chosen above, even if the window was resized
    // while it settled.
    return view.grab(QRect(QPoint(), size)).toImage();
}

int exportTo(const fs::path& folder) {
    // Fonts come first, so that views measure their text with them when they are built.
    Typeface::registerFonts();
    QApplication::setPalette(darkPalette());
    LoopingVideo::setStill(true);
    // Animations, and views that read the time themselves, move only as the
    // pictures step them: every run starts from the same moment.
    SteppedTime time(std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 54)));
    time.install();
    Clock::install(&time.clock());
    int status = 0;
    // Built only now, with the stepped time already installed, so animations begun in a
    // constructor run on it too.
    std::vector<Picture> list = pictures();
    for (Picture& picture : list) {
        const QImage image = render(*picture.view, time, picture.step);
        picture.view->close();
        const fs::path file = folder / (picture.name.toStdString() + ".png");
        if (image.isNull() || !writePicture(image, file)) {
            sayLine("cannot write " + file.string());
            status = 1;
            break;
        }
        sayLine("wrote " + file.string());
        // Freed as soon as it is written, so a finished view does not live on through the later
        // pictures.
        picture.view.reset();
    }
    // The installed clock belongs to the local stepped time, so the pointer must be withdrawn
    // before this function returns.
    Clock::install(nullptr);
    LoopingVideo::setStill(false);
    return status;
}

}  // namespace pelmar::SnapshotMode
