// The clipboard optimiser against the pipeline a user would script:
//  - a 3840x2160 screenshot put on the clipboard with `xclip -i`, until the
//    optimised bytes can be read back from the clipboard: pelmar running with
//    "optimiseClipboard" on (its 0.6 s poll included) against
//    `xclip -o -t image/png | pngquant - | xclip -i -t image/png`. Goals:
//    time at most 0.5x, bytes at most 1.0x. Printed at the default
//    (balanced) level, which also brings the picture down to 2560 pixels,
//    and at the light level, which keeps every pixel;
//  - for the record: the CPU time of the screenshot-folder watcher's polls
//    over an idle minute (30 polls) with 2,000 screenshots in the folder.
//    Goal: at most 50 ms.
// usage: bench_clipboard [rounds]; needs DISPLAY; PELMAR_BINARY overrides
// the pelmar binary next to this build tree's bench folder.
#include "BenchSupport.h"
#include "compress/SystemCaptureWatcher.h"
#include "platform/Pasteboard.h"
#include "platform/core/Defaults.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace pelmar;

namespace {

QFont font(int pixels, const char* family = "DejaVu Sans") {
    QFont f{QString::fromLatin1(family)};
    f.setPixelSize(pixels);
    return f;
}

// A 4K desktop: a panel, a file manager with a list, a code editor, a
// document and a photo in a viewer.
QImage desktop() {
    QImage image(3840, 2160, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient wallpaper(0, 0, 3840, 2160);
    wallpaper.setColorAt(0, QColor(38, 60, 96));
    wallpaper.setColorAt(1, QColor(120, 64, 110));
    p.fillRect(image.rect(), wallpaper);
    p.fillRect(0, 0, 3840, 56, QColor(24, 24, 28));
    p.setPen(QColor(230, 230, 235));
    p.setFont(font(26));
    p.drawText(QRect(0, 0, 3840, 56), Qt::AlignCenter, QStringLiteral("Thu 7 Mar  14:15"));
    QRandomGenerator rng(7);

    const QRect files(80, 120, 1700, 960);
    p.fillRect(files, QColor(250, 250, 251));
    p.fillRect(files.left(), files.top(), files.width(), 70, QColor(232, 232, 236));
    p.fillRect(files.left(), files.top() + 70, 420, files.height() - 70, QColor(240, 240, 243));
    p.setFont(font(24));
    for (int i = 0; i < 24; ++i) {
        const int y = files.top() + 90 + i * 36;
        p.setPen(QColor(40, 40, 46));
        p.drawText(files.left() + 40, y + 26, QStringLiteral("Folder %1").arg(i + 1));
        p.drawText(files.left() + 470, y + 26, QStringLiteral("Document-%1.odt").arg(rng.bounded(10000)));
        p.setPen(QColor(120, 120, 128));
        p.drawText(files.left() + 1200, y + 26, QStringLiteral("%1 kB").arg(rng.bounded(900) + 10));
    }

    const QRect code(1900, 120, 1860, 1960);
    p.fillRect(code, QColor(30, 31, 34));
    p.setFont(font(26, "DejaVu Sans Mono"));
    const QColor colours[] = {QColor(204, 120, 50), QColor(169, 183, 198), QColor(106, 135, 89),
                              QColor(152, 118, 170), QColor(104, 151, 187)};
    const char* tokens[] = {"const", "auto", "value", "=", "compute(", "items,", "42", ");", "return", "if", "{", "}"};
    for (int line = 0; line < 60; ++line) {
        int x = code.left() + 120 + int(rng.bounded(4)) * 50;
        p.setPen(QColor(90, 92, 96));
        p.drawText(code.left() + 20, code.top() + 50 + line * 31, QString::number(line + 1));
        for (int t = 0, n = 2 + int(rng.bounded(7)); t < n; ++t) {
            const QString token = QString::fromLatin1(tokens[rng.bounded(int(std::size(tokens)))]);
            p.setPen(colours[rng.bounded(int(std::size(colours)))]);
            p.drawText(x, code.top() + 50 + line * 31, token);
            x += (token.size() + 1) * 16;
        }
    }

    const QRect doc(80, 1160, 1000, 920);
    p.fillRect(doc, Qt::white);
    p.setPen(QColor(30, 30, 30));
    p.setFont(font(24, "DejaVu Serif"));
    p.drawText(doc.adjusted(60, 60, -60, -60), Qt::TextWordWrap,
               QStringLiteral("The report describes the quarterly results of the three regional teams together "
                              "with the plans for the next period. Costs fell slightly while the number of "
                              "customers grew in every region. ").repeated(5));

    const QRect photo(1160, 1160, 680, 920);
    QRadialGradient sky(photo.center(), 700);
    sky.setColorAt(0, QColor(255, 214, 140));
    sky.setColorAt(1, QColor(40, 90, 170));
    p.fillRect(photo, sky);
    for (int y = photo.top(); y <= photo.bottom(); ++y)
        for (int x = photo.left(); x <= photo.right(); x += 2)
            image.setPixel(x, y, QColor(image.pixel(x, y)).lighter(95 + int(rng.bounded(10))).rgb());
    return image;
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Runs a shell line to its end (the tools' own stdout goes nowhere).
bool shell(const QString& line) {
    QProcess sh;
    sh.setStandardOutputFile(QProcess::nullDevice());
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), line});
    return sh.waitForFinished(120000) && sh.exitCode() == 0;
}

// Waits until the clipboard has changed `changes` times since `from`, then
// reads the picture back; its size, or nothing after two minutes.
std::optional<qint64> readBack(Pasteboard& clipboard, qint64 from, int changes) {
    QElapsedTimer t;
    t.start();
    while (clipboard.changeCount() < from + changes) {
        if (t.elapsed() > 120000) return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (const char* type : {"image/png", "image/jpeg"}) {
        QFuture<std::optional<QByteArray>> reading = clipboard.requestData(QString::fromLatin1(type));
        while (!reading.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (const std::optional<QByteArray> bytes = reading.result()) return bytes->size();
    }
    return std::nullopt;
}

struct Result {
    double ms = 0;
    qint64 bytes = 0;
};

// xclip -i of the screenshot, then `then` (a shell line, or nothing while
// pelmar does the work); the clipboard changes twice.
std::optional<Result> round(Pasteboard& clipboard, const QString& shot, const QString& then) {
    const qint64 from = clipboard.changeCount();
    QElapsedTimer t;
    t.start();
    if (!shell(QStringLiteral("xclip -selection clipboard -t image/png -i '%1'").arg(shot))) return std::nullopt;
    if (!then.isEmpty() && !shell(then)) return std::nullopt;
    const std::optional<qint64> bytes = readBack(clipboard, from, 2);
    if (!bytes) return std::nullopt;
    return Result{ms(t), *bytes};
}

// Starts pelmar in `home` on the private bus and waits until its start-up
// has finished: its first answer on the bus comes after it.
bool startPelmar(QProcess& pelmar, const QString& binary, QDBusConnection& bus) {
    pelmar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pelmar.setStandardOutputFile(QProcess::nullDevice());
    pelmar.start(binary, {});
    if (!pelmar.waitForStarted(10000)) return false;
    QDBusMessage probe = QDBusMessage::createMethodCall("org.pelmar.Pelmar", "/org/pelmar/Pelmar", "org.pelmar.Pelmar",
                                                        "Launch");
    probe << QStringList(65, QString());  // refused as too long: nothing opens
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        const QDBusMessage reply = bus.call(probe, QDBus::Block, 20000);
        if (reply.type() != QDBusMessage::ErrorMessage ||
            reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void stopPelmar(QProcess& pelmar) {
    pelmar.terminate();
    if (!pelmar.waitForFinished(10000)) pelmar.kill();
    pelmar.waitForFinished();
}

// The CPU time of this thread, in milliseconds.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double watcherIdleMinute(const fs::path& home) {
    const fs::path folder = home / "Pictures/Screenshots";
    fs::create_directories(folder);
    const QByteArray png = [] {
        QImage tiny(8, 8, QImage::Format_RGB32);
        tiny.fill(Qt::gray);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        tiny.save(&buffer, "png");
        return bytes;
    }();
    for (int i = 0; i < 2000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Screenshot from 2025-03-%02d %02d-%02d-%02d.png", 1 + i / 1440,
                      (i / 60) % 24, i % 60, i % 7);
        std::ofstream(folder / name, std::ios::binary).write(png.constData(), png.size());
    }
    Defaults defaults(home / ".config/pelmar/defaults.json");
    Defaults::install(&defaults);
    (void)defaults.set(QStringLiteral("optimiseSystemCaptures"), true);
    SystemCaptureWatcher watcher;
    watcher.sync();
    const double before = threadCpuMs();
    for (int i = 0; i < 60 * 1000 / SystemCaptureWatcher::pollMs; ++i) watcher.tick();
    const double spent = threadCpuMs() - before;
    Defaults::install(nullptr);
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_clipboard: needs an X display (scripts/bench starts one)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString home = dir.path();
    bench::useHome(home);
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const char* given = std::getenv("PELMAR_BINARY");
    const QString binary = QString::fromStdString(given ? given : (here.parent_path() / "pelmar").string());

    const QString shot = home + "/screenshot.png";
    if (!desktop().save(shot, "png")) return 1;
    std::printf("screenshot: 3840x2160, %lld bytes\n", (long long)QFileInfo(shot).size());

    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_clipboard: no dbus-daemon\n");
        return 1;
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench"));
    Pasteboard& clipboard = Pasteboard::shared();

    const QString pipeline =
        QStringLiteral("xclip -selection clipboard -o -t image/png | pngquant - | "
                       "xclip -selection clipboard -t image/png -i");
    std::optional<Result> peer;
    std::vector<double> peerTimes;
    for (int i = 0; i < rounds; ++i) {
        peer = round(clipboard, shot, pipeline);
        if (!peer) {
            std::fprintf(stderr, "bench_clipboard: the pngquant pipeline failed\n");
            return 1;
        }
        peerTimes.push_back(peer->ms);
    }
    const double peerMs = bench::median(peerTimes);
    std::printf("xclip | pngquant | xclip: %.0f ms, %lld bytes\n", peerMs, (long long)peer->bytes);

    for (const int level : {1, 0}) {
        Defaults defaults(fs::path(home.toStdString()) / ".config/pelmar/defaults.json");
        (void)defaults.set(QStringLiteral("onboardingDone"), true);
        (void)defaults.set(QStringLiteral("optimiseClipboard"), true);
        (void)defaults.set(QStringLiteral("compressionLevel"), level);
        QProcess pelmar;
        if (!startPelmar(pelmar, binary, bus)) {
            std::fprintf(stderr, "bench_clipboard: pelmar did not start\n");
            return 1;
        }
        std::optional<Result> ours;
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            ours = round(clipboard, shot, QString());
            if (!ours) break;
            times.push_back(ours->ms);
        }
        stopPelmar(pelmar);
        if (!ours) {
            std::fprintf(stderr, "bench_clipboard: pelmar did not replace the copy\n");
            return 1;
        }
        const double ourMs = bench::median(times);
        std::printf("pelmar, %s level: %.0f ms (%.2fx, goal <= 0.5x), %lld bytes (%.2fx, goal <= 1.0x)\n",
                    level == 1 ? "balanced" : "light", ourMs, ourMs / peerMs, (long long)ours->bytes,
                    double(ours->bytes) / double(peer->bytes));
    }

    const double idle = watcherIdleMinute(fs::path(home.toStdString()));
    std::printf("screenshot-folder watcher, 2000 files, an idle minute (30 polls): %.1f ms CPU (goal <= 50 ms)\n",
                idle);
    daemon.kill();
    daemon.waitForFinished();
    return 0;
}
