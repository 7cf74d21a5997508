// Takes left unfinished: finished from their journal and what their tracks
// hold, or removed when nothing plays; only real packages are touched.
#include "recorder/core/TakeJournal.h"
#include "recording-model/core/RecordingStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// A file of whole top-level boxes of the given sizes ("free" boxes), then
// `tail` further bytes.
std::string boxes(std::initializer_list<std::uint32_t> sizes, std::string_view type = "free", std::string tail = {}) {
    std::string out;
    for (std::uint32_t size : sizes) {
        for (int shift : {24, 16, 8, 0}) out += char((size >> shift) & 0xff);
        out += type;
        out += std::string(size - 8, '\0');
    }
    return out + tail;
}

struct JournalRig {
    TempHome home;
    fs::path library = home / "Pictures/pelmar";
    // Readable length by file size, so each fixture file says how much plays.
    std::map<std::int64_t, MediaTime> lengths;

    TakeJournal::LengthReader reader() {
        return [this](int fd) -> std::expected<MediaTime, PlatformError> {
            struct stat st {};
            ::fstat(fd, &st);
            const auto it = lengths.find(st.st_size);
            return it == lengths.end() ? MediaTime{} : it->second;
        };
    }

    fs::path package(const std::string& name, bool mic) {
        const fs::path dir = library / (name + ".pelmarproj");
        fs::create_directories(dir);
        RecordingSession s;
        s.folderName = QStringLiteral("stale name");
        s.duration = 1;
        s.screenSize = {640, 480};
        if (mic) s.micFileName = QStringLiteral("mic.m4a");
        for (double t : {0.5, 1.5, 2.5}) s.cursor.append(CursorSample{t, {0.5, 0.5}, false, false});
        RecordingOptions o;
        o.source = RecordingSource::display(3);
        EXPECT_TRUE(TakeJournal::write(dir, TakeJournal::encode(o, s).value()));
        return dir;
    }
};

TEST(TakeJournal, FinishesACutTakeFromItsJournal) {
    JournalRig rig;
    const fs::path dir = rig.package("Recording 1", true);
    writeFile(dir / "screen.mov", boxes({20, 30}, "free", "cut"));  // 50 whole bytes: plays 2 s
    writeFile(dir / "mic.m4a", boxes({12}));                        // nothing readable
    rig.lengths[50] = std::chrono::seconds(2);
    const auto unfinished = TakeJournal::unfinished(rig.library);
    ASSERT_EQ(unfinished.size(), 1u);
    const auto recovered = TakeJournal::recover(unfinished, rig.library, rig.reader());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].name, QStringLiteral("Recording 1"));
    EXPECT_FALSE(recovered[0].removed);
    const RecordingSession s =
        RecordingStore::decodeSession(QByteArray::fromStdString(readFile(dir / "session.json"))).value();
    EXPECT_EQ(s.folderName, QStringLiteral("Recording 1"));
    EXPECT_DOUBLE_EQ(s.duration, 2);
    ASSERT_EQ(s.cursor.size(), 2);  // the sample past the readable end is dropped
    EXPECT_FALSE(s.micFileName);    // nothing of it plays: left out and removed
    EXPECT_FALSE(fs::exists(dir / "mic.m4a"));
    EXPECT_FALSE(fs::exists(dir / std::string(TakeJournal::fileName)));
    EXPECT_EQ(fs::file_size(dir / "screen.mov"), 50u);  // the cut tail is gone
    EXPECT_TRUE(TakeJournal::unfinished(rig.library).empty());
}

// Cut short while its tracks completed, a take has its whole record staged
// under a hidden temporary name beside the older journal: recovery prefers
// it when it reads whole and is this package's, and leaves no temporary.
TEST(TakeJournal, RecoveryPrefersACompleteStagedSessionAndLeavesNoTemporary) {
    RecordingSession whole;
    whole.folderName = QStringLiteral("Take");
    whole.duration = 2.9;
    whole.screenSize = {640, 480};
    for (double t : {0.5, 1.5, 2.5, 2.8}) whole.cursor.append(CursorSample{t, {0.25, 0.5}, false, false});
    const QByteArray staged = RecordingStore::encode(whole).value();
    RecordingSession elsewhere = whole;
    elsewhere.folderName = QStringLiteral("Another take");
    RecordingSession otherTracks = whole;
    otherTracks.screenFileName = QStringLiteral("../screen.mov");
    const struct {
        const char* name;
        std::map<std::string, QByteArray> temporaries;
        qsizetype samples;  // 3 from the journal, 4 from the staged session
    } kRecoveryCases[] = {
        {"journal only", {}, 3},
        {"journal and a complete staged session", {{".pelmar-Ab12Cd", staged}}, 4},
        {"journal and a torn staged session", {{".pelmar-Ab12Cd", staged.left(staged.size() / 2)}}, 3},
        {"journal and a copy of the journal", {{".pelmar-x9Y8z7", QByteArray()}}, 3},
        {"a staged session of another package", {{".pelmar-Ab12Cd", RecordingStore::encode(elsewhere).value()}}, 3},
        {"a staged session naming other tracks", {{".pelmar-Ab12Cd", RecordingStore::encode(otherTracks).value()}}, 3},
        {"a torn one and a complete one", {{".pelmar-aaaaaa", staged.left(40)}, {".pelmar-bbbbbb", staged}}, 4},
    };
    for (const auto& c : kRecoveryCases) {
        JournalRig rig;
        const fs::path dir = rig.package("Take", false);
        writeFile(dir / "screen.mov", boxes({20, 30}));
        rig.lengths[50] = std::chrono::seconds(3);
        for (const auto& [name, bytes] : c.temporaries)
            writeFile(dir / name, bytes.isEmpty() ? readFile(dir / std::string(TakeJournal::fileName)) : bytes.toStdString());
        writeFile(dir / ".pelmar-notes.txt", "not ours");  // not a temporary of ours: stays
        const auto recovered = TakeJournal::recover(TakeJournal::unfinished(rig.library), rig.library, rig.reader());
        ASSERT_EQ(recovered.size(), 1u) << c.name;
        EXPECT_FALSE(recovered[0].removed) << c.name;
        const RecordingSession s =
            RecordingStore::decodeSession(QByteArray::fromStdString(readFile(dir / "session.json"))).value();
        EXPECT_EQ(s.cursor.size(), c.samples) << c.name;
        EXPECT_EQ(s.folderName, QStringLiteral("Take")) << c.name;
        EXPECT_DOUBLE_EQ(s.duration, 3) << c.name;  // the screen track's, either way
        EXPECT_EQ(entryNames(dir), (std::vector<std::string>{".pelmar-notes.txt", "screen.mov", "session.json"}))
            << c.name;
    }
}

TEST(TakeJournal, TracksAreCutBackToTheirWholeBoxes) {
    TempHome home;
    const fs::path file = home / "track.mov";
    const struct {
        std::string bytes;
        std::int64_t kept;
    } kTrimCases[] = {
        {boxes({20, 40}), 60},                                  // complete: untouched
        {boxes({20, 40}, "free", std::string(5, 'x')), 60},     // a few bytes of a next box
        {boxes({20}) + boxes({16}, "moof") + boxes({30}, "mdat"), 66},
        {boxes({20}) + boxes({16}, "moof") + boxes({30}, "mdat") + boxes({16}, "moof"), 66},  // its media missing
        {boxes({20}) + boxes({16}, "moof") + boxes({30}, "mdat").substr(0, 20), 20},         // its media cut
        {std::string("\0\0\0\x04free", 8), 0},                 // a size no box can have
        // A 64-bit size beyond the signed range, which must not step back to the first box.
        {boxes({20}) + std::string("\0\0\0\x01mdat\xff\xff\xff\xff\xff\xff\xff\xec", 16) + boxes({20}), 20},
        // A fragment whose media never came, then another: back to the first.
        {boxes({20}) + boxes({16}, "moof") + boxes({12}) + boxes({16}, "moof"), 20},
    };
    for (const auto& c : kTrimCases) {
        writeFile(file, c.bytes);
        const int fd = ::open(file.c_str(), O_RDWR);
        EXPECT_EQ(TakeJournal::trimToWholeBoxes(fd).value(), c.kept);
        ::close(fd);
        EXPECT_EQ(std::int64_t(fs::file_size(file)), c.kept);
    }
}

TEST(TakeJournal, RemovesATakeWithNothingToPlay) {
    JournalRig rig;
    const fs::path dir = rig.package("Recording 2", false);
    writeFile(dir / "screen.mov", "head");
    const auto recovered = TakeJournal::recover(TakeJournal::unfinished(rig.library), rig.library, rig.reader());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_TRUE(recovered[0].removed);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(TakeJournal, OnlyRealPackagesInTheLibraryAreTouched) {
    JournalRig rig;
    // A finished package with a journal left over, and a link to an
    // unfinished one elsewhere.
    const fs::path done = rig.package("Done", false);
    writeFile(done / "session.json", "{}");
    const fs::path elsewhere = rig.home / "elsewhere/Take.pelmarproj";
    fs::create_directories(elsewhere);
    writeFile(elsewhere / std::string(TakeJournal::fileName), "{}");
    fs::create_directory_symlink(elsewhere, rig.library / "Linked.pelmarproj");
    EXPECT_TRUE(TakeJournal::unfinished(rig.library).empty());
    EXPECT_FALSE(TakeJournal::removePackage(rig.library / "Linked.pelmarproj", rig.library));
    EXPECT_FALSE(TakeJournal::removePackage(elsewhere, rig.library));
    EXPECT_FALSE(TakeJournal::removePackage(rig.library, rig.home / "Pictures"));  // not a package name
    EXPECT_TRUE(fs::exists(elsewhere / std::string(TakeJournal::fileName)));
    EXPECT_TRUE(TakeJournal::removePackage(done, rig.library));
    EXPECT_FALSE(fs::exists(done));
}

// "session.json" staged while the tracks complete: nothing under its name
// until committed, and a staged file dropped leaves nothing behind.
TEST(TakeJournal, AStagedSessionAppearsOnlyWhenCommitted) {
    TempHome home;
    const fs::path dir = home / "Take.pelmarproj";
    fs::create_directories(dir);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    };
    RecordingSession first;
    first.folderName = QStringLiteral("Take");
    first.duration = 2.5;
    first.screenSize = {640, 480};
    first.cursor.append(CursorSample{1.0, {0.25, 0.75}, true, false});
    auto staged = TakeJournal::StagedSession::write(dir, first);
    ASSERT_TRUE(staged);
    EXPECT_FALSE(fs::exists(dir / "session.json"));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_TRUE(entries()[0].starts_with('.'));
    ASSERT_TRUE(staged->commit());
    staged->flushFolder();
    EXPECT_EQ(entries(), std::vector<std::string>{"session.json"});
    EXPECT_EQ(RecordingStore::decodeSession(QByteArray::fromStdString(readFile(dir / "session.json"))).value(), first);

    RecordingSession second = first;
    second.duration = 9;
    { auto dropped = TakeJournal::StagedSession::write(dir, second); ASSERT_TRUE(dropped); }
    EXPECT_EQ(entries(), std::vector<std::string>{"session.json"});
    EXPECT_EQ(RecordingStore::decodeSession(QByteArray::fromStdString(readFile(dir / "session.json"))).value(), first);

    EXPECT_FALSE(TakeJournal::StagedSession::write(home / "gone.pelmarproj", first));
}

}  // namespace
}  // namespace pelmar::test
