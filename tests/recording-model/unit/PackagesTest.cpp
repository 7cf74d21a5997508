// Recording packages on disk: new package folders, opening and checking, the
// project's recovery, the one writer, the path check, the legacy migration,
// and hostile files in all of them.
#include "RecordingFixtures.h"
#include "recording-model/core/PackageFiles.h"
#include "shell/core/CaptureLibrary.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <fcntl.h>
#include <functional>
#include <istream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns a load result into text, so that the tables can hold success and each exact error message
// in one column.
std::string outcome(const std::expected<RecordingSession, RecordingError>& loaded) {
    return loaded ? "opens" : loaded.error().description().toStdString();
}

// `text` with the first `from` made `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Text without `from` comes back unchanged. A row that relies on the replacement then loads an
    // undamaged file and misses its expected error, so an outdated pattern shows up as a failure.
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string loadOutcome(const fs::path& package) { return outcome(RecordingSession::load(package)); }

// The contents read through an open descriptor, from the start.
std::string contents(int fd) {
    // pread takes its own offset and leaves the descriptor's position alone, so the check works
    // wherever earlier reads stopped. The 64 bytes are ample for the short fixture texts, and a
    // failed read gives an empty string.
    std::string text(64, '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? std::size_t(got) : 0);
    return text;
}

// The sample session with a camera listed in its record. Whether a track is listed decides if
// loading looks at its file at all.
RecordingSession withCamera() {
    RecordingSession session = sampleSession();
    session.cameraFileName = QStringLiteral("camera.mov");
    return session;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. `home` must stay
// declared before `library`, whose path is initialised from it.
class Packages : public ::testing::Test {
protected:
    TempHome home;
    const fs::path library = home / "Pictures/pelmar";
};

// The clock reads 9.4 s for the first two folders, 9.7 s for the third and 10.7 s for the last.
// Names carry whole seconds, so the first three collide on second 9 and become the plain name,
// "-2" and "-3", while the last starts afresh at second 10.
TEST_F(Packages, NewFoldersOfOneSecondCountOnFromTwo) {
    FakeClock clock(utc(2025, 3, 1, 14, 5, 9) + 400ms);
    Clock::install(&clock);
    const auto first = RecordingSession::makeFolder(library);
    const auto second = RecordingSession::makeFolder(library, clock.now());
    clock.advance(300ms);
    const auto third = RecordingSession::makeFolder(library);
    clock.advance(1s);
    const auto next = RecordingSession::makeFolder(library);
    // Uninstalled before the first ASSERT, which returns from the test when it fails and would
    // leave the address of a destroyed local installed.
    Clock::install(nullptr);

    const QString base = QStringLiteral("Recording ") + Capture::stamp(utc(2025, 3, 1, 14, 5, 9));
    // Pins the form of the stamp separately, because the other expectations use Capture::stamp on
    // both sides and would follow any change in it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Recording \\d{4}-\\d\\d-\\d\\d \\d{6}$")).match(base).hasMatch());
    ASSERT_TRUE(first && second && third && next);
    EXPECT_EQ(first->name, base);
    EXPECT_EQ(first->url, library / (base.toStdString() + ".pelmarproj"));
    EXPECT_EQ(second->name, base + "-2");
    EXPECT_EQ(third->name, base + "-3");
    EXPECT_EQ(next->name, QStringLiteral("Recording ") + Capture::stamp(utc(2025, 3, 1, 14, 5, 10)));
    EXPECT_TRUE(fs::is_directory(third->url));
    EXPECT_TRUE(entryNames(third->url).empty());

    // A regular file stands where the library folder should be, so nothing can be created beneath
    // it.
    writeFile(home / "file", "x");
    const auto failed = RecordingSession::makeFolder(home / "file", clock.now());
    // error() may only be called on a result that holds one, so this has to stop the test before
    // the next line.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RecordingError::Kind::noFolder);
}

// The folder on disk decides the name: a package renamed by the user opens under its new name,
// whatever its record was made with.
TEST_F(Packages, APackageOpensWithItsOwnNameAndItsTracksOpen) {
    const fs::path package = makePackage(library, "Renamed take", withCamera());
    const auto loaded = RecordingSession::load(package);
    ASSERT_TRUE(loaded) << outcome(loaded);
    EXPECT_EQ(loaded->folderName, QStringLiteral("Renamed take"));
    EXPECT_EQ(loaded->packageURL, package);
    EXPECT_EQ(loaded->folder(), package);
    RecordingSession expected = withCamera();
    // Shows that equality covers the fields filled in on loading. Once name, path and creation
    // time are set to match, the two sessions are equal.
    EXPECT_NE(*loaded, expected);
    expected.folderName = QStringLiteral("Renamed take");
    expected.packageURL = package;
    expected.created = utc(2025, 3, 1, 14, 5, 9);
    EXPECT_EQ(*loaded, expected);
    ASSERT_TRUE(loaded->tracks);
    // Reads through the descriptors that load opened and not through the paths, so this proves
    // that each one belongs to the right track.
    EXPECT_EQ(contents(loaded->tracks->screen()), "screen");
    EXPECT_EQ(contents(loaded->tracks->mic()), "mic");
    EXPECT_EQ(contents(loaded->tracks->camera()), "camera");
    // With close-on-exec set, a program started by this process does not inherit the recording's
    // open files.
    EXPECT_TRUE(::fcntl(loaded->tracks->screen(), F_GETFD) & FD_CLOEXEC);
}

// Each row arranges one state of the disk and gives the exact verdict. In the first,
// replace_extension changes only the path and not the folder, yet the complaint is about the
// extension and not about a missing file: the name is judged before the disk is read.
TEST_F(Packages, OpeningChecksInOrder) {
    const struct {
        const char* what;
        // Run inside the loop after the library has been emptied, not while the table is built,
        // since several rows create the same "Take" package.
        std::function<fs::path()> arrange;
        std::string expected;
    } rows[] = {
        {"extension in other letters", [&] { return makePackage(library, "Take").replace_extension(".PELMARPROJ"); },
         "Take.PELMARPROJ is not a pelmar recording."},
        {"a folder with a final slash", [&] { return makePackage(library, "Take") / ""; }, "opens"},
        {"no folder at all", [&] { return library / "Gone.pelmarproj"; },
         "session.json could not be read: No such file or directory."},
        {"no session record",
         [&] {
             const fs::path p = makePackage(library, "Take");
             fs::remove(p / "session.json");
             return p;
         },
         "session.json could not be read: No such file or directory."},
        {"a session record with a bad date",
         [&] {
             const fs::path p = makePackage(library, "Take");
             // Makes the seconds "09.5Z". The record's dates take whole seconds only, so a
             // fraction counts as damage.
             writeFile(p / "session.json", replaced(readFile(p / "session.json"), "09Z", "09.5Z"));
             return p;
         },
         "session.json is damaged: \"created\" is not a date like 2025-03-01T14:05:09Z."},
        {"no screen video", [&] { return makePackage(library, "Take", sampleSession(), false); },
         "Take.pelmarproj has no screen video, so there is nothing to edit."},
        {"a camera track the record does not list",
         [&] {
             // The sample record lists no camera, so this pipe must be left unopened: opening a
             // FIFO for reading normally waits for a writer and would hang the load.
             const fs::path p = makePackage(library, "Take");
             ::mkfifo((p / "camera.mov").c_str(), 0600);
             return p;
         },
         "opens"},
        {"a package reached through a link",
         [&] {
             // A link to the whole package is followed. Links in place of files within a package
             // are another matter and are refused in HostileFilesAreRefusedCleanly.
             fs::create_directories(home / "elsewhere");
             fs::create_directory_symlink(makePackage(home / "elsewhere", "Real"), library / "Linked.pelmarproj");
             return library / "Linked.pelmarproj";
         },
         "opens"},
    };
    for (const auto& row : rows) {
        // The linked row keeps its real package outside the library, so both places are cleared to
        // give each row the same start.
        fs::remove_all(library);
        fs::remove_all(home / "elsewhere");
        fs::create_directories(library);
        EXPECT_EQ(loadOutcome(row.arrange()), row.expected) << row.what;
    }
}

TEST_F(Packages, TheProjectFallsBackToTheDefaultAndKeepsEveryDamagedCopy) {
    const fs::path package = makePackage(library, "Take");
    const RecordingSession session = RecordingSession::load(package).value();
    // A missing project is normal for a new recording: it gives the default, and loading neither
    // writes a file nor sets one aside.
    EXPECT_EQ(session.loadProject(), EditorProject{});
    EXPECT_EQ(entryNames(package), (std::vector<std::string>{"mic.m4a", "screen.mov", "session.json"}));

    EditorProject edited;
    edited.autoZoomEnabled = false;
    edited.segments = {VideoSegment{.start = 1, .end = 2}};
    ASSERT_TRUE(RecordingStore::write(edited, package / "project.json"));
    EXPECT_EQ(session.loadProject(), edited);

    // Three depths of damage: no JSON at all, JSON with the wrong top level, and a proper object
    // with a value that is not accepted.
    for (const char* damaged : {"", "[]", "{\"camera\": {\"shape\": \"Oval\"}}"}) {
        writeFile(package / "project.json", damaged);
        EXPECT_EQ(session.loadProject(), EditorProject{}) << damaged;
        // The damaged file has been moved away, not copied, so the next save can use the name
        // without destroying what was there.
        EXPECT_FALSE(fs::exists(package / "project.json"));
    }
    // The first copy takes the plain ".damaged" name and later ones count on from 2, so no earlier
    // copy is overwritten. The contents must match byte for byte, even for the empty file.
    EXPECT_EQ(readFile(package / "project.json.damaged"), "");
    EXPECT_EQ(readFile(package / "project.json.damaged-2"), "[]");
    EXPECT_EQ(readFile(package / "project.json.damaged-3"), "{\"camera\": {\"shape\": \"Oval\"}}");
}

TEST_F(Packages, ALargeProjectIsReadPieceByPieceWholeOrNotAtAll) {
    const fs::path package = makePackage(library, "Take");
    const RecordingSession session = RecordingSession::load(package).value();
    EditorProject many;
    // Zooms start 0.01 s apart and last 0.005 s, so they never overlap: number 1 runs from 0.01 to
    // 0.015.
    for (int i = 0; i < 3000; ++i) many.zooms.append(ZoomSegment{.start = i * 0.01, .end = i * 0.01 + 0.005});
    ASSERT_TRUE(RecordingStore::write(many, package / "project.json"));
    // Guards the premise of the test: above 655,360 bytes the text cannot pass as one small read.
    // If the encoding ever became much shorter, the test would stop here instead of passing
    // without proving anything.
    ASSERT_GT(fs::file_size(package / "project.json"), 10u * 64 * 1024);
    EXPECT_EQ(session.loadProject(), many);

    // Damaged only at its very end, long after the first pieces were read.
    std::string text = readFile(package / "project.json");
    // Swaps the last character for a comma and keeps the length. The 3000 zooms before it are
    // still readable, but none may reach the result: it is the default project, and the full text
    // is set aside.
    text.back() = ',';
    writeFile(package / "project.json", text);
    EXPECT_EQ(session.loadProject(), EditorProject{});
    EXPECT_EQ(readFile(package / "project.json.damaged"), text);
}

TEST_F(Packages, AFileThatGrowsPastItsLimitWhileReadIsCutShortAndSaysSo) {
    const fs::path file = home / "grows.json";
    writeFile(file, "{}");
    const package_files::FileHandle dir = package_files::openFolder(home.path()).value();
    // The limit is 1 MiB and the file holds two bytes at this point, so the size check on opening
    // passes. Only the reader's own counting can catch what follows.
    package_files::RegularFileReader reader =
        package_files::RegularFileReader::open(dir.get(), "grows.json", std::int64_t(1) << 20).value();
    // Grows the file to 1.5 MiB (1,572,864 bytes) under the open reader. This works only if the
    // same file is written to; a new file renamed over it would leave the reader with the old two
    // bytes.
    writeFile(file, std::string((std::size_t(3) << 20) / 2, ' '));
    std::istream in(&reader);
    const std::string read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_LE(read.size(), std::size_t(1) << 20);
    // To the istream the cut looks like an ordinary end of input, so a caller has to ask failure()
    // before trusting what it read.
    EXPECT_EQ(reader.failure(), QStringLiteral("it is larger than 1 MiB"));

    // Now the file is too large at the moment of opening, so open itself refuses. The message
    // gives the limit in whole MiB, and 1000 bytes round down to 0.
    EXPECT_EQ(package_files::RegularFileReader::open(dir.get(), "grows.json", 1000).error(),
              QStringLiteral("it is larger than 0 MiB"));
    // The target is over the limit too, but the link is what gets reported: the name is not
    // followed to the file behind it.
    fs::create_symlink("grows.json", home / "link.json");
    EXPECT_EQ(package_files::RegularFileReader::open(dir.get(), "link.json", 1000).error(),
              QStringLiteral("it is a symbolic link"));
}

// isPlainFile resolves both paths before comparing them, so a linked folder or a ".." that comes
// back inside does no harm on either side. The file itself must not be a link, even to a neighbour
// in the same package.
TEST_F(Packages, ThePathCheckTakesOnlyRegularFilesInsideTheResolvedFolder) {
    const fs::path package = makePackage(library, "Take");
    fs::create_directories(package / "sub");
    writeFile(package / "sub/music.m4a", "m");
    writeFile(library / "outside.m4a", "o");
    writeFile(library / "Take.pelmarproject/evil.m4a", "e");  // shares the text prefix
    fs::create_symlink(package / "screen.mov", package / "link.mov");
    fs::create_directory_symlink(package, library / "Alias.pelmarproj");
    // `plain` is the expected answer. "Take.pelmarproject" begins with the same characters as
    // "Take.pelmarproj", so the comparison has to go by path components and not by text.
    const struct {
        fs::path file;
        fs::path folder;
        bool plain;
    } rows[] = {
        {package / "screen.mov", package, true},
        {package / "sub/music.m4a", package, true},
        {package / "sub/../screen.mov", package, true},
        {package / "../outside.m4a", package, false},
        {library / "Take.pelmarproject/evil.m4a", package, false},
        {package / "link.mov", package, false},
        {package / "sub", package, false},
        {package / "missing.m4a", package, false},
        {library / "Alias.pelmarproj/screen.mov", package, true},
        {package / "screen.mov", library / "Alias.pelmarproj", true},
        {package / "screen.mov", package / "", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RecordingSession::isPlainFile(row.file, row.folder), row.plain) << row.file << " in " << row.folder;
}

TEST_F(Packages, TheWriterReplacesWholeFilesAndLeavesNothingBehindOnFailure) {
    const fs::path package = makePackage(library, "Take");
    const fs::path file = package / "project.json";
    ASSERT_TRUE(RecordingStore::write(EditorProject{}, file));
    EditorProject edited;
    edited.cursor.size = 3;
    ASSERT_TRUE(RecordingStore::write(edited, file));
    // Compares the whole file with a fresh encoding, so a tail left over from the previous,
    // differently sized project would be noticed.
    EXPECT_EQ(readFile(file), RecordingStore::encode(edited).value().toStdString());
    // Made like any new file: 0666 less the umask, not a private temporary's 0600.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // A directory already holds the target name and cannot be replaced by a file, so the write
    // fails at its destination.
    fs::create_directory(package / "folder.json");
    const auto intoFolder = RecordingStore::write(edited, package / "folder.json");
    ASSERT_FALSE(intoFolder);
    EXPECT_EQ(intoFolder.error().kind, RecordingError::Kind::unwritable);
    // The writer does not create missing parent folders; the system's reason is passed on in the
    // message.
    EXPECT_EQ(RecordingStore::write(edited, package / "none/project.json").error().description(),
              QStringLiteral("project.json could not be written: No such file or directory."));
    // After two failed writes the only extra entry is the folder made above, so no temporary file
    // has stayed behind.
    EXPECT_EQ(entryNames(package),
              (std::vector<std::string>{"folder.json", "mic.m4a", "project.json", "screen.mov", "session.json"}));
}

// Only real folders move, each into a package named after it. "A.pelmarproj" is already taken, so
// "A" becomes "A-2.pelmarproj", and the existing package must stay empty and not be merged with
// it.
TEST_F(Packages, LegacyRecordingsMoveIntoPackagesOfTheirOwn) {
    const fs::path legacy = library / ".recordings";
    writeFile(legacy / "A/session.json", "a");
    writeFile(legacy / "B/screen.mov", "b");
    writeFile(legacy / "notes.txt", "n");
    fs::create_directories(home / "elsewhere/C");
    fs::create_directory_symlink(home / "elsewhere/C", legacy / "C");
    fs::create_directories(library / "A.pelmarproj");

    // The returned list holds failures only. The file and the link that stay behind are not
    // counted among them.
    EXPECT_TRUE(RecordingSession::migrateLegacy(library).empty());
    EXPECT_EQ(readFile(library / "A-2.pelmarproj/session.json"), "a");
    EXPECT_EQ(readFile(library / "B.pelmarproj/screen.mov"), "b");
    EXPECT_TRUE(entryNames(library / "A.pelmarproj").empty());
    EXPECT_EQ(entryNames(legacy), (std::vector<std::string>{"C", "notes.txt"})) << "files and links stay";
    EXPECT_TRUE(fs::exists(home / "elsewhere/C"));

    fs::remove(legacy / "notes.txt");
    fs::remove(legacy / "C");
    // A leftover .DS_Store does not keep the legacy folder alive, whereas notes.txt and the link
    // did. It is removed once nothing else is in it.
    writeFile(legacy / ".DS_Store", "");
    EXPECT_TRUE(RecordingSession::migrateLegacy(library).empty());
    EXPECT_FALSE(fs::exists(legacy));
    // The legacy folder is gone by now. That is not an error, so the migration can be repeated
    // freely.
    EXPECT_TRUE(RecordingSession::migrateLegacy(library).empty()) << "nothing to move";
}

TEST_F(Packages, ARecordingThatCannotMoveIsListedWithItsErrorWhileTheOthersMove) {
    // 250 characters are a valid name by themselves, so the legacy folder can be created; the 11
    // of ".pelmarproj" make it 261.
    const std::string longName(250, 'L');  // with ".pelmarproj", past 255 bytes
    const fs::path legacy = library / ".recordings";
    writeFile(legacy / longName / "session.json", "l");
    writeFile(legacy / "Monday/session.json", "m");
    writeFile(legacy / "Tuesday/session.json", "t");

    // The long name sorts before the other two, so a migration that went by name and stopped at
    // its first failure would move neither.
    const auto failures = RecordingSession::migrateLegacy(library);
    // Must be an ASSERT, because the next lines index into the vector.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name.toStdString(), longName);
    EXPECT_EQ(failures[0].error.description().toStdString(), longName + " could not be moved: File name too long.");
    EXPECT_EQ(readFile(library / "Monday.pelmarproj/session.json"), "m");
    EXPECT_EQ(readFile(library / "Tuesday.pelmarproj/session.json"), "t");
    // The folder that failed stays whole under its old name, so nothing is lost and a later run
    // finds it again.
    EXPECT_EQ(entryNames(legacy), std::vector<std::string>{longName});
}

// Files no well-behaved program writes, one row each: none may crash, hang,
// read without bound or leave a file half-written.
TEST_F(Packages, HostileFilesAreRefusedCleanly) {
    // Makes a row's function from one that arranges a music file and returns its URL. The project
    // is saved with that URL and loaded back through the session, so the answer covers the whole
    // round trip. `url` is captured by value because the argument is a temporary that is gone
    // before the rows run.
    const auto music = [&](const std::function<std::string(const fs::path& package)>& url) {
        return [&, url](const fs::path& package) {
            EditorProject project;
            project.audio.music = MusicTrack{QUrl(QString::fromStdString(url(package)))};
            (void)RecordingStore::write(project, package / "project.json");
            const RecordingSession session = RecordingSession::load(package).value();
            return std::string(session.loadProject().audio.music ? "music kept" : "no music");
        };
    };
    // Spoils the session record of a good package, then loads it. `spoil` is copied into the
    // closure for the same reason as `url` above.
    const auto session = [&](const std::function<void(const fs::path& file)>& spoil) {
        return [spoil](const fs::path& package) {
            spoil(package / "session.json");
            return loadOutcome(package);
        };
    };
    const auto screen = [&](const std::function<void(const fs::path& file)>& spoil) {
        return [spoil](const fs::path& package) {
            // Clears the name first, since neither a link, a folder nor a pipe can be created
            // where a file exists.
            fs::remove(package / "screen.mov");
            spoil(package / "screen.mov");
            return loadOutcome(package);
        };
    };
    // The brackets balance, so depth is the only thing unusual about the text. A parser that
    // recursed without a limit could run out of stack.
    const std::string brackets = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* what;
        std::function<std::string(const fs::path& package)> run;
        std::string expected;
    } rows[] = {
        {"NaN in a zoom",
         [](const fs::path& package) {
             // Writes over the session record on purpose, so there is an existing file to lose.
             // The number is refused while encoding, and the old contents must survive. Three
             // entries are expected (microphone, screen and session record); a fourth would be a
             // leftover temporary.
             EditorProject project;
             project.zooms = {ZoomSegment{.start = 1, .end = 2, .level = std::nan("")}};
             const std::string before = readFile(package / "session.json");
             const auto written = RecordingStore::write(project, package / "session.json");
             return written.error().description().toStdString() +
                    (readFile(package / "session.json") == before ? " Unchanged." : " Changed.") +
                    (entryNames(package).size() == 3 ? "" : " Left a file.");
         },
         "session.json could not be written: \"zooms\"[0].\"level\" is not a finite number. Unchanged."},
        {"1e400", session([](const fs::path& file) { writeFile(file, replaced(readFile(file), "12.5", "1e400")); }),
         "session.json is damaged: it holds a number too large to read."},
        {"100,000 nested brackets", session([&](const fs::path& file) { writeFile(file, brackets); }),
         "session.json is damaged: the top level is not an object."},
        {"100,000 nested brackets in the cursor", session([&](const fs::path& file) {
             // Puts the nest in as the first cursor entry, so the top level is fine and the error
             // must name "cursor"[0].
             writeFile(file, replaced(readFile(file), "\"cursor\" : [", "\"cursor\" : [" + brackets + ","));
         }),
         "session.json is damaged: \"cursor\"[0] is not an object."},
        {"a 300 MiB sparse session record",
         session([](const fs::path& file) { fs::resize_file(file, std::uintmax_t(300) << 20); }),
         "session.json could not be read: it is larger than 256 MiB."},
        {"a FIFO session record", session([](const fs::path& file) {
             fs::remove(file);
             ::mkfifo(file.c_str(), 0600);
         }),
         "session.json could not be read: it is not a regular file."},
        {"a linked session record", session([](const fs::path& file) {
             // The link leads to a complete, valid record in the same folder and is still refused:
             // what counts is the kind of file, not its contents.
             fs::rename(file, file.parent_path() / "real.json");
             fs::create_symlink("real.json", file);
         }),
         "session.json could not be read: it is a symbolic link."},
        {"a linked screen video", screen([](const fs::path& file) { fs::create_symlink("mic.m4a", file); }),
         "screen.mov is a link, not a file inside the package."},
        {"a dangling screen video", screen([](const fs::path& file) { fs::create_symlink("gone.mov", file); }),
         "Take.pelmarproj has no screen video, so there is nothing to edit."},
        {"a folder as screen video", screen([](const fs::path& file) { fs::create_directory(file); }),
         "screen.mov is a folder, not a file inside the package."},
        {"a FIFO as screen video", screen([](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }),
         "screen.mov is a named pipe, not a file inside the package."},
        {"a linked microphone track",
         [](const fs::path& package) {
             fs::remove(package / "mic.m4a");
             // The link points out of the package. Loading reports the link itself, so the target
             // need not exist on the machine running the test.
             fs::create_symlink("/etc/hostname", package / "mic.m4a");
             return loadOutcome(package);
         },
         "mic.m4a is a link, not a file inside the package."},
        {"a FIFO as camera track",
         [](const fs::path& package) {
             (void)RecordingStore::write(withCamera(), package / "session.json");
             ::mkfifo((package / "camera.mov").c_str(), 0600);
             // The same pipe as in the unlisted camera row of OpeningChecksInOrder, but here the
             // record lists the camera, so it is checked and refused without waiting for a writer.
             return loadOutcome(package);
         },
         "camera.mov is a named pipe, not a file inside the package."},
        {"a listed but missing microphone track",
         [](const fs::path& package) {
             // The record still lists the microphone, and a listed track that is absent stops the
             // package from opening.
             fs::remove(package / "mic.m4a");
             return loadOutcome(package);
         },
         "mic.m4a is missing from the package."},
        {"a FIFO project",
         [](const fs::path& package) {
             ::mkfifo((package / "project.json").c_str(), 0600);
             // A bad project does not stop a recording from opening, unlike a bad session record.
             // Loading it must not block on the pipe, which is moved aside like any damaged file.
             const EditorProject project = RecordingSession::load(package).value().loadProject();
             return std::string(project == EditorProject{} ? "default" : "other") +
                    (fs::exists(package / "project.json.damaged") ? ", set aside" : "");
         },
         "default, set aside"},
        {"a 65 MiB sparse project",
         [](const fs::path& package) {
             writeFile(package / "project.json", "{}");
             // Extends the file with zero bytes that usually take no disk space, so the size can
             // be tested cheaply.
             fs::resize_file(package / "project.json", std::uintmax_t(65) << 20);
             const EditorProject project = RecordingSession::load(package).value().loadProject();
             return std::string(project == EditorProject{} ? "default" : "other") +
                    (fs::exists(package / "project.json.damaged") ? ", set aside" : "");
         },
         "default, set aside"},
        {"music inside the package", music([](const fs::path& p) {
             writeFile(p / "music.m4a", "m");
             return "file://" + (p / "music.m4a").string();
         }),
         "music kept"},
        {"music through \"..\" back inside", music([](const fs::path& p) {
             writeFile(p / "music.m4a", "m");
             // The folder has to exist, because the file system cannot resolve "sub/.." without
             // it.
             fs::create_directory(p / "sub");
             return "file://" + (p / "sub/../music.m4a").string();
         }),
         "music kept"},
        {"music through \"..\" outside", music([](const fs::path& p) {
             // The file really exists in the library, so the refusal is due to its place and not
             // to its absence. The next row reaches the same spot without "..".
             writeFile(p.parent_path() / "music.m4a", "m");
             return "file://" + (p / "../music.m4a").string();
         }),
         "no music"},
        {"music outside", music([](const fs::path& p) {
             writeFile(p.parent_path() / "music.m4a", "m");
             return "file://" + (p.parent_path() / "music.m4a").string();
         }),
         "no music"},
        {"music via a link", music([](const fs::path& p) {
             // Both the link and its target lie inside the package, so being a link is the only
             // ground for refusal.
             writeFile(p / "real.m4a", "m");
             fs::create_symlink("real.m4a", p / "music.m4a");
             return "file://" + (p / "music.m4a").string();
         }),
         "no music"},
        {"music over http:", music([](const fs::path&) { return std::string("http://example.com/music.m4a"); }),
         "no music"},
        {"music on another host", music([](const fs::path& p) {
             // The path is the one accepted above; only the host in the URL differs, and a file
             // URL naming another host does not count as a local file.
             writeFile(p / "music.m4a", "m");
             return "file://host" + (p / "music.m4a").string();
         }),
         "no music"},
    };
    for (const auto& row : rows) {
        // Each row gets a new three-file package in an empty library, so music.m4a left beside the
        // package by one row cannot influence the next.
        fs::remove_all(library);
        EXPECT_EQ(row.run(makePackage(library, "Take")), row.expected) << row.what;
    }
}

}  // namespace
}  // namespace pelmar::test
