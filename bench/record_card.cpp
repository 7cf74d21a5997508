// The record card over a 60 s 1080p30 H.264 take (key frames every 2 s):
// - the poster, the frame 0.5 s in fitted into 1360 x 800, as the card reads
//   it, next to "ffmpeg -ss 0.5 -i screen.mov -frames:v 1 -vf
//   scale=1360:800:force_original_aspect_ratio=decrease poster.png";
//   goal: at most 0.5x;
// - Copy, from its action to the movie's URL on the clipboard, next to
//   "ffmpeg -i screen.mov" with the export's encoder settings (H.264 at its
//   bit rate, 30 fps, AAC) followed by "xclip -t text/uri-list"; goal: at
//   most 1.0x.
// Medians of 5 poster runs and of 1 copy each, on cores 0 and 1.
//
//   bench_record_card            (needs an X display: scripts/bench starts one)

#include "BenchSupport.h"
#include "../tests/render/DesktopPage.h"
#include "design/core/VideoClip.h"
#include "platform/core/Defaults.h"
#include "recorder/RecordCard.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/ExportWriter.h"
#include "shell/VideoClips.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <fcntl.h>
#include <unistd.h>

using namespace pelmar;

namespace {

constexpr int kTakeSeconds = 60;

bool waitFor(const std::function<bool()>& done, int seconds) { return bench::waitUntil(done, seconds); }

}  // namespace

int main(int argc, char** argv) {
    bench::pinToFirstCores(2);
    QTemporaryDir home;
    bench::useHome(home.path());
    QApplication app(argc, argv);
    Defaults defaults(std::filesystem::path(home.path().toStdString()) / ".config/pelmar/defaults.json");
    Defaults::install(&defaults);
    VideoClips::install();
    RecordCard::setPrompts({{}, [](QWidget*, const QString& text) {
                                std::fprintf(stderr, "bench_record_card: %s\n", qPrintable(text));
                            },
                            [] {}});

    QTemporaryDir dir;
    const std::filesystem::path package = bench::emptyPackage(dir);
    const QString screen = QString::fromStdString((package / "screen.mov").string());
    std::printf("making a 60 s 1080p30 take with sound with the ffmpeg command...\n");
    std::fflush(stdout);
    if (bench::ffmpegSeconds({"-filter_complex", test::desktopPage({1920, 1080}, kTakeSeconds), "-f", "lavfi", "-i",
                              QStringLiteral("sine=frequency=440:sample_rate=48000:d=%1").arg(kTakeSeconds), "-map",
                              "[v]", "-map", "0:a", "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-ac", "2", screen}) < 0)
        return 1;
    RecordingSession take = bench::wanderingPointerTake(kTakeSeconds);
    take.folderName = QStringLiteral("Take");
    if (!RecordingStore::write(take, package / "session.json"))
        return 1;
    auto loaded = RecordingSession::load(package);
    if (!loaded) {
        std::fprintf(stderr, "bench_record_card: the package does not load\n");
        return 1;
    }

    // The poster, as the card reads it.
    const double ours = bench::timed(5, [&] {
        auto reader = ClipReaders::open(ClipSource{{}, loaded->tracks->screen()},
                                        ClipScale{RecordCard::posterBox, false});
        if (!reader || !(*reader)->seek(RecordCardText::posterTime(take.duration)))
            return false;
        return (*reader)->next().has_value();
    });
    const double theirs = bench::timed(5, [&] {
        return bench::ffmpegSeconds({"-ss", "0.5", "-i", screen, "-frames:v", "1", "-vf",
                                     "scale=1360:800:force_original_aspect_ratio=decrease",
                                     dir.filePath("poster.png")}) >= 0;
    });
    std::printf("poster: ours %.1f ms, ffmpeg %.1f ms, ratio %.3f (goal <= 0.5)\n", ours, theirs, ours / theirs);

    // Copy: the key press to the URL on the clipboard.
    QApplication::clipboard()->clear();
    RecordCard* card = RecordCard::show(*loaded);
    if (!waitFor([&] { return card->posterLoaded(); }, 60))
        return 1;
    QElapsedTimer copy;
    copy.start();
    card->copyVideo();  // what the key C runs
    if (!waitFor([] { return QApplication::clipboard()->mimeData()->hasUrls(); }, 1200)) {
        std::fprintf(stderr, "bench_record_card: the copy did not reach the clipboard\n");
        return 1;
    }
    const double copied = double(copy.nsecsElapsed()) / 1e9;

    const qint64 bitRate = ExportWriter::bitRate(QSize(1920, 1080));
    const QString movie = dir.filePath("Take.mp4");
    const double encode = bench::ffmpegSeconds({"-i", screen, "-r", "30", "-c:v", "libx264", "-b:v",
                                                QString::number(bitRate), "-pix_fmt", "yuv420p", "-c:a", "aac",
                                                movie});
    // The card's copy made this process the clipboard's owner; xclip takes it
    // over. Our event loop keeps running meanwhile, so a read that still
    // reaches us is answered instead of waiting out its time-out.
    const QByteArray url = ("file://" + movie).toUtf8();
    QElapsedTimer clip;
    clip.start();
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "text/uri-list", "-loops", "1"});
    xclip.write(url + "\n");
    xclip.closeWriteChannel();
    // xclip serves the selection until someone reads it once: read it back
    // until the read is xclip's.
    bool read = false;
    while (!read && clip.elapsed() < 30000) {
        QProcess reader;
        reader.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "text/uri-list", "-o"});
        waitFor([&] { return reader.state() == QProcess::NotRunning; }, 10);
        read = reader.readAllStandardOutput().trimmed() == url;
    }
    waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10);
    if (!read) {
        std::fprintf(stderr, "bench_record_card: xclip's copy could not be read back\n");
        return 1;
    }
    const double served = double(clip.nsecsElapsed()) / 1e9;
    if (encode < 0)
        return 1;
    std::printf("copy: ours %.2f s, ffmpeg %.2f s + xclip %.2f s, ratio %.3f (goal <= 1.0)\n", copied, encode,
                served, copied / (encode + served));
    return 0;
}
