// Cold thumbnails of a 20-file gallery (PNG screenshots, JPEG photos, MP4
// movies, PDF documents) on two cores, against the standard tools making the
// same 148-pixel JPEG thumbnails: ImageMagick's convert -thumbnail for
// pictures, ffmpegthumbnailer (or the ffmpeg command) for movies and
// pdftoppm -scale-to for documents, two at a time. Then one file at a time:
// the median per kind of file for our warm process (decoders loaded, no
// thumbnail cached) beside each tool's run on that file.
#include "platform/core/Modules.h"
#include "shell/core/FileWork.h"
#include "shell/Thumbnails.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <sched.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPoints = 74;  // the deck gallery's size; 148 pixels
// An odd count gives `median` a true middle value: with three rounds it takes index 1 of the
// sorted times.
constexpr int kRounds = 3;

// Takes the first two CPUs from the set this process is already allowed to use, not simply 0 and
// 1, so a narrower mask from the caller still holds: with 4 to 7 allowed it picks 4 and 5. If the
// mask can't be read, the process stays unpinned.
void pinToTwoCores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    sched_setaffinity(0, sizeof two, &two);  // children inherit it
}

// The seed drives the generator, so a given seed paints the same bars on each run. Bars near the
// right or bottom edge may reach past the image and are clipped.
QImage screenshot(int seed) {
    QImage image(2880, 1800, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 240));
    QPainter p(&image);
    QRandomGenerator rng(seed);
    for (int i = 0; i < 40; ++i) {
        p.fillRect(QRect(rng.bounded(2600), rng.bounded(1600), 80 + rng.bounded(600), 40 + rng.bounded(400)),
                   QColor::fromHsv(rng.bounded(360), 60 + rng.bounded(150), 150 + rng.bounded(100)));
    }
    QFont font("DejaVu Sans");
    font.setPixelSize(26);
    p.setFont(font);
    for (int y = 60; y < 1800; y += 40) p.drawText(40, y, QString("Line %1 of a window with some text in it").arg(y));
    return image;
}

QImage photo(int seed) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 4000, 3000);
    // The modulo keeps the hue in the 0 to 359 that `fromHsv` accepts. Seed 5 gives 235 here and
    // 355 for the far corner.
    g.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 180, 220));
    g.setColorAt(1, QColor::fromHsv((seed * 47 + 120) % 360, 160, 120));
    p.fillRect(image.rect(), g);
    QRandomGenerator rng(seed);
    for (int i = 0; i < 300; ++i) {
        p.setBrush(QColor::fromHsv(rng.bounded(360), rng.bounded(255), rng.bounded(255), 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(rng.bounded(4000), rng.bounded(3000)), 20 + rng.bounded(200), 20 + rng.bounded(200));
    }
    return image;
}

void document(const fs::path& path, int seed) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots an inch one painter unit is one point, so the coordinates and the font's pixel
    // size below read as points.
    writer.setResolution(72);
    // Declared after the writer, so it is destroyed first, which ends the PDF: the file is
    // complete when the function returns. No new page is requested, so everything lands on page
    // one.
    QPainter p(&writer);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    p.setFont(font);
    p.fillRect(QRect(40, 40, 500, 120), QColor::fromHsv((seed * 60) % 360, 120, 220));
    for (int y = 200; y < 800; y += 14)
        p.drawText(40, y, QString("Paragraph text of page one, line %1, in a document of the gallery.").arg(y));
}

bool run(const QString& program, const QStringList& args) {
    // A program that can't be started, or is still running after two minutes, makes the wait
    // return false and so counts as a failure.
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

// One tool command. Arguments stay a list and no shell is involved, so the spaces in the gallery's
// file names need no quoting.
struct Job {
    QString program;
    QStringList args;
};

// Runs the commands two at a time; returns the wall time in milliseconds.
double runTools(const std::vector<Job>& jobs) {
    QElapsedTimer timer;
    timer.start();
    // Works on a copy, so the caller can pass the same jobs again in the next round.
    std::deque<Job> queue(jobs.begin(), jobs.end());
    // A QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> running;
    int failed = 0;
    while (!queue.empty() || !running.empty()) {
        while (running.size() < 2 && !queue.empty()) {
            auto process = std::make_unique<QProcess>();
            process->start(queue.front().program, queue.front().args);
            queue.pop_front();
            running.push_back(std::move(process));
        }
        // Blocks on the older process while the other one keeps running. If it has already ended
        // the call returns at once, and its exit code can still be read.
        running.front()->waitForFinished(120000);
        if (running.front()->exitCode() != 0) ++failed;
        running.erase(running.begin());
    }
    // A failed run only prints a warning; its time remains in the figure returned.
    if (failed) std::printf("warning: %d tool runs failed\n", failed);
    return timer.nsecsElapsed() / 1e6;
}

double ours(const std::vector<fs::path>& files, const fs::path& cache) {
    // The caller passes a different folder each round. Together with dropping the thumbnails held
    // in memory, this keeps one round from reusing the pictures of the last.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    pelmar::Capture::dropThumbnailMemory();
    // Atomic because the callbacks may run on pool threads. They hold references to these locals,
    // so the function must not return before the wait below is over.
    std::atomic<int> done = 0, empty = 0;
    QElapsedTimer timer;
    timer.start();
    for (const auto& file : files)
        pelmar::Capture::thumbnail(file, kPoints, [&](std::optional<pelmar::Capture::Thumbnail> t) {
            if (!t) ++empty;
            ++done;
        });
    // Thumbnails are made on the file-work pool.
    pelmar::FileWork::waitForDone(-1);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (done != int(files.size()) || empty) std::printf("warning: %d done, %d without a picture\n", done.load(), empty.load());
    return ms;
}

// Takes the vector by value, so sorting leaves the caller's order alone. It must not be empty.
// With an even count it returns the upper of the two middle values: for 18 times, the tenth
// smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first. A value already set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Done before the application exists, because threads started later inherit the mask of the
    // thread that creates them.
    pinToTwoCores();
    QGuiApplication app(argc, argv);
    // The decoder modules are built beside pelmar, one folder up.
    pelmar::Modules::addFolder(std::filesystem::canonical("/proc/self/exe").parent_path().parent_path());
    QThreadPool::globalInstance()->setMaxThreadCount(2);

    // `mkdtemp` writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/pelmar-bench-thumbs-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path gallery = root / "gallery";
    fs::create_directories(gallery);

    // The order matters: `jobs` gets one entry per file in the same order, and the per-file rounds
    // pair them by index.
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(gallery / QString("pelmar 2025-03-07 1415%1.png").arg(i, 2, 10, QChar('0')).toStdString());
        screenshot(i).save(QString::fromStdString(files.back().string()), "png");
        files.push_back(gallery / QString("photo %1.jpg").arg(i).toStdString());
        photo(i).save(QString::fromStdString(files.back().string()), "jpeg", 90);
    }
    for (int i = 0; i < 4; ++i) {
        files.push_back(gallery / QString("recording %1.mp4").arg(i).toStdString());
        if (!run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("testsrc2=size=1920x1080:rate=30,hue=h=%1").arg(i * 40), "-t", "2",
                            "-pix_fmt", "yuv420p", "-c:v", "libx264", QString::fromStdString(files.back().string())})) {
            std::printf("ffmpeg could not make the movie fixtures\n");
            return 1;
        }
        files.push_back(gallery / QString("document %1.pdf").arg(i).toStdString());
        document(files.back(), i);
    }

    const QString thumbnailer = QStandardPaths::findExecutable("ffmpegthumbnailer");
    const QString convert = QFile::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    std::vector<Job> jobs;
    const fs::path out = root / "tools";
    fs::create_directories(out);
    const QString px = QString::number(kPoints * 2);
    int n = 0;
    for (const auto& file : files) {
        const QString in = QString::fromStdString(file.string());
        // The name has no extension because `pdftoppm` adds its own; the other commands append
        // ".jpg" themselves.
        const QString dest = QString::fromStdString((out / std::to_string(n++)).string());
        const std::string ext = file.extension().string();
        if (ext == ".png" || ext == ".jpg") {
            QStringList args;
            // The JPEG size hint lets libjpeg decode at a fraction, as we do.
            if (ext == ".jpg") args << "-define" << QString("jpeg:size=%1x%1").arg(kPoints * 4);
            // The size is a box that the picture is fitted into with its proportions kept: a
            // 4000x3000 photo becomes 148x111.
            args << in << "-thumbnail" << px + "x" + px << "-quality" << "82" << dest + ".jpg";
            jobs.push_back({convert, args});
        } else if (ext == ".mp4") {
            if (!thumbnailer.isEmpty())
                jobs.push_back({thumbnailer, {"-i", in, "-o", dest + ".jpg", "-s", px, "-t", "0", "-q", "8"}});
            else
                jobs.push_back({"ffmpeg", {"-v", "error", "-y", "-i", in, "-frames:v", "1", "-vf",
                                           QString("scale=%1:%1:force_original_aspect_ratio=decrease").arg(px),
                                           "-q:v", "4", dest + ".jpg"}});
        } else {
            jobs.push_back({"pdftoppm", {"-jpeg", "-singlefile", "-f", "1", "-l", "1", "-scale-to", px, in, dest}});
        }
    }

    std::vector<double> mine, theirs;
    for (int round = 0; round < kRounds; ++round) {
        // Ours and the tools take turns within each round, so a slow change in the machine's speed
        // touches both sides.
        mine.push_back(ours(files, root / ("cache" + std::to_string(round))));
        theirs.push_back(runTools(jobs));
    }
    const double a = median(mine), b = median(theirs);
    std::printf("thumbnails: 20 files (6 PNG 2880x1800, 6 JPEG 4000x3000, 4 MP4 1080p, 4 PDF), cold, 2 cores, %d px\n",
                kPoints * 2);
    std::printf("  pelmar  %8.1f ms\n", a);
    std::printf("  tools   %8.1f ms  (convert -thumbnail, %s, pdftoppm -scale-to; 2 at a time)\n", b,
                thumbnailer.isEmpty() ? "ffmpeg -frames:v 1" : "ffmpegthumbnailer");
    std::printf("  ratio   %8.2f  (pelmar / tools; below 1 is faster)\n", a / b);

    // One file at a time, per kind: our warm process, the cache emptied
    // before each round, beside the tool's own run on the file.
    std::map<std::string, std::vector<double>> mineByKind, theirsByKind;
    for (int round = 0; round < kRounds; ++round) {
        setenv("XDG_CACHE_HOME", (root / ("warm" + std::to_string(round))).c_str(), 1);
        pelmar::Capture::dropThumbnailMemory();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string kind = files[i].extension().string().substr(1);
            QElapsedTimer timer;
            timer.start();
            pelmar::Capture::thumbnail(files[i], kPoints, [](std::optional<pelmar::Capture::Thumbnail>) {});
            // Waiting after each request keeps one file's work out of the next one's time.
            pelmar::FileWork::waitForDone(-1);
            mineByKind[kind].push_back(timer.nsecsElapsed() / 1e6);
            // With a single job there is nothing to overlap, so this is that tool's own wall time,
            // process start included.
            theirsByKind[kind].push_back(runTools({jobs[i]}));
        }
    }
    std::printf("  one file at a time, median per file (pelmar warm, no thumbnail cached; tool started per file)\n");
    // The map is sorted by key, so the rows come out as jpg, mp4, pdf, png.
    for (const auto& [kind, times] : mineByKind) {
        const double a1 = median(times), b1 = median(theirsByKind[kind]);
        std::printf("    %-4s pelmar %7.1f ms   tool %7.1f ms   ratio %.2f\n", kind.c_str(), a1, b1, a1 / b1);
    }

    // With an error code passed, a failed removal doesn't throw and the results still end in a
    // normal exit.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
