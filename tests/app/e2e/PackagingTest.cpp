// The install of the build tree into a staging folder, as a distribution
// would make it, and the DEB of scripts/package: what lands where, that the
// desktop tools accept the entry and the metainfo, that the installed
// program finds its modules in its own prefix, that lintian finds no error
// in the DEB, and that its dependencies bring every file the program opens.
// (scripts/clean-install-check installs it on a fresh Debian system.)
#include "InstallDirs.h"
#include "app/ToolRun.h"
#include "support/TestSupport.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::runTool;
using test::ToolRun;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The built tree that the program under test comes from.
fs::path buildTree() { return fs::path(std::getenv("PELMAR_BINARY")).parent_path(); }

TEST(Packaging, TheInstalledTreeIsCompleteAndItsProgramFindsItsModules) {
    test::TempHome home;
    const fs::path stage = home / "stage";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", text(stage));
    const ToolRun install =
        runTool("cmake", {"--install", text(buildTree()), "--prefix", "/usr"}, env);
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();

    const fs::path usr = stage / "usr";
    const fs::path program = usr / "bin/pelmar";
    const fs::path modules = usr / kInstallLibDir / "pelmar";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE(fs::is_regular_file(modules / "pelmar-app"));  // what the front runs
    EXPECT_TRUE(fs::is_regular_file(modules / "pelmar-media.so"));
    EXPECT_TRUE(fs::is_regular_file(modules / "pelmar-ocr.so"));

    const fs::path desktop = usr / "share/applications/org.pelmar.Pelmar.desktop";
    const ToolRun entry = runTool("desktop-file-validate", {text(desktop)});
    EXPECT_EQ(entry.exitCode, 0) << entry.out.toStdString() << entry.err.toStdString();
    EXPECT_TRUE(QString::fromStdString(test::readFile(desktop)).contains("\nExec=pelmar\n"));
    const ToolRun meta = runTool(
        "appstreamcli", {"validate", "--no-net", text(usr / "share/metainfo/org.pelmar.Pelmar.metainfo.xml")});
    EXPECT_EQ(meta.exitCode, 0) << meta.out.toStdString() << meta.err.toStdString();

    const fs::path hicolor = usr / "share/icons/hicolor";
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const fs::path icon = hicolor / (std::to_string(size) + "x" + std::to_string(size)) / "apps/org.pelmar.Pelmar.png";
        EXPECT_EQ(QImage(text(icon)).size(), QSize(size, size)) << icon;
    }
    EXPECT_TRUE(QString::fromStdString(test::readFile(hicolor / "scalable/apps/org.pelmar.Pelmar.svg")).contains("<svg"));

    // The installed program (the front running the application from its
    // prefix) runs its self-test and, with its media module found under its
    // own prefix, the media test on a short movie.
    const ToolRun selfTest = runTool(text(program), {"--selftest"});
    EXPECT_EQ(selfTest.exitCode, 0) << selfTest.err.toStdString();
    EXPECT_TRUE(selfTest.out.startsWith("selftest ok\n")) << selfTest.out.toStdString();
    EXPECT_TRUE(selfTest.out.endsWith("backdrop ok\n")) << selfTest.out.toStdString();

    // Lossless, so that every compression level has something to gain.
    const fs::path movie = home / "movie.mp4";
    const ToolRun ffmpeg = runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=15",
                                              "-pix_fmt", "yuv420p", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast",
                                              text(movie)});
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.toStdString();
    const ToolRun media = runTool(text(program), {"--media-test", text(movie)});
    EXPECT_EQ(media.exitCode, 0) << media.out.toStdString() << media.err.toStdString();
    for (const std::string& name : test::entryNames(modules))
        if (name.ends_with(".so")) fs::remove(modules / name);
    const ToolRun without = runTool(text(program), {"--media-test", text(movie)});
    EXPECT_EQ(without.exitCode, 1) << without.out.toStdString();
}

// The DEB of the build tree, made once by scripts/package for the tests below.
const fs::path& theDeb() {
    static QTemporaryDir folder;
    static const fs::path deb = [] {
        const fs::path out = fs::path(folder.path().toStdString()) / "deb";
        const fs::path script = fs::path(std::getenv("PELMAR_SOURCE_DIR")) / "scripts/package";
        const ToolRun package = runTool(text(script), {"--tree", text(buildTree()), "--output", text(out)});
        EXPECT_EQ(package.exitCode, 0) << package.out.toStdString() << package.err.toStdString();
        std::vector<std::string> debs;
        for (const std::string& name : test::entryNames(out))
            if (name.ends_with(".deb")) debs.push_back(name);
        EXPECT_EQ(debs.size(), 1u);
        return debs.size() == 1 ? out / debs.front() : fs::path();
    }();
    return deb;
}

TEST(Packaging, TheDebDependsOnTheLibrariesOfTheModules) {
    ASSERT_FALSE(theDeb().empty());
    const ToolRun depends = runTool("dpkg-deb", {"-f", text(theDeb()), "Depends"});
    ASSERT_EQ(depends.exitCode, 0) << depends.err.toStdString();
    // The program links neither: they come from the media and text-recognition modules.
    EXPECT_TRUE(depends.out.contains("libavcodec")) << depends.out.toStdString();
    EXPECT_TRUE(depends.out.contains("libtesseract")) << depends.out.toStdString();
    // What it opens or runs without linking it: libtesseract5 does not bring the English data.
    for (const char* package : {"tesseract-ocr-eng", "qt6-image-formats-plugins", "zip", "unzip"})
        EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|, )%1(,|$| )").arg(QLatin1String(package)))
                        .match(depends.out.trimmed())
                        .hasMatch())
            << package << " in " << depends.out.toStdString();
    const ToolRun contents = runTool("dpkg-deb", {"-c", text(theDeb())});
    EXPECT_TRUE(contents.out.contains("./usr/bin/pelmar\n")) << contents.out.toStdString();
    EXPECT_TRUE(contents.out.contains("/pelmar/pelmar-media.so\n"));
    EXPECT_TRUE(contents.out.contains("/pelmar/pelmar-app\n"));
    EXPECT_TRUE(contents.out.contains("./usr/share/doc/pelmar/copyright\n"));
    EXPECT_TRUE(contents.out.contains("./usr/share/doc/pelmar/changelog.gz\n"));
}

// Debian's own checker finds nothing it calls an error.
TEST(Packaging, LintianReportsNoError) {
    ASSERT_FALSE(theDeb().empty());
    const ToolRun lintian = runTool("lintian", {"--tag-display-limit", "0", text(theDeb())});
    QStringList errors;
    for (const QString& line : lintian.out.split('\n'))
        if (line.startsWith("E: ")) errors << line;
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(lintian.exitCode == 0 || errors.isEmpty()) << lintian.err.toStdString();
}

// The installed packages: what each needs, and what a clean Debian system has.
struct Installed {
    std::map<std::string, std::vector<std::vector<std::string>>> depends;  // relations, each with its alternatives
    std::map<std::string, std::set<std::string>> providers;                // name -> the packages providing it
    std::set<std::string> base;                                            // essential or of priority required
};

// "a (>= 1) | b:any, c" as relations of alternatives, versions and architectures dropped.
std::vector<std::vector<std::string>> relations(const QString& field) {
    std::vector<std::vector<std::string>> all;
    for (const QString& relation : field.split(',', Qt::SkipEmptyParts)) {
        std::vector<std::string> alternatives;
        for (QString name : relation.split('|', Qt::SkipEmptyParts)) {
            name = name.section('(', 0, 0).section('[', 0, 0).section(':', 0, 0).trimmed();
            if (!name.isEmpty()) alternatives.push_back(name.toStdString());
        }
        if (!alternatives.empty()) all.push_back(std::move(alternatives));
    }
    return all;
}

Installed installedPackages() {
    Installed installed;
    const ToolRun query = runTool(
        "dpkg-query", {"-W", "-f=${db:Status-Abbrev}\t${Package}\t${Essential}\t${Priority}\t${Pre-Depends}, "
                             "${Depends}\t${Provides}\n"});
    for (const QString& line : query.out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() < 6 || !f[0].startsWith("ii")) continue;
        const std::string name = f[1].toStdString();
        installed.depends[name] = relations(f[4]);
        installed.providers[name].insert(name);
        for (const auto& provided : relations(f[5])) installed.providers[provided.front()].insert(name);
        if (f[2] == "yes" || f[3] == "required") installed.base.insert(name);
    }
    return installed;
}

// Every installed package that `start` needs, directly or not; of a choice
// of alternatives, each one installed counts.
std::set<std::string> closure(const Installed& installed, const std::vector<std::vector<std::string>>& start) {
    std::set<std::string> found;
    std::vector<std::vector<std::string>> todo = start;
    while (!todo.empty()) {
        const std::vector<std::string> alternatives = std::move(todo.back());
        todo.pop_back();
        for (const std::string& name : alternatives) {
            const auto providers = installed.providers.find(name);
            if (providers == installed.providers.end()) continue;
            for (const std::string& package : providers->second) {
                if (!found.insert(package).second) continue;
                const auto needs = installed.depends.find(package);
                if (needs != installed.depends.end()) todo.insert(todo.end(), needs->second.begin(), needs->second.end());
            }
        }
    }
    return found;
}

// The files the traced processes opened or ran, from strace's per-process logs.
std::set<std::string> openedFiles(const fs::path& logs) {
    static const QRegularExpression call(QStringLiteral(R"re(^(?:openat\(AT_FDCWD, |open\(|execve\()"([^"]+)".* = (-?\d+))re"));
    std::set<std::string> files;
    for (const std::string& name : test::entryNames(logs))
        for (const QString& line : QString::fromStdString(test::readFile(logs / name)).split('\n')) {
            const QRegularExpressionMatch m = call.match(line);
            if (m.hasMatch() && m.captured(2) != "-1") files.insert(m.captured(1).toStdString());
        }
    return files;
}

// The same file under the other half of the merged /usr, where there is one.
std::optional<std::string> mergedTwin(const std::string& path) {
    for (const char* top : {"/lib/", "/lib64/", "/bin/", "/sbin/"}) {
        if (path.starts_with(top)) return "/usr" + path;
        if (path.starts_with(std::string("/usr") + top)) return path.substr(4);
    }
    return std::nullopt;
}

// A run of the unpacked program under strace, every process into its own log.
ToolRun traced(const fs::path& logs, const fs::path& program, const QStringList& arguments) {
    return runTool("strace", QStringList{"-f", "-ff", "-qq", "-e", "trace=open,openat,execve", "-o",
                                         text(logs / "trace"), "--", text(program)} +
                                 arguments);
}

// Installed on a clean Debian system, the DEB brings everything its program
// opens at run time: every system file that the unpacked program opens in its
// self-test, in the media test and while it reads the text of a picture on the
// screen belongs to a package its Depends bring in, or to the base system.
TEST(Packaging, EveryFileTheProgramOpensComesWithTheDebsDependencies) {
    ASSERT_FALSE(theDeb().empty());
    test::TempHome home;
    const fs::path root = home / "unpacked";
    ASSERT_EQ(runTool("dpkg-deb", {"-x", text(theDeb()), text(root)}).exitCode, 0);
    const fs::path program = root / "usr/bin/pelmar";
    const fs::path logs = home / "trace";
    fs::create_directories(logs);

    const ToolRun selfTest = traced(logs, program, {"--selftest"});
    EXPECT_EQ(selfTest.exitCode, 0) << selfTest.err.toStdString();
    EXPECT_TRUE(selfTest.out.startsWith("selftest ok\n")) << selfTest.out.toStdString();

    const fs::path movie = home / "movie.mp4";
    ASSERT_EQ(runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=15", "-f",
                                 "lavfi", "-i", "sine=duration=2", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-qp", "0",
                                 "-c:a", "aac", text(movie)})
                  .exitCode,
              0);
    const ToolRun media = traced(logs, program, {"--media-test", text(movie)});
    EXPECT_EQ(media.exitCode, 0) << media.out.toStdString() << media.err.toStdString();

    // Words on the screen, read by the tool server's text recognition.
    QImage words(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
    words.fill(Qt::white);
    {
        QPainter painter(&words);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(72);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(60, 200, words.width() - 120, 200), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Pelmar reads this"));
    }
    QLabel shown;
    shown.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    shown.setPixmap(QPixmap::fromImage(words));
    shown.setGeometry(QGuiApplication::primaryScreen()->geometry());
    shown.show();
    ASSERT_TRUE(test::waitUntil([&] { return shown.windowHandle() && shown.windowHandle()->isExposed(); }, 30s));
    QProcess server;
    server.start("strace", QStringList{"-f", "-ff", "-qq", "-e", "trace=open,openat,execve", "-o", text(logs / "trace"),
                                       "--", text(program), "--mcp"});
    ASSERT_TRUE(server.waitForStarted(30000));
    server.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"packaging","version":"1"}}})"
                 "\n"
                 R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_screen_text","arguments":{}}})"
                 "\n");
    QByteArray replies;
    const bool answered = test::waitUntil(
        [&] {
            replies += server.readAllStandardOutput();
            return replies.contains(R"("id":2)");
        },
        180s);
    server.closeWriteChannel();
    if (!server.waitForFinished(60000)) server.kill();
    ASSERT_TRUE(answered) << replies.toStdString() << server.readAllStandardError().toStdString();
    EXPECT_TRUE(replies.contains("Pelmar reads this")) << replies.toStdString();

    // Whose are the files?
    const std::set<std::string> opened = openedFiles(logs);
    ASSERT_FALSE(opened.empty());
    const std::string own = root.string() + "/";
    QStringList asked;
    for (const std::string& file : opened) {
        if (file.starts_with(own)) continue;  // the package's own files
        const bool system = file.starts_with("/usr/") || file.starts_with("/lib") || file.starts_with("/bin/") ||
                            file.starts_with("/sbin/") || file.starts_with("/etc/");
        if (!system) continue;
        asked << QString::fromStdString(file);
        if (const auto twin = mergedTwin(file)) asked << QString::fromStdString(*twin);
    }
    const ToolRun search = runTool("dpkg-query", QStringList{"-S"} + asked);
    std::map<std::string, std::set<std::string>> owners;  // file as opened -> its packages
    for (const QString& line : search.out.split('\n', Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QStringLiteral(": /"));
        if (colon < 0 || line.startsWith("diversion by")) continue;
        std::string file = line.mid(colon + 2).toStdString();
        if (!opened.contains(file))
            if (const auto twin = mergedTwin(file)) file = *twin;
        for (const QString& package : line.left(colon).split(QStringLiteral(", ")))
            owners[file].insert(package.section(':', 0, 0).toStdString());
    }
    ASSERT_FALSE(owners.empty()) << search.err.toStdString();

    const Installed installed = installedPackages();
    const ToolRun depends = runTool("dpkg-deb", {"-f", text(theDeb()), "Pre-Depends", "Depends"});
    QString fields;
    for (const QString& line : depends.out.split('\n', Qt::SkipEmptyParts)) fields += line.section(':', 1) + ',';
    std::set<std::string> brought = closure(installed, relations(fields));
    std::vector<std::vector<std::string>> base;
    for (const std::string& package : installed.base) base.push_back({package});
    for (const std::string& package : closure(installed, base)) brought.insert(package);
    ASSERT_TRUE(brought.contains("tesseract-ocr-eng")) << fields.toStdString();

    // Looked at, used when there, not needed: Qt reads the metadata of every
    // platform plugin it finds, poppler looks for the CMap folders of CJK
    // documents, the C library for its locale aliases.
    const std::set<std::string> optional{"qt6-qpa-plugins", "libqt6opengl6", "poppler-data", "locales"};
    QStringList strays;
    for (const auto& [file, packages] : owners) {
        const bool covered = std::any_of(packages.begin(), packages.end(), [&](const std::string& p) {
            return brought.contains(p) || optional.contains(p);
        });
        if (!covered)
            strays << QString::fromStdString(file) + " (" +
                          QString::fromStdString(*packages.begin()) + ")";
    }
    EXPECT_TRUE(strays.isEmpty()) << "opened, but not brought by the DEB's dependencies:\n"
                                  << strays.join('\n').toStdString();
    std::printf("%zu system files opened, %zu of them from packages\n", opened.size(), owners.size());
}

}  // namespace
}  // namespace pelmar
