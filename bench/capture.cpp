// Capture and save of a busy 1920x1080 screen: Capture::fullScreen plus
// Capture::save against the scrot command writing the same screen to a PNG.
// The goal is at most 0.6x scrot's time with a file at most 1.10x its size.
// Then a save whose second has 98 names taken against one with none: <= 1.2x.
#include "BenchSupport.h"
#include "platform/Screens.h"
#include "platform/core/Clock.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/CaptureScreen.h"
#include "shell/core/PngEncoder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace pelmar;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A desktop-like picture: a photo (smooth shapes with grain), window panels,
// toolbars with buttons, and lines of text.
QImage busyScreen() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QRandomGenerator rng(2024);
    // Photo-like backdrop.
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double s = std::sin(x * 0.011) * std::cos(y * 0.017) + std::sin((x + y) * 0.004);
            const int grain = static_cast<int>(rng.bounded(13)) - 6;
            row[x] = qRgb(std::clamp(int(110 + 60 * s) + grain, 0, 255), std::clamp(int(90 + 40 * std::cos(x * 0.003)) + grain, 0, 255),
                          std::clamp(int(140 - 50 * s + y / 20) + grain, 0, 255));
        }
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    p.setFont(font);
    const QRect windows[] = {{80, 60, 900, 640}, {700, 300, 1000, 700}, {1300, 40, 560, 420}};
    for (const QRect& w : windows) {
        p.fillRect(w, QColor(246, 246, 248));
        p.fillRect(QRect(w.x(), w.y(), w.width(), 34), QColor(226, 226, 230));
        for (int b = 0; b < 8; ++b)
            p.fillRect(QRect(w.x() + 12 + b * 44, w.y() + 44, 36, 24),
                       QColor::fromHsv(int(rng.bounded(360)), 90, 220));
        p.setPen(QColor(40, 40, 44));
        for (int y = w.y() + 92; y < w.bottom() - 10; y += 17)
            p.drawText(w.x() + 16, y,
                       QStringLiteral("%1  The quick brown fox jumps over the lazy dog — row %2, value %3")
                           .arg(y % 7).arg(y).arg(rng.bounded(100000)));
        p.setPen(QColor(180, 180, 190));
        p.drawRect(w.adjusted(0, 0, -1, -1));
    }
    // A photo inside one window: a gradient under noise.
    QLinearGradient g(1320, 120, 1840, 440);
    g.setColorAt(0, QColor(250, 200, 120));
    g.setColorAt(1, QColor(30, 60, 120));
    p.fillRect(QRect(1320, 120, 520, 320), g);
    p.end();
    for (int y = 120; y < 440; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 1320; x < 1840; ++x) {
            const int n = static_cast<int>(rng.bounded(25)) - 12;
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    return image;
}

class Backdrop : public QWidget {
public:
    explicit Backdrop(QImage image) : image_(std::move(image)) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(0, 0, kWidth, kHeight);
    }
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).drawImage(0, 0, image_);
        painted = true;
    }

private:
    QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    bench::useHome(home.path());

    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (QStandardPaths::findExecutable("scrot").isEmpty()) {
        std::fprintf(stderr, "scrot is not installed\n");
        return 1;
    }

    Backdrop backdrop(busyScreen());
    backdrop.show();
    QElapsedTimer waited;
    waited.start();
    while (!backdrop.painted && waited.elapsed() < 10000) app.processEvents(QEventLoop::AllEvents, 50);
    // Let the X server settle with the picture on screen.
    waited.restart();
    while (waited.elapsed() < 500) app.processEvents(QEventLoop::AllEvents, 50);
    if (!backdrop.painted) {
        std::fprintf(stderr, "the test picture was never shown\n");
        return 1;
    }

    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty()) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    const ScreenInfo screen = screens.front();

    std::vector<double> ours, theirs;
    qint64 ourSize = 0, theirSize = 0;
    const QString scrotFolder = home.path() + "/scrot";
    fs::create_directories(scrotFolder.toStdString());
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first so that neither always meets a warm cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (i % 2 == 0)) {
                QElapsedTimer t;
                t.start();
                const auto image = Capture::fullScreen(screen);
                if (!image) {
                    std::fprintf(stderr, "capture failed: %s\n", qPrintable(image.error().message()));
                    return 1;
                }
                const auto saved = Capture::save(*image);
                ours.push_back(t.nsecsElapsed() / 1e6);
                if (!saved) {
                    std::fprintf(stderr, "save failed: %s\n", qPrintable(saved.error().message()));
                    return 1;
                }
                ourSize = static_cast<qint64>(fs::file_size(*saved));
                fs::remove(*saved);
            } else {
                const QString file = scrotFolder + QStringLiteral("/shot-%1.png").arg(i);
                QElapsedTimer t;
                t.start();
                const int status = QProcess::execute(QStringLiteral("scrot"), {file});
                theirs.push_back(t.nsecsElapsed() / 1e6);
                if (status != 0) {
                    std::fprintf(stderr, "scrot failed (%d)\n", status);
                    return 1;
                }
                theirSize = static_cast<qint64>(fs::file_size(file.toStdString()));
                fs::remove(file.toStdString());
            }
        }
    }

    const double ourMedian = bench::median(ours), theirMedian = bench::median(theirs);
    const double timeRatio = ourMedian / theirMedian;
    const double sizeRatio = double(ourSize) / double(theirSize);
    std::printf("capture+save %dx%d, %d runs each\n", kWidth, kHeight, runs);
    std::printf("  pelmar: median %.1f ms, %lld bytes\n", ourMedian, static_cast<long long>(ourSize));
    std::printf("  scrot:  median %.1f ms, %lld bytes\n", theirMedian, static_cast<long long>(theirSize));
    std::printf("  time ratio %.2f (goal <= 0.60), size ratio %.3f (goal <= 1.10)\n", timeRatio, sizeRatio);

    // Where the time goes: the grab alone, and the encoder at each level.
    std::vector<double> grabs;
    QImage shot;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        shot = *Capture::fullScreen(screen);
        grabs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("  grab alone: median %.1f ms\n", bench::median(grabs));
    std::vector<double> saves;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const auto saved = Capture::save(shot);
        saves.push_back(t.nsecsElapsed() / 1e6);
        if (saved) fs::remove(*saved);
    }
    std::printf("  save alone (encode, write, sync): median %.1f ms\n", bench::median(saves));
    for (int level = 1; level <= 6; ++level) {
        std::vector<double> times;
        qint64 size = 0;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            size = encodePng(shot, level)->size();
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("  encode level %d: median %.1f ms, %lld bytes (%.3f of scrot)%s\n", level, bench::median(times),
                    static_cast<long long>(size), double(size) / double(theirSize), level == kPngLevel ? "  <- used" : "");
    }
    const bool met = timeRatio <= 0.6 && sizeRatio <= 1.10;
    std::printf("  goal %s\n", met ? "met" : "NOT met");

    // A save whose second already holds 98 screenshots against one whose
    // second is free, taking turns: the picture is written and flushed once
    // either way, so the taken names should cost next to nothing.
    FakeClock fixed(std::chrono::system_clock::now());
    Clock::install(&fixed);
    const fs::path library = Capture::libraryFolder();
    const std::string base = "pelmar " + Capture::stamp(fixed.now()).toStdString();
    std::vector<double> freeSaves, crowdedSaves;
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool crowded = (turn == 0) == (i % 2 == 0);
            std::vector<fs::path> taken;
            for (int n = 1; crowded && n <= 98; ++n) {
                taken.push_back(library / (base + (n == 1 ? "" : "-" + std::to_string(n)) + ".png"));
                std::FILE* f = std::fopen(taken.back().c_str(), "wx");
                if (f) std::fclose(f);
            }
            // The names were taken by earlier saves, long on disk: flush them
            // first, or the save's own flush would pay for creating them.
            if (const int dir = ::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
                ::syncfs(dir);
                ::close(dir);
            }
            QElapsedTimer t;
            t.start();
            const auto saved = Capture::save(shot);
            (crowded ? crowdedSaves : freeSaves).push_back(t.nsecsElapsed() / 1e6);
            if (!saved) {
                std::fprintf(stderr, "save failed: %s\n", qPrintable(saved.error().message()));
                return 1;
            }
            fs::remove(*saved);
            for (const fs::path& file : taken) fs::remove(file);
        }
    }
    Clock::install(nullptr);
    const double crowdedRatio = bench::median(crowdedSaves) / bench::median(freeSaves);
    std::printf("save with 98 same-second names taken: median %.1f ms against %.1f ms with none\n",
                bench::median(crowdedSaves), bench::median(freeSaves));
    std::printf("  ratio %.2f (goal <= 1.20) %s\n", crowdedRatio, crowdedRatio <= 1.2 ? "met" : "NOT met");
    return 0;
}
