// The compression panel's road over a batch: 30 screenshots made here, each
// through `compressAny` and then `replaceInPlace`, three at a time and the
// next one as soon as one ends, against `pngquant --force --ext .png` over
// copies of the same files run by `xargs -P3`. Goals: time at most 0.6x,
// total bytes at most 1.0x; CPU time of both beside. Then the result card's paint time per frame
// while it works (sweep over the faded-in picture, bar, chips), at twice
// the point size, goal at most 1 ms.
#include "BenchSupport.h"
#include "CpuTime.h"
#include "compress/ResultCard.h"
#include "compress/core/Dispatch.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/Replacement.h"
#include "design/core/Typeface.h"
#include "platform/core/Folders.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

namespace fs = std::filesystem;
using namespace pelmar;

namespace {

constexpr int kFiles = 30;

// An application window of its own colours and text, as a screenshot shows it.
QImage screenshot(int seed) {
    QRandomGenerator rng(quint32(seed) * 7919u + 1);
    QImage image(1920, 1080, QImage::Format_RGB32);
    const bool dark = seed % 3 == 0;
    image.fill(dark ? QColor(30, 31, 36) : QColor(246, 246, 248));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor accent = QColor::fromHsv(int(rng.bounded(360)), 170, 220);
    p.fillRect(0, 0, 1920, 56, dark ? QColor(20, 20, 24) : QColor(228, 230, 235));
    p.fillRect(0, 56, 300, 1024, dark ? QColor(38, 39, 45) : QColor(236, 237, 241));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(dark ? QColor(210, 210, 215) : QColor(40, 40, 46));
    for (int i = 0; i < 24; ++i)
        p.drawText(24, 96 + i * 36, QStringLiteral("Item %1 — folder %2").arg(i + 1).arg(rng.bounded(90)));
    for (int i = 0; i < 30; ++i)
        p.drawText(QRect(340, 90 + i * 31, 1500, 28), Qt::AlignVCenter,
                   QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog, %2 items, build %3")
                       .arg(i)
                       .arg(rng.bounded(1000))
                       .arg(rng.bounded(100000)));
    for (int i = 0; i < 4; ++i) {
        p.setBrush(accent);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(1500 + i * 95, 12, 84, 32), 8, 8);
    }
    return image;
}

std::int64_t folderBytes(const fs::path& folder) {
    std::int64_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) total += std::int64_t(entry.file_size());
    return total;
}

// The panel's road over every file, at most three at once.
bool panelRoad(const std::vector<fs::path>& files) {
    std::size_t next = 0;
    int inWork = 0;
    bool ok = true;
    QEventLoop loop;
    std::function<void()> launch = [&] {
        if (next >= files.size()) {
            if (inWork == 0) loop.quit();
            return;
        }
        const fs::path file = files[next++];
        ++inWork;
        Capture::compressAny(file, CompressionLevel::balanced).then(&loop, [&, file](std::optional<Capture::CompressionResult> made) {
            if (!made || !Capture::replaceInPlace(file, *made)) ok = false;
            --inWork;
            launch();
        });
    };
    for (int i = 0; i < 3; ++i) launch();
    loop.exec();
    return ok;
}

bool pngquant(const std::vector<fs::path>& files) {
    QProcess xargs;
    xargs.start("xargs", {"-P3", "-n1", "pngquant", "--force", "--ext", ".png"});
    if (!xargs.waitForStarted()) return false;
    for (const fs::path& file : files) xargs.write(QByteArray::fromStdString(file.string()) + '\n');
    xargs.closeWriteChannel();
    return xargs.waitForFinished(600000) && xargs.exitStatus() == QProcess::NormalExit && xargs.exitCode() == 0;
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall time and processor time (all threads: Qt's raster engine hands large
// fills to its pool) of one frame.
std::pair<double, double> cardFrameMs() {
    ResultCard card;
    card.resize(250, 160);
    card.setOptions({"Light", "Balanced", "Strong"}, 1);
    PanelBatch::CardValues working;
    working.before = 12'400'000;
    working.progress = 0.4;
    card.setValues(working);
    card.showPreview(screenshot(1).scaled(400, 225, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The steady working state: the picture faded in, the sweep moving.
    QElapsedTimer fade;
    fade.start();
    while (card.previewMix() < 1 && fade.elapsed() < 5000) card.tick();
    QImage frame(500, 320, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    constexpr int frames = 600, runs = 5;
    const double cpu0 = processCpuMs();
    const double wall = bench::timed(runs, [&] {
        for (int i = 0; i < frames; ++i) {
            card.tick();
            frame.fill(Qt::transparent);
            QPainter p(&frame);
            card.paintCard(p);
        }
        return true;
    });
    return {wall / frames, (processCpuMs() - cpu0) / (runs * frames)};
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench::useHome(home.path());
    QApplication app(argc, argv);
    Typeface::registerFonts();
    Capture::installEnginePlaces({Folders::largeScratch, [&home] { return fs::path(home.path().toStdString()) / "support"; }});

    const fs::path source = fs::path(home.path().toStdString()) / "source";
    fs::create_directories(source);
    std::vector<fs::path> originals;
    for (int i = 0; i < kFiles; ++i) {
        originals.push_back(source / ("shot-" + std::to_string(i) + ".png"));
        screenshot(i).save(QString::fromStdString(originals.back().string()), "PNG");
    }
    const std::int64_t sourceBytes = folderBytes(source);

    std::vector<double> ours, theirs;
    double ourCpu = 0, theirCpu = 0;  // seconds, all runs
    std::int64_t ourBytes = 0, theirBytes = 0;
    for (int run = 0; run < 3; ++run) {
        const fs::path a = fs::path(home.path().toStdString()) / ("ours-" + std::to_string(run));
        const fs::path b = fs::path(home.path().toStdString()) / ("pngquant-" + std::to_string(run));
        fs::copy(source, a);
        fs::copy(source, b);
        std::vector<fs::path> filesA, filesB;
        for (const fs::path& f : originals) {
            filesA.push_back(a / f.filename());
            filesB.push_back(b / f.filename());
        }
        const double cpu0 = cputime::ofSelf();
        const double t1 = bench::timed(1, [&] { return panelRoad(filesA); });
        const double cpu1 = cputime::ofSelf(), children0 = cputime::ofChildren();
        const double t2 = bench::timed(1, [&] { return pngquant(filesB); });
        ourCpu += cpu1 - cpu0;
        theirCpu += cputime::ofChildren() - children0;
        if (t1 < 0 || t2 < 0) {
            std::printf("a run failed (ours %.0f ms, pngquant %.0f ms)\n", t1, t2);
            return 1;
        }
        ours.push_back(t1);
        theirs.push_back(t2);
        ourBytes = folderBytes(a);
        theirBytes = folderBytes(b);
        fs::remove_all(a);
        fs::remove_all(b);
        fs::remove_all(fs::path(home.path().toStdString()) / "support");
    }
    const double tOurs = bench::median(ours), tTheirs = bench::median(theirs);
    std::printf("%d screenshots 1920x1080 (%.1f MB), three at a time, median of 3 runs\n", kFiles, sourceBytes / 1e6);
    // CPU beside wall time: ours runs on several threads in one process,
    // pngquant on one thread in each of its processes.
    std::printf("  panel road (compressAny + replaceInPlace, balanced): %8.0f ms %8.0f ms CPU %10lld B\n", tOurs,
                1e3 * ourCpu / 3, (long long)ourBytes);
    std::printf("  pngquant --force --ext .png via xargs -P3:           %8.0f ms %8.0f ms CPU %10lld B\n", tTheirs,
                1e3 * theirCpu / 3, (long long)theirBytes);
    std::printf("  time %.2fx (goal <= 0.60), CPU %.2fx, bytes %.2fx (goal <= 1.00)\n", tOurs / tTheirs,
                ourCpu / theirCpu, double(ourBytes) / double(theirBytes));
    const auto [wall, cpu] = cardFrameMs();
    std::printf("result card paint: %.3f ms per frame (goal <= 1.000), %.3f ms of processor time\n", wall, cpu);
    return 0;
}
