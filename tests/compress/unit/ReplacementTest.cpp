// Scratch files, swaps behind dated backups, restoring and purging.
#include "compress/CompressTestSupport.h"
#include "compress/core/Replacement.h"
#include "compress/core/Scratch.h"

#include <QRegularExpression>
#include <sys/stat.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// Follows a compressed file from its scratch folder to the place of the original and back.
// result() plays the compressor; replaceInPlace() moves the original into a backup folder named
// after the day and puts the result beside where it was; restore() undoes that from the record
// replaceInPlace() returned. The tests check the names chosen, what survives when another file
// takes a place in the middle of a swap, and which old backups and scratch entries a purge
// removes. The test clock decides the day, so it has to be set before a purge.
class ReplacementTest : public CompressTest {
protected:
    // A compressor's output for `original`, in a scratch folder of its own.
    Capture::CompressionResult result(const std::string& base, const std::string& ext, std::string_view bytes = "small") {
        // scratchFile() makes the folder and picks the name; the file itself appears with
        // writeScratch().
        const std::optional<fs::path> out = Capture::scratchFile(base, ext);
        EXPECT_TRUE(out);
        EXPECT_TRUE(Capture::writeScratch(*out, QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
        // The size before, 100, is made up. The tests find it again unchanged in the replacement's
        // record.
        return {*out, 100, std::int64_t(bytes.size())};
    }
    void TearDown() override {
        // The hook outlives a single test and the functions set here refer to a test's local
        // variables, so it is cleared before the next test can trigger it.
        Capture::detail::setBeforeMove({});
        CompressTest::TearDown();
    }
    // The backups' folder for 7 March 2025, valid as long as the test clock stands on that day.
    fs::path day() const { return originals() / "2025-03-07"; }
};

TEST_F(ReplacementTest, ScratchFilesLieInPrivateFoldersOfTheirOwn) {
    const std::optional<fs::path> a = Capture::scratchFile("shot-compressed", "png");
    const std::optional<fs::path> b = Capture::scratchFile("shot-compressed", "png");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->parent_path().parent_path(), scratchFolder());
    // Two results with the same name do not clash, because each name comes with a new folder.
    EXPECT_NE(a->parent_path(), b->parent_path());
    EXPECT_EQ(a->filename(), "shot-compressed.png");
    EXPECT_FALSE(fs::exists(*a)) << "only the name is made";
    // The folder's name has to be a UUID in capital letters; the pattern is case-sensitive and
    // would refuse small ones.
    static const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(uuid.match(QString::fromStdString(a->parent_path().filename().string())).hasMatch());
    EXPECT_EQ(fs::status(home_ / ".cache/pelmar/tmp").permissions(), fs::perms::owner_all);

    ASSERT_TRUE(Capture::writeScratch(*a, "bytes"));
    EXPECT_EQ(fs::status(*a).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(Capture::writeScratch(*a, "again")) << "never replaces";
    // The refused second write must not have emptied or changed the file either.
    EXPECT_EQ(readFile(*a), "bytes");
    EXPECT_EQ(Capture::size(*a), 5);
    EXPECT_EQ(Capture::size(a->parent_path()), 0) << "a folder";
    // A size of 0 therefore does not tell an empty file from a folder or a missing one.
    EXPECT_EQ(Capture::size(home_ / "missing"), 0);

    // A scratch root of ours with a wider mode is closed again and used;
    // one that is not a folder of ours is refused, and says why.
    fs::permissions(home_ / ".cache/pelmar/tmp", fs::perms::group_read | fs::perms::others_all, fs::perm_options::add);
    // Asking for a scratch file is what repairs the mode, so this call has to come before the
    // check of the permissions.
    EXPECT_TRUE(Capture::scratchFile("x", "png"));
    EXPECT_EQ(fs::status(home_ / ".cache/pelmar/tmp").permissions(), fs::perms::owner_all);
    EXPECT_EQ(Capture::scratchProblem(), std::nullopt);
    fs::rename(home_ / ".cache/pelmar/tmp", home_ / "aside");
    // The link leads to the very folder that was accepted a moment ago. It is still refused,
    // because the entry itself has to be a folder.
    fs::create_directory_symlink(home_ / "aside", home_ / ".cache/pelmar/tmp");
    EXPECT_FALSE(Capture::scratchFile("x", "png"));
    EXPECT_EQ(Capture::scratchProblem(), (home_ / ".cache/pelmar/tmp").string() + " is a link, not a folder");
    // This takes away the folders the other checks depend on, so it stands at the end of the test.
    Capture::installEnginePlaces({});
    EXPECT_FALSE(Capture::scratch()) << "no folders installed";
}

TEST_F(ReplacementTest, ScratchCopiesLeaveTheFileAlone) {
    const fs::path shot = put("Pictures/pelmar/pelmar 2025-03-07 141502.png", "picture bytes");
    const std::optional<fs::path> copy = Capture::scratchCopy(shot);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filename(), shot.filename()) << "the name the user knows";
    EXPECT_EQ(copy->parent_path().parent_path(), scratchFolder());
    EXPECT_EQ(readFile(*copy), "picture bytes");
    // A file already in the scratch folder (the editor's copy) is used as it is.
    EXPECT_EQ(Capture::scratchCopy(*copy), copy);
    const fs::path noExtension = put("notes", "text");
    // A name without an extension stays bare here, while its backup in the swap test gets a dot at
    // the end.
    EXPECT_EQ(Capture::scratchCopy(noExtension)->filename(), "notes");
    EXPECT_EQ(Capture::scratchCopy(home_ / "missing.png"), std::nullopt);
}

TEST_F(ReplacementTest, BackupAndResultNames) {
    const fs::path a = home_ / "a", b = home_ / "b";
    // The rows run in order against the same folders, so the numbers depend on the rows before.
    // The last row shows both rules: backup shot-2.png exists since the second row and shot-2.jpg
    // since the row before, and the new number goes behind the whole stem, giving shot-2-2 instead
    // of shot-3.
    const struct {
        fs::path original;
        std::string resultExt;
        std::string backup;
        // The new extension takes the place of .png and .ZIP but is added behind .xyz, which gives
        // photo.jpg, pack.zip and report.xyz.zip.
        std::string placed;
    } cases[] = {
        {a / "shot.png", "png", "shot.png", "shot.png"},
        {b / "shot.png", "png", "shot-2.png", "shot.png"},  // same name, same day
        {a / "shot.png", "png", "shot-3.png", "shot.png"},  // compressed again
        {a / "notes", "zip", "notes.", "notes.zip"},
        {a / "report.xyz", "zip", "report.xyz", "report.xyz.zip"},
        {a / "pack.ZIP", "zip", "pack.ZIP", "pack.zip"},
        {a / "photo.png", "jpg", "photo.png", "photo.jpg"},
        {a / "shot.png", "jpg", "shot-4.png", "shot-2.jpg"},        // shot.jpg is taken
        {a / "shot-2.png", "jpg", "shot-2-2.png", "shot-2-2.jpg"},  // both names are taken
    };
    // Written before the loop so that the swap of shot.png for a JPEG finds its first choice of
    // name in use.
    writeFile(a / "shot.jpg", "taken");
    for (const auto& c : cases) {
        // An earlier row may have left its result under this name, so the original is written
        // anew. Its text names the file, which lets the backup be told from the result.
        writeFile(c.original, "original of " + c.original.filename().string());
        ::chmod(c.original.c_str(), 0640);
        const Capture::CompressionResult r = result(c.original.stem().string() + "-compressed", c.resultExt);
        const std::optional<Capture::Replaced> replaced = Capture::replaceInPlace(c.original, r);
        ASSERT_TRUE(replaced) << c.original;
        EXPECT_EQ(replaced->backup, day() / c.backup);
        EXPECT_EQ(replaced->original, c.original);
        // The name ending in -compressed is gone: the placed file is named after the original, and
        // 5 is the length of "small".
        EXPECT_EQ(replaced->result, (Capture::CompressionResult{c.original.parent_path() / c.placed, 100, 5}));
        EXPECT_EQ(readFile(replaced->backup), "original of " + c.original.filename().string());
        EXPECT_EQ(readFile(replaced->result.url), "small");
        // The scratch file was made with mode 0600, so 0640 can only come from the original.
        EXPECT_EQ(fs::status(replaced->result.url).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << "the result takes the original's permission bits";
        EXPECT_FALSE(fs::exists(r.url.parent_path())) << "the emptied scratch folder goes";
    }
}

TEST_F(ReplacementTest, AFileAppearingAtTheDestinationStaysIntact) {
    const fs::path original = home_ / "shot.png";
    writeFile(original, "original");
    // Something takes the backup name between the check and the move.
    Capture::detail::setBeforeMove([&](const fs::path& to) {
        // The hook runs after a free name was chosen and before the move. The move must then fail
        // instead of overwriting, which leaves the original where it was.
        if (to.parent_path() == day() && !fs::exists(to)) writeFile(to, "intruder");
    });
    Capture::CompressionResult r = result("shot-compressed", "png");
    EXPECT_FALSE(Capture::replaceInPlace(original, r));
    EXPECT_EQ(readFile(original), "original");
    EXPECT_EQ(readFile(day() / "shot.png"), "intruder");
    EXPECT_FALSE(fs::exists(r.url)) << "the result is deleted";

    // Something takes the original's place once the original is backed up:
    // the newcomer stays, the original stays in the backups.
    Capture::detail::setBeforeMove([&](const fs::path& to) {
        // The move into the backups passes untouched; the hook acts on the second move, the one
        // that places the result.
        if (to != home_ / "shot.jpg") return;
        writeFile(to, "newcomer");
        // With the old place taken as well, the original cannot be moved back without overwriting
        // something, so its backup has to remain.
        writeFile(original, "another newcomer");
    });
    r = result("shot-compressed", "jpg");
    EXPECT_FALSE(Capture::replaceInPlace(original, r));
    EXPECT_EQ(readFile(home_ / "shot.jpg"), "newcomer");
    EXPECT_EQ(readFile(original), "another newcomer");
    // The intruder of the first half still holds shot.png in the day folder, hence the number 2.
    EXPECT_EQ(readFile(day() / "shot-2.png"), "original");
    EXPECT_FALSE(fs::exists(r.url));
}

TEST_F(ReplacementTest, RestoreTrashesTheResultAndRefusesATakenPlace) {
    const fs::path original = home_ / "shot.png";
    writeFile(original, "original");
    std::optional<Capture::Replaced> replaced = Capture::replaceInPlace(original, result("shot-compressed", "jpg"));
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(Capture::restore(*replaced));
    EXPECT_EQ(readFile(original), "original");
    EXPECT_FALSE(fs::exists(home_ / "shot.jpg"));
    // The result goes to the desktop's Trash in the test's home folder instead of being deleted,
    // so the user can still get it back.
    EXPECT_EQ(entryNames(home_ / ".local/share/Trash/files"), std::vector<std::string>{"shot.jpg"});

    replaced = Capture::replaceInPlace(original, result("shot-compressed", "jpg"));
    ASSERT_TRUE(replaced);
    // The result was placed as shot.jpg, so the name shot.png is free for a new file of the
    // user's.
    writeFile(original, "the user's new file");
    // A false return does not mean that nothing happened: the result has left its place, though
    // the backup could not go back.
    EXPECT_FALSE(Capture::restore(*replaced));
    EXPECT_EQ(readFile(original), "the user's new file");
    EXPECT_EQ(readFile(replaced->backup), "original") << "the backup stays";
    EXPECT_FALSE(fs::exists(home_ / "shot.jpg")) << "the result is in the Trash";
}

TEST_F(ReplacementTest, PurgeDeletesDayFoldersOlderThanFourteenDays) {
    const fs::path outside = home_ / "outside";
    writeFile(outside / "keep.png", "kept");
    // The last three names are not dates in the form YYYY-MM-DD: a word, a day that February lacks
    // and a month of one digit. They have to survive every purge here.
    for (const char* name : {"2025-03-01", "2025-03-02", "notes", "2025-02-30", "2025-3-01"})
        writeFile(originals() / name / "shot.png", "backup");
    fs::create_directory_symlink(outside, originals() / "2025-01-01");
    // A link inside a real day folder, to show that deleting the folder's contents does not reach
    // through it.
    fs::create_directory_symlink(outside, originals() / "2025-03-01" / "link");

    // Late on 14 March the folder of 1 March is 13 days and 23 hours old by the calendar, counted
    // from the start of its day, so it stays.
    clock_.set(localTime(2025, 3, 14, 23, 0));
    Capture::purgeOldOriginals();
    EXPECT_EQ(entryNames(originals()),
              (std::vector<std::string>{"2025-02-30", "2025-03-01", "2025-03-02", "2025-3-01", "notes"}))
        << "only the link's day is older than 14 days";

    // Now the folder of 1 March is 14 days and 9 hours old and goes; that of 2 March is a day
    // younger and stays.
    clock_.set(localTime(2025, 3, 15, 9, 0));
    Capture::purgeOldOriginals();
    EXPECT_EQ(entryNames(originals()), (std::vector<std::string>{"2025-02-30", "2025-03-02", "2025-3-01", "notes"}));
    EXPECT_EQ(readFile(outside / "keep.png"), "kept") << "links are removed, never followed";
}

TEST_F(ReplacementTest, PurgeDeletesScratchEntriesOlderThanThreeDays) {
    // The files get their times from the system, so the test clock has to show the real time for
    // their ages to make sense.
    clock_.set(Clock::TimePoint(std::chrono::system_clock::now()));
    const std::optional<fs::path> old = Capture::scratchFile("old", "png");
    const std::optional<fs::path> fresh = Capture::scratchFile("fresh", "png");
    ASSERT_TRUE(old && fresh);
    writeFile(scratchFolder() / "shot edited.png", "editor copy");
    fs::create_directory(home_ / ".cache/pelmar/tmp/pelmar-zip-1234");
    fs::create_directory(home_ / ".cache/pelmar/tmp/other");
    // One hour more than three days, just past the limit.
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(73);
    // The times are set after everything has been created, because making an entry in a folder
    // renews the folder's own time.
    for (const fs::path& p : {old->parent_path(), scratchFolder() / "shot edited.png",
                              home_ / ".cache/pelmar/tmp/pelmar-zip-1234", home_ / ".cache/pelmar/tmp/other"})
        fs::last_write_time(p, longAgo);
    Capture::purgeOldScratch();
    // A loose file in the scratch folder ages like the folders beside it.
    EXPECT_EQ(scratchEntries(), std::vector<std::string>{fresh->parent_path().filename().string()});
    // In the root the name counts as well as the age: pelmar-zip-1234 goes, while other is just as
    // old and stays.
    EXPECT_EQ(entryNames(home_ / ".cache/pelmar/tmp"), (std::vector<std::string>{"other", "pelmar-work"}));
}

}  // namespace
}  // namespace pelmar::test
