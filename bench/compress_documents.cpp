// Document compression against the standard tools on inputs made here, each
// timed as the median of several runs (process start and file I/O included
// for the tools, file I/O for ours):
//  - a 2-page scanned PDF (300 dpi) at balanced against
//    `gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook`: size and time at most 1.0x;
//  - a 30-page text PDF at light against `qpdf --object-streams=generate
//    --recompress-flate --compression-level=9`: size at most 1.0x, same text;
//  - a 60-frame GIF at light against `gifsicle -O3` and at balanced against
//    `gifsicle -O3 --resize-fit 800x800`: size and time at most 1.0x;
//  - three editors' SVGs against svgo (locked in bench/svgo): time at most
//    0.2x, sizes reported beside whether each renders as the source;
//  - a 20 MB JSON file against `jq -c`: size at most 1.0x, time at most 0.5x;
//  - an image-heavy DOCX at balanced against `7zz a -tzip -mx=9` repacking
//    it: size at most 0.6x;
//  - the SVG, JSON, text and Markdown minifiers on 16 MB inputs of hostile
//    shapes, on one core, against svgo and jq on the same inputs (given a
//    minute each): every one of ours under 2 s of processor time (Markdown's
//    minifier alone; the parser's checks of its result are timed beside).
// usage: bench_compress_documents [runs] [folder to keep the files in] [race]
#include "../tests/compress/GifFixtures.h"
#include "../tests/compress/PdfFixtures.h"
#include "../tests/compress/ZipFixtures.h"
#include "BenchSupport.h"
#include "compress/core/AnimationCompression.h"
#include "compress/core/ArchiveCompression.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/MarkdownMinifier.h"
#include "compress/core/PdfCompression.h"
#include "compress/core/Scratch.h"
#include "compress/core/TextCompression.h"
#include "platform/core/Folders.h"
#include "platform/core/Modules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace pelmar;

namespace {

// A default Tool stands for a run that gave no usable exit: code -1 and no output. Callers test
// for exitCode == 0, so a program that didn't start, crashed or ran too long fails that test
// without a flag of its own.
struct Tool {
    int exitCode = -1;
    QByteArray out;
};

// Blocks until the program ends, for at most 600000 ms, which is ten minutes. Arguments go as a
// list and not through a shell, so paths with spaces need no quoting. Standard output is held in
// memory whole, which is how the extracted text and the rendered pictures are compared further
// down.
Tool run(const QString& program, const QStringList& args, const QString& folder = {}) {
    QProcess p;
    // An empty folder keeps the benchmark's own working directory. The 7zz race sets one, because
    // it packs "." and wants the document's parts at the root of the archive.
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit) return {};
    return {p.exitCode(), p.readAllStandardOutput()};
}

// Milliseconds of processor time of this thread, and of the clock, spent on
// one run of `work`: on a busy machine the processor time is what the work
// itself costs.
struct Spent {
    double cpu = 0;
    double wall = 0;
};

// Only the calling thread's processor time is counted. Work that is handed to other threads or
// processes shows in `wall` but not in `cpu`.
Spent spent(const std::function<void()>& work) {
    const auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        // Seconds and nanoseconds joined into milliseconds: 1 s and 500,000,000 ns give 1000 + 500
        // = 1500.
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    QElapsedTimer wall;
    wall.start();
    const double start = cpuNow();
    work();
    // Values in braces are evaluated left to right, so the processor time is read before the wall
    // clock.
    return {cpuNow() - start, double(wall.nsecsElapsed()) / 1e6};
}

// A tool's milliseconds on one run, given `limit` ms: -1 when it failed,
// -2 when it ran out of time.
double timedTool(const QString& program, const QStringList& args, int limit, const QString& out = {}) {
    QProcess p;
    // Sends the tool's standard output straight to the file, so large output isn't gathered in
    // this process while the clock runs.
    if (!out.isEmpty()) p.setStandardOutputFile(out);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(limit)) {
        p.kill();
        // Waits for the killed process to be gone, so the QProcess isn't destroyed with a child
        // still running and the next measurement doesn't share the machine with it.
        p.waitForFinished();
        return -2;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? double(t.nsecsElapsed()) / 1e6 : -1;
}

// QFileInfo gives 0 for a file that doesn't exist, so 0 B in a result line can mean that no output
// was made.
qint64 sizeOf(const QString& path) { return QFileInfo(path).size(); }
QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Ours as the median of `runs`, its last output kept at `keep`.
double ours(int runs, const QString& keep, const std::function<std::optional<Capture::CompressionResult>()>& work) {
    // A run counts as good only if a result was made and could be moved to `keep`. The move is
    // inside the timed part.
    return bench::timed(runs, [&] {
        const std::optional<Capture::CompressionResult> r = work();
        if (!r) return false;
        // QFile::rename refuses to overwrite, so the copy left by the run before has to go first;
        // without this the second run would fail. On a first run there may be nothing to remove,
        // and that answer is ignored.
        QFile::remove(keep);
        const bool kept = QFile::rename(qs(r->url), keep);
        // Comes after the rename, because the result has to be taken from r->url first. It is
        // called even when the rename failed.
        Capture::discard(r->url);
        return kept;
    });
}

// Both ratios are ours divided by the peer's, so below 1 means smaller or faster. 800 B in 50 ms
// against 1000 B in 100 ms prints size 0.800 and time 0.500.
void line(const char* what, qint64 a, double ta, const char* peer, qint64 b, double tb) {
    std::printf("  %-28s ours %10lld B %9.1f ms   %-8s %10lld B %9.1f ms   size %.3f  time %.3f\n", what, a, ta, peer, b,
                tb, double(a) / double(b), ta / tb);
}

// --- Inputs -------------------------------------------------------------------

QByteArray scannedPdf(int pages) {
    test::PdfFixture fixture;
    // 612 by 792 points are 8.5 by 11 inches, or 2550 by 3300 dots at 300 dpi. The last argument
    // is i + 1, so the pages of one file get different values, the same ones on each run.
    for (int i = 0; i < pages; ++i) fixture.pages.push_back(test::scanPage({0, 0, 612, 792}, 300, quint32(i + 1)));
    return fixture.build();
}

QByteArray textPdf(int pages) {
    test::PdfFixture fixture;
    for (int i = 0; i < pages; ++i) fixture.pages.push_back(test::textPage(i));
    return fixture.build();
}

// An editor's SVG of `shapes` paths in groups, with its metadata and namespaces.
QByteArray editorSvg(int shapes, quint32 seed) {
    // A fixed seed draws the same numbers each time, so the file has the same bytes on each run
    // and sizes can be compared between runs.
    QRandomGenerator rng(seed);
    QByteArray svg = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!-- Created with an editor -->\n\n"
                     "<svg\n   width=\"800\"\n   height=\"600\"\n   viewBox=\"0 0 800 600\"\n   version=\"1.1\"\n"
                     "   id=\"svg1\"\n   xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\"\n"
                     "   xmlns:sodipodi=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\"\n"
                     "   xmlns=\"http://www.w3.org/2000/svg\"\n   xmlns:svg=\"http://www.w3.org/2000/svg\"\n"
                     "   xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
                     "   xmlns:cc=\"http://creativecommons.org/ns#\"\n   xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                     "  <sodipodi:namedview\n     id=\"namedview1\"\n     pagecolor=\"#ffffff\"\n"
                     "     inkscape:zoom=\"1.2\"\n     inkscape:cx=\"400\"\n     inkscape:cy=\"300\">\n"
                     "    <inkscape:grid\n       type=\"xygrid\"\n       id=\"grid1\" />\n  </sodipodi:namedview>\n"
                     "  <metadata\n     id=\"metadata1\">\n    <rdf:RDF>\n      <cc:Work\n         rdf:about=\"\">\n"
                     "        <dc:title>Drawing</dc:title>\n      </cc:Work>\n    </rdf:RDF>\n  </metadata>\n";
    // Twenty paths to a group, and at least one group: 12 shapes give 12 / 20 = 0, raised to 1,
    // and the inner loop stops at 12. 200 shapes give 10 groups. Above 20 the count has to be a
    // multiple of 20 for each shape to be written, because the division drops the rest.
    for (int g = 0; g < std::max(1, shapes / 20); ++g) {
        svg += "  <g\n     inkscape:label=\"Layer " + QByteArray::number(g + 1) +
               "\"\n     inkscape:groupmode=\"layer\"\n     id=\"layer" + QByteArray::number(g + 1) + "\">\n";
        for (int i = 0; i < 20 && g * 20 + i < shapes; ++i) {
            const int x = int(rng.bounded(700)), y = int(rng.bounded(500));
            // Hexadecimal numbers come without leading zeros, so the colour is padded to six
            // digits: 255 becomes "ff" and then "0000ff". Unpadded, it would be another colour or
            // none at all.
            svg += "    <!-- shape " + QByteArray::number(g * 20 + i) + " -->\n    <path\n       style=\"fill:#" +
                   QByteArray::number(rng.bounded(0xffffff), 16).rightJustified(6, '0') +
                   ";fill-opacity:1;stroke:#000000;stroke-width:1.5\"\n       d=\"M " + QByteArray::number(x) + "," +
                   QByteArray::number(y) + " c 12.5,-30.25 48.75,-30.25 61.25,0 12.5,30.25 -48.75,30.25 -61.25,0 z\"\n"
                   "       id=\"path" + QByteArray::number(g * 20 + i) + "\"\n"
                   "       inkscape:connector-curvature=\"0\"\n       sodipodi:nodetypes=\"ccc\" />\n";
        }
        svg += "  </g>\n";
    }
    return svg + "</svg>\n";
}

// An API dump printed with two-space indentation, about `bytes` long.
QByteArray bigJson(qsizetype bytes) {
    QRandomGenerator rng(7);
    QByteArray json = "[\n";
    static const char* cities[] = {"Zürich", "Montréal", "São Paulo", "Kraków", "Reykjavík", "Łódź", "Aarhus"};
    // The size is checked before a record is added, so the text ends up longer than `bytes` by
    // less than one record plus the closing bracket.
    for (int i = 0; json.size() < bytes; ++i) {
        // The comma goes before each record but the first, which keeps the array valid JSON with
        // no comma before the closing bracket.
        if (i) json += ",\n";
        // The digit after the point is 1 to 9, so no balance ends in ".0". The note holds escaped
        // quotes and some cities hold letters beyond ASCII, so the strings are not all plain
        // copies.
        json += "  {\n    \"id\": " + QByteArray::number(i) + ",\n    \"name\": \"Customer " + QByteArray::number(i) +
                "\",\n    \"city\": \"" + cities[rng.bounded(7)] + "\",\n    \"active\": " +
                (rng.bounded(2) ? "true" : "false") + ",\n    \"balance\": " + QByteArray::number(rng.bounded(100000)) +
                "." + QByteArray::number(rng.bounded(9) + 1) + ",\n    \"tags\": [\n      \"retail\",\n      \"tier-" +
                QByteArray::number(rng.bounded(4)) + "\"\n    ],\n    \"note\": \"says \\\"hello\\\" twice\",\n"
                "    \"manager\": null\n  }";
    }
    return json + "\n]\n";
}

// A report of six pages with five screenshots and three photos in its media.
QByteArray imageDocx(const QString& folder) {
    std::vector<test::ZipFixtureEntry> entries{
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/"
                                "2006/content-types\"/>"},
        {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
    };
    QByteArray document = "<?xml version=\"1.0\"?><w:document><w:body>";
    // The paragraphs are all the same and deflate to very little, so nearly all of the finished
    // file is the pictures added below.
    for (int i = 0; i < 400; ++i) document += "<w:p><w:r><w:t>The quarterly report shows steady growth.</w:t></w:r></w:p>";
    entries.push_back({"word/document.xml", document + "</w:body></w:document>"});
    for (int i = 0; i < 5; ++i) {
        QImage shot(1920, 1080, QImage::Format_RGB32);
        shot.fill(QColor(236, 238, 242));
        QPainter p(&shot);
        p.fillRect(0, 0, 1920, 40, QColor(40, 44, 52));
        p.fillRect(0, 40, 300, 1040, QColor(246, 246, 248));
        // Six cards in three columns and two rows. Card 4 has column 4 % 3 = 1 and row 4 / 3 = 1,
        // so it starts at x = 340 + 520 = 860 and y = 80 + 480 = 560.
        for (int c = 0; c < 6; ++c) {
            p.fillRect(QRect(340 + (c % 3) * 520, 80 + (c / 3) * 480, 480, 440), Qt::white);
            QLinearGradient g(0, 0, 480, 200);
            // The hue depends on both the picture and the card, so the five screenshots differ
            // from each other. The largest is 4 * 50 + 5 * 20 = 300, still inside the hue circle.
            g.setColorAt(0, QColor::fromHsv((i * 50 + c * 20) % 360, 160, 240));
            g.setColorAt(1, QColor(40, 90, 150));
            p.fillRect(QRect(360 + (c % 3) * 520, 300 + (c / 3) * 480, 440, 200), g);
        }
        // Painting is ended before the image is saved, so the file holds all that was drawn.
        p.end();
        // All five screenshots pass through this one file name. Each is read back into its entry
        // before the next round overwrites it.
        const QString png = folder + "/shot.png";
        shot.save(png, "PNG");  // as office programs store pasted screenshots
        QFile f(png);
        f.open(QIODevice::ReadOnly);
        entries.push_back({"word/media/image" + QByteArray::number(i + 1) + ".png", f.readAll()});
    }
    for (int i = 0; i < 3; ++i)
        entries.push_back({"word/media/photo" + QByteArray::number(i + 1) + ".jpeg",
                           test::jpegOf(test::scannedPage(3000, 2000, quint32(40 + i)), 92)});
    return test::zipArchive(entries);
}

}  // namespace

// Sets up the folders, checks the tools, runs races 1 to 6 on all cores, then repeats some of them
// on one core and ends with the hostile shapes. The pinned part has to stay last, because nothing
// here lifts the pin again and a race placed after it would be timed on one core.
int main(int argc, char** argv) {
    // Removed with all it holds when main returns. Inputs and results are gone then too, unless
    // the second argument names another folder for them.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    bench::useHome(home.path());
    QGuiApplication app(argc, argv);
    // Linux's link to the running program. Resolving it lets the module folder and the path to
    // svgo be found from any working directory. Two parent steps strip the program's name and its
    // folder: build/release-bench/bench/x gives build/release-bench.
    const fs::path exe = fs::canonical("/proc/self/exe");
    Modules::addFolder(exe.parent_path().parent_path());
    // std::atoi gives 0 for text that isn't a number, and std::max raises that to one run. Without
    // an argument there are three.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : home.path() + "/files";
    QDir().mkpath(dir);
    // The lambda holds `home` by reference. That works because `home` lives until main returns; it
    // must not move into a narrower scope.
    Capture::installEnginePlaces({Folders::largeScratch, [&home] { return fs::path(home.path().toStdString()); }});
    // build/release-bench/bench/bench_… → the source tree's bench/svgo
    const QString svgo = qs(exe.parent_path().parent_path().parent_path().parent_path() / "bench/svgo/node_modules/.bin/svgo");
    // All of these are looked for before the first race, even when the third argument picks a
    // single one, so a long run doesn't stop halfway for a missing tool.
    for (const QString& tool : {QStringLiteral("gs"), QStringLiteral("qpdf"), QStringLiteral("gifsicle"),
                                QStringLiteral("jq"), QStringLiteral("7zz"), QStringLiteral("ffmpeg"),
                                QStringLiteral("pdftotext"), QStringLiteral("rsvg-convert"), svgo})
        if (QStandardPaths::findExecutable(tool).isEmpty() && !QFileInfo(tool).isExecutable()) {
            std::fprintf(stderr, "%s is not installed (scripts/bench installs it)\n", qPrintable(tool));
            return 1;
        }
    // A third argument picks one race: pdf, text, gif, svg, json, docx or shapes.
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    // An empty choice accepts each race. A name that matches none skips them all, and then only
    // the heading below is printed.
    const auto wanted = [&only](const char* race) { return only.isEmpty() || only == QLatin1String(race); };
    std::printf("document compression against the standard tools, median of %d runs\n", runs);
    // The races with a time goal, timed again on one core at the end.
    struct Again {
        const char* name;
        // Each call repeats a whole side of a race, with all its runs, and overwrites that side's
        // output file.
        std::function<double()> ours, theirs;
    };
    // Filled by the pdf, gif and json races. It stays empty when none of them was picked, and then
    // the repeat on one core is skipped.
    std::vector<Again> oneCore;

    // 1. A scanned PDF.
    if (wanted("pdf")) {
        const QString source = dir + "/scan.pdf", mine = dir + "/scan-ours.pdf", theirs = dir + "/scan-gs.pdf";
        write(source, scannedPdf(2));
        // Captured by copy, because the closure is called again from `oneCore` after this block
        // and its paths are gone. The inner lambda may use references, since it ends within the
        // same call.
        const auto mineRun = [=] {
            return ours(runs, mine, [&] { return Capture::compressPDF(source.toStdString(), CompressionLevel::balanced, {}); });
        };
        const auto theirRun = [=] {
            return bench::timed(runs, [&] {
                return run("gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                                  "-o", theirs, source}).exitCode == 0;
            });
        };
        // The two sides run one after the other and never compete for the machine. The sizes
        // printed below need both to have run, as they are read from the output files.
        const double t = mineRun(), g = theirRun();
        oneCore.push_back({"scan.pdf / gs", mineRun, theirRun});
        std::printf("scanned PDF, 2 pages at 300 dpi (%lld B), balanced against gs /ebook (%.0f %% of the source); "
                    "goals: size <= 1.0, time <= 1.0\n", sizeOf(source), 100.0 * double(sizeOf(theirs)) / double(sizeOf(source)));
        line("scan.pdf", sizeOf(mine), t, "gs", sizeOf(theirs), g);
    }

    // 2. A text PDF.
    if (wanted("text")) {
        const QString source = dir + "/text.pdf", mine = dir + "/text-ours.pdf", theirs = dir + "/text-qpdf.pdf";
        write(source, textPdf(30));
        const double t = ours(runs, mine, [&] {
            return Capture::compressPDF(source.toStdString(), CompressionLevel::light, {});
        });
        const double q = bench::timed(runs, [&] {
            return run("qpdf", {"--object-streams=generate", "--recompress-flate", "--compression-level=9", source,
                                theirs}).exitCode == 0;
        });
        // The "-" makes pdftotext write to standard output, where run() collects it. The two texts
        // are compared byte for byte, so a change in spacing counts as well.
        const bool same = run("pdftotext", {mine, "-"}).out == run("pdftotext", {source, "-"}).out;
        std::printf("text PDF, 30 pages (%lld B), light against qpdf; goals: size <= 1.0, same text\n", sizeOf(source));
        line("text.pdf", sizeOf(mine), t, "qpdf", sizeOf(theirs), q);
        std::printf("  text as the source's: %s\n", same ? "yes" : "NO");
    }

    // 3. An animated GIF, as ffmpeg makes one from a screen recording.
    if (wanted("gif")) {
        const QString source = dir + "/anim.gif";
        // 20 frames a second for 3 seconds make the 60 frames. The stream is split in two: one
        // copy yields the palette, and the other is mapped onto it.
        run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=960x540:rate=20:duration=3", "-vf",
                       "split[a][b];[a]palettegen[p];[b][p]paletteuse", source});
        std::printf("animated GIF, 60 frames of 960x540 (%lld B); goals: size <= 1.0, time <= 1.0\n", sizeOf(source));
        // Pairs each level with the gifsicle options it is measured against. Fitting 960x540 into
        // 800x800 keeps the proportions, so gifsicle's balanced result is 800x450.
        const struct {
            CompressionLevel level;
            const char* name;
            QStringList gifsicle;
        } races[] = {{CompressionLevel::light, "light / gifsicle -O3", {"-O3"}},
                     {CompressionLevel::balanced, "balanced / -O3 --resize-fit", {"-O3", "--resize-fit", "800x800"}}};
        for (const auto& race : races) {
            const QString mine = dir + "/anim-ours-" + title(race.level) + ".gif";
            const QString theirs = dir + "/anim-gifsicle-" + title(race.level) + ".gif";
            const CompressionLevel level = race.level;
            const QStringList options = race.gifsicle + QStringList{source, "-o", theirs};
            const auto mineRun = [=] {
                return ours(runs, mine, [&] { return Capture::compressAnimation(source.toStdString(), level, {}); });
            };
            const auto theirRun = [=] { return bench::timed(runs, [&] { return run("gifsicle", options).exitCode == 0; }); };
            const double t = mineRun(), g = theirRun();
            oneCore.push_back({race.name, mineRun, theirRun});
            line(race.name, sizeOf(mine), t, "gifsicle", sizeOf(theirs), g);
        }
    }

    // 4. SVGs from an editor.
    if (wanted("svg")) {
        // Totals over the three drawings. The times are sums of medians, so the ratio printed at
        // the end is governed mostly by the drawings that take longest.
        qint64 mineBytes = 0, theirBytes = 0, sourceBytes = 0;
        double mineTime = 0, theirTime = 0;
        int mineSame = 0, theirSame = 0;
        const int counts[] = {12, 200, 2000};
        for (const int shapes : counts) {
            const QString name = QStringLiteral("drawing-%1").arg(shapes);
            const QString source = dir + "/" + name + ".svg", mine = dir + "/" + name + "-ours.svg",
                          theirs = dir + "/" + name + "-svgo.svg";
            // The number of shapes is the seed too, so each drawing has its own content and is the
            // same on each run.
            write(source, editorSvg(shapes, quint32(shapes)));
            mineTime += ours(runs, mine, [&] { return Capture::compressSVG(source.toStdString()); });
            theirTime += bench::timed(runs, [&] { return run(svgo, {"-q", "-i", source, "-o", theirs}).exitCode == 0; });
            const auto render = [&](const QString& svg) {
                return run("rsvg-convert", {svg}).out;  // PNG on standard output
            };
            const QByteArray original = render(source);
            // A comparison adds 1 or 0, which makes these counters. The same renderer encodes each
            // PNG, so equal bytes mean the same picture at the same size.
            mineSame += render(mine) == original;
            theirSame += render(theirs) == original;
            sourceBytes += sizeOf(source);
            mineBytes += sizeOf(mine);
            theirBytes += sizeOf(theirs);
        }
        std::printf("three editors' SVGs (%lld B), against svgo 3.3.2; goal: time <= 0.2\n", sourceBytes);
        line("12, 200 and 2000 shapes", mineBytes, mineTime, "svgo", theirBytes, theirTime);
        std::printf("  render as the source's (rsvg-convert, pixel for pixel): ours %d of 3, svgo %d of 3\n", mineSame,
                    theirSame);
    }

    // 5. A large JSON file.
    if (wanted("json")) {
        const QString source = dir + "/data.json", mine = dir + "/data-ours.json", theirs = dir + "/data-jq.json";
        // 20 << 20 is 20,971,520 bytes.
        write(source, bigJson(20 << 20));
        const auto mineRun = [=] { return ours(runs, mine, [&] { return Capture::compressText(source.toStdString()); }); };
        const auto theirRun = [=] {
            return bench::timed(runs, [&] {
                QProcess p;
                // jq writes its result to standard output. Sending that to a file spares this
                // process from holding some 20 MB, as run() would, and leaves a file whose size
                // can be read.
                p.setStandardOutputFile(theirs);
                p.start("jq", {"-c", ".", source});
                return p.waitForFinished(600000) && p.exitCode() == 0;
            });
        };
        const double t = mineRun(), j = theirRun();
        oneCore.push_back({"data.json / jq -c", mineRun, theirRun});
        std::printf("JSON of %lld B against jq -c; goals: size <= 1.0, time <= 0.5\n", sizeOf(source));
        line("data.json", sizeOf(mine), t, "jq", sizeOf(theirs), j);
    }

    // 6. An image-heavy DOCX.
    if (wanted("docx")) {
        const QString source = dir + "/report.docx", mine = dir + "/report-ours.docx", theirs = dir + "/report-7zz.docx";
        write(source, imageDocx(dir));
        const double t = ours(runs, mine, [&] {
            return Capture::compressArchive(source.toStdString(), CompressionLevel::balanced, {});
        });
        const QString unpacked = dir + "/report-unpacked";
        // In a kept folder, parts from an earlier benchmark could still be here and would end up
        // in the peer's archive. Unpacking comes before the timed part, so only the repacking is
        // measured.
        QDir(unpacked).removeRecursively();
        run("unzip", {"-qq", source, "-d", unpacked});
        const double z = bench::timed(runs, [&] {
            // The command "a" adds to an archive that already exists, so each run has to start
            // without one to do the full work.
            QFile::remove(theirs);
            return run("7zz", {"a", "-tzip", "-mx=9", theirs, "."}, unpacked).exitCode == 0;
        });
        std::printf("DOCX with 5 screenshots and 3 photos (%lld B), balanced against 7zz -tzip -mx=9; goal: size <= 0.6\n",
                    sizeOf(source));
        line("report.docx", sizeOf(mine), t, "7zz", sizeOf(theirs), z);
    }

    // Ours make the PDF rewrite beside the rebuild; on one core only the
    // work itself counts.
    if (!oneCore.empty() && bench::pinToOneCore() >= 0) {
        // Child processes inherit the set of allowed cores, so the tools started from here on
        // share the one core with the benchmark.
        std::printf("the same races with the benchmark and the tools on one core\n");
        for (const Again& race : oneCore) {
            const double a = race.ours(), b = race.theirs();
            std::printf("  %-28s ours %9.1f ms   theirs %9.1f ms   time %.3f\n", race.name, a, b, a / b);
        }
    }

    // 7. Hostile shapes, 16 MB each, on one core.
    if (wanted("shapes") && bench::pinToOneCore() >= 0) {
        constexpr qsizetype size = qsizetype(16) << 20;
        // Repeats `piece` as often as it fits whole between lead and tail, so the text never
        // exceeds `size`. `piece` must not be empty, as its length is the divisor. For the zeros:
        // (16,777,216 - 1 - 2) / 3 = 5,592,404 pieces, and 16,777,215 bytes in all.
        const auto fill = [](const QByteArray& lead, const QByteArray& piece, const QByteArray& tail = {}) {
            return lead + piece.repeated((size - lead.size() - tail.size()) / piece.size()) + tail;
        };
        // The extension chooses the compressor and the peer below, and names the file on disk. All
        // texts are built before the loop and stay in memory through it, about 16 MB for each
        // entry.
        const struct {
            const char* name;
            const char* extension;
            QByteArray text;
        } shapes[] = {
            {"an editor's drawing", "svg", editorSvg(56'000, 3)},
            {"line breaks after a '>'", "svg", fill("<svg>\n>", "\n", "x</svg>")},
            {"metadata never closed", "svg", fill({}, "<metadata>")},
            {"comments never closed", "svg", fill({}, "<!--")},
            {"editor tags without an end", "svg", fill({}, "<inkscape:a ", ">")},
            {"editor elements never closed", "svg", fill({}, "<sodipodi:a>\n")},
            {"groups closed by strangers", "svg",
             QByteArray("<g>").repeated(size / 6) + QByteArray("</x>\n").repeated(size / 10)},
            {"text in text", "svg", fill({}, "<text>\n")},
            {"an API dump", "json", bigJson(size)},
            {"zeros", "json", fill("[", "0, ", "0]")},
            {"one long string of escapes", "json", fill("[\"", "\\\"\\u00e9", "\"]")},
            {"nesting", "json", fill({}, "[ ") + "1"},
            {"line feeds", "txt", fill({}, "\n")},
            {"trailing blanks", "txt", fill({}, "a \t \r\n")},
            {"one line of spaces", "txt", fill("a", " ")},
            {"blank lines", "md", fill("# a\n", "\n")},
            {"blank lines before code", "md", fill("# a\n", "   \n", "    code\n")},
            {"headings", "md", fill({}, "#    a    # # #   \n")},
            {"emphasis", "md", fill({}, QByteArray("*a **b ").repeated(8000) + "\n")},
            {"brackets", "md", fill({}, QByteArray("[a](").repeated(8000) + "\n")},
            {"quotes", "md", fill({}, QByteArray("> ").repeated(30'000) + "a\n")},
            {"lists", "md", fill({}, "- a\n  - b\n    - c\n")},
            {"a table", "md", fill("a|b|c\n-|-|-\n", "1|2|3\n")},
            {"wide table rows", "md", fill("|a|\n|-|\n", QByteArray("|x").repeated(1000) + "|\n")},
        };
        std::printf("the minifiers on 16 MB inputs of hostile shapes, on one core, against svgo and jq "
                    "(a minute each); goal: ours under 2 s each\n");
        // Kept apart because only the first is held to the 2 s goal. For Markdown it takes the
        // minifier's own pass, and the second takes the whole road.
        double slowest = 0, slowestChecked = 0;
        for (const auto& shape : shapes) {
            const QString source = dir + "/shape." + shape.extension, theirs = dir + "/shape-theirs." + shape.extension;
            write(source, shape.text);
            const bool svg = QLatin1String(shape.extension) == QLatin1String("svg");
            std::optional<Capture::CompressionResult> r;
            // A single run, not a median. It covers all that the call does on this thread, reading
            // the source included.
            const Spent whole = spent([&] {
                r = svg ? Capture::compressSVG(source.toStdString()) : Capture::compressText(source.toStdString());
            });
            // The result as a share of the source: 4 MB left of 16 MB prints "25.0 %". An empty
            // result prints as "nothing", and the loop goes on.
            const QString answer =
                r ? QStringLiteral("%1 %").arg(100.0 * double(r->after) / double(r->before), 0, 'f', 1) : "nothing";
            if (r) Capture::discard(r->url);
            // Pads the two columns so the numbers line up; a longer name would be kept whole and
            // push them aside. Inside this loop the variable hides the function line().
            QByteArray line = QByteArray(shape.extension).leftJustified(5) + QByteArray(shape.name).leftJustified(31);
            if (QLatin1String(shape.extension) == QLatin1String("md")) {
                // The minifier's own pass, then the whole road with the parser's checks.
                const QString text = QString::fromUtf8(shape.text);
                // The text was decoded before the clock starts, so this time holds neither file
                // access nor UTF-8 decoding. The result is dropped, as only the time is wanted.
                const Spent pass = spent([&] { (void)Capture::minifyMarkdown(text, false); });
                slowest = std::max(slowest, pass.cpu);
                slowestChecked = std::max(slowestChecked, whole.cpu);
                std::printf("  %s minifier %7.1f ms cpu; with the parser's checks %8.1f ms cpu (%.1f wall), %s\n",
                            line.constData(), pass.cpu, whole.cpu, whole.wall, qPrintable(answer));
            } else {
                slowest = std::max(slowest, whole.cpu);
                std::printf("  %s ours %7.1f ms cpu (%7.1f wall), %-8s", line.constData(), whole.cpu, whole.wall,
                            qPrintable(answer));
                // Plain text has no peer and gets 0, which prints nothing. svgo writes its own
                // output file, while jq's standard output is redirected to one.
                const double peer = svg ? timedTool(svgo, {"-q", "-i", source, "-o", theirs}, 60000)
                                  : QLatin1String(shape.extension) == QLatin1String("json")
                                      ? timedTool("jq", {"-c", ".", source}, 60000, theirs)
                                      : 0;
                // The marks 0, -1 and -2 are stored as such and never calculated, so comparing
                // doubles exactly works here. The temporary string behind qPrintable lives until
                // the whole printf call is done.
                if (peer != 0)
                    std::printf(" %s %s", svg ? "svgo " : "jq -c",
                                peer == -2   ? "over 60 s"
                                : peer == -1 ? "failed"
                                             : qPrintable(QString::number(peer, 'f', 1) + " ms wall"));
                std::printf("\n");
            }
            // The next shape with this extension uses the same two names. Removing them keeps an
            // old result from being taken for a new one, and keeps these large files out of a kept
            // folder.
            QFile::remove(source);
            QFile::remove(theirs);
        }
        std::printf("  slowest of the minifiers: %.1f ms cpu (goal: under 2000); slowest Markdown with the parser's "
                    "checks: %.1f ms cpu\n", slowest, slowestChecked);
    }
    // Goals are printed and not enforced: a missed one still ends with 0. main returns 1 just for
    // a temporary folder that couldn't be made or a tool that isn't installed.
    return 0;
}
