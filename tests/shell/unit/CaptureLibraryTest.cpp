/*
 * Exercises the capture library on a real file system: saving, importing, listing, clearing,
 * migrating from retired folders and tidying up leftovers. The main fixture gives each test its
 * own home and a clock that stands still until it is advanced, so the names built from the time
 * are known beforehand. Some tests call the public functions, others the detail functions beneath
 * them, where a write or move route can be forced and the slower fallback runs even when the
 * faster way would work. Listing follows birth times, which cannot be set by hand, so those tests
 * wait for the kernel's clock between files.
 */
#include "shell/core/CaptureLibrary.h"
#include "shell/core/CaptureLibraryDetail.h"
#include "shell/core/RecentIndex.h"
#include "shell/CaptureScreen.h"
#include "shell/core/PngEncoder.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>

namespace fs = std::filesystem;
using namespace pelmar;
using pelmar::test::entryNames;
using pelmar::test::readFile;
using pelmar::test::writeFile;

namespace {

// Goes through local time, as the screenshot names do, so the expected names hold in whatever time
// zone the tests run.
Clock::TimePoint localTime(int y, int mo, int d, int h, int mi, int s) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    return Clock::TimePoint(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

QImage testImage() {
    QImage image(16, 9, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 90));
    return image;
}

// The result of save is not checked: a format Qt cannot write here comes back as an empty array,
// which the caller has to notice.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

// The birth time of the entry itself, not of a link's target, or nullopt when the path cannot be
// read or the file system keeps no birth times.
std::optional<Clock::TimePoint> birthTime(const fs::path& path) {
    struct statx sx {};
    // statx can succeed and still lack the birth time; the returned mask tells whether the field
    // was filled in.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return Clock::TimePoint(std::chrono::seconds(sx.stx_btime.tv_sec) + std::chrono::nanoseconds(sx.stx_btime.tv_nsec));
}

// File times come from the kernel's coarse clock; once it has passed an entry's
// birth time, the next entry is born strictly later.
void waitPastBirthOf(const fs::path& path) {
    const auto born = birthTime(path);
    // A failed ASSERT leaves only this helper, so the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(born);
    ASSERT_TRUE(pelmar::test::waitUntil([&] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return Clock::TimePoint(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)) > *born;
    }));
}

// The clock starts at 14:15:02 on 7 March 2025, and the names spelled out in the tests rely on
// that. Two saves without an advance in between fall into the same second.
class CaptureLibrary : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock); }
    // The installed pointer refers to the member below, so it is withdrawn before the fixture
    // goes.
    void TearDown() override { Clock::install(nullptr); }

    fs::path library() const { return home / "Pictures/pelmar"; }
    fs::path support() const { return home / ".local/share"; }

    test::TempHome home;
    FakeClock clock{localTime(2025, 3, 7, 14, 15, 2)};
};

// --- folders and names -------------------------------------------------------

TEST(CaptureStamp, FormatsLocalTime) {
    struct Case {
        Clock::TimePoint time;
        const char* expected;
    };
    const Case cases[] = {
        {localTime(2025, 3, 7, 14, 15, 2), "2025-03-07 141502"},
        {localTime(2024, 12, 31, 23, 59, 59), "2024-12-31 235959"},
        {localTime(2026, 1, 2, 0, 5, 9), "2026-01-02 000509"},
        {localTime(2025, 3, 7, 14, 15, 2) + std::chrono::milliseconds(999), "2025-03-07 141502"},
    };
    // The last case shows that fractions are cut off, not rounded: 999 milliseconds past second 02
    // still reads 141502.
    for (const Case& c : cases) EXPECT_EQ(Capture::stamp(c.time), QString::fromLatin1(c.expected));
}

TEST_F(CaptureLibrary, LibraryFolderIsCreatedUnderHomeOnEveryRead) {
    EXPECT_EQ(Capture::libraryFolder(), library());
    EXPECT_TRUE(fs::is_directory(library()));
    // Removing the parent as well makes the next read build the whole path again. An empty list,
    // not an error, is the answer for the new folder.
    fs::remove_all(home / "Pictures");
    EXPECT_TRUE(Capture::recent(20).empty());
    EXPECT_TRUE(fs::is_directory(library()));
}

TEST_F(CaptureLibrary, SupportFolderIsNeverCreated) {
    EXPECT_EQ(Capture::supportFolder(), support() / "pelmar");
    // The line above has just asked for the path, so this shows that asking does not create it.
    EXPECT_FALSE(fs::exists(support() / "pelmar"));
}

// --- saving ------------------------------------------------------------------

TEST_F(CaptureLibrary, SavesWithinOneSecondAreNumberedAndTheNextSecondStartsAgain) {
    std::vector<std::string> saved;
    // The clock stands still, so all three saves want the same name: the first gets it bare, the
    // others get -2 and -3.
    for (int i = 0; i < 3; ++i) {
        auto path = Capture::save(testImage());
        ASSERT_TRUE(path) << i;
        saved.push_back(path->filename().string());
        EXPECT_EQ(path->parent_path(), library());
    }
    clock.advance(std::chrono::seconds(1));
    auto later = Capture::save(testImage());
    ASSERT_TRUE(later);
    saved.push_back(later->filename().string());

    const std::vector<std::string> expected = {
        "pelmar 2025-03-07 141502.png", "pelmar 2025-03-07 141502-2.png", "pelmar 2025-03-07 141502-3.png",
        "pelmar 2025-03-07 141503.png"};
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(entryNames(library()).size(), 4u);  // and no temporary files left behind

    QImage back(QString::fromStdString((library() / expected[0]).string()));
    // Reading the first file back shows that a whole, decodable picture lies under the name, and
    // the colour that its pixels survived.
    EXPECT_EQ(back.size(), QSize(16, 9));
    EXPECT_EQ(back.pixelColor(3, 3), QColor(200, 40, 90));
}

TEST_F(CaptureLibrary, ConcurrentSavesNeverShareAName) {
    // Eight threads saving four times each make 32 files, all within the one second of the fake
    // clock and so below the limit of 99 names.
    constexpr int kThreads = 8, kEach = 4;
    std::vector<std::vector<std::string>> results(kThreads);
    {
        // The jthreads join at the end of this scope, before the results are read. Each thread
        // appends only to its own vector, so no lock is needed.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&results, t] {
                for (int i = 0; i < kEach; ++i)
                    if (auto path = Capture::save(testImage())) results[t].push_back(path->filename().string());
            });
    }
    std::vector<std::string> all;
    for (const auto& r : results) all.insert(all.end(), r.begin(), r.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    // The list is sorted, so a name given out twice would show up as two equal neighbours.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // The folder must hold exactly the reported names, which rules out both lost files and
    // leftover temporaries.
    EXPECT_EQ(entryNames(library()), all);
}

// Every screenshot name of the fixed second but `free` (0: none free).
void takeNames(const fs::path& library, int free) {
    fs::create_directories(library);
    // The first name carries no number and the next one is -2, so n runs over the 99 names a
    // second can have. With free at 57 all but the one ending in -57 are written; with 0 nothing
    // is skipped.
    for (int n = 1; n <= 99; ++n) {
        if (n == free) continue;
        const std::string name =
            "pelmar 2025-03-07 141502" + (n == 1 ? std::string() : '-' + std::to_string(n)) + ".png";
        writeFile(library / name, "taken " + std::to_string(n));
    }
}

struct LimitCase {
    const char* name;
    int freeAttempt;  // 0: every name taken
    std::optional<std::string> expected;
};

// Inherits the fixed clock and the home, and takes its parameter from the pairing of every limit
// case with both write routes.
class SaveNameLimit
    : public CaptureLibrary,
      public ::testing::WithParamInterface<std::tuple<LimitCase, Capture::detail::WriteRoute>> {};

// The PNG is encoded once and written once, and the names are tried after it.
TEST_P(SaveNameLimit, NinetyNineNamesAtMost) {
    const auto& [c, route] = GetParam();
    takeNames(library(), c.freeAttempt);
    const QByteArray png = *encodePng(testImage());
    auto result = Capture::detail::saveEncoded(png, route);
    if (c.expected) {
        ASSERT_TRUE(result) << qPrintable(result.error().message());
        EXPECT_EQ(result->filename().string(), *c.expected);
        EXPECT_EQ(readFile(*result), png.toStdString());
    } else {
        ASSERT_FALSE(result);
        // Running out of names is reported as an encoding failure with no further detail, although
        // the encoding above succeeded. Whoever changes the kind of failure must change this and
        // the sentence below.
        EXPECT_EQ(result.error(), (Capture::CaptureError{Capture::Failure::encode, {}}));
        EXPECT_EQ(result.error().message(), "Could not encode the screenshot as PNG.");
    }
    // Name 42 is taken in all the cases, so its old content shows that trying the names overwrites
    // nothing.
    EXPECT_EQ(readFile(library() / "pelmar 2025-03-07 141502-42.png"), "taken 42");
    // Either 99 names were taken and nothing was added, or 98 were taken and the save filled the
    // gap: 99 both ways.
    EXPECT_EQ(entryNames(library()).size(), 99u) << "no temporary file stays behind";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SaveNameLimit,
    ::testing::Combine(::testing::Values(LimitCase{"allTaken", 0, std::nullopt},
                                         LimitCase{"oneFree", 57, "pelmar 2025-03-07 141502-57.png"},
                                         LimitCase{"lastFree", 99, "pelmar 2025-03-07 141502-99.png"}),
                       ::testing::Values(Capture::detail::WriteRoute::automatic,
                                         Capture::detail::WriteRoute::hiddenSibling)),
    [](const auto& info) {
        // Builds test names such as oneFreeSibling. GoogleTest allows only letters and digits
        // here, and each name must be unique.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Capture::detail::WriteRoute::automatic ? "Unnamed" : "Sibling");
    });

TEST_F(CaptureLibrary, SaveOfAnEmptyImageFails) {
    auto result = Capture::save(QImage());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (Capture::CaptureError{Capture::Failure::encode, {}}));
}

// Write failures name the library folder and what is wrong with it, never the
// encoding, which worked; whatever is in the way is left alone.
TEST_F(CaptureLibrary, SaveFailuresSayWhy) {
    using Capture::detail::WriteRoute;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // The errno value whose strerror text must end the message.
        int error;
        Capture::Failure failure;
        bool asOtherUser = false;  // root writes into read-only folders
        bool sizeLimit = false;    // stands in for a full disk: every write past 16 bytes fails
    };
    const Case cases[] = {
        {"libraryIsAFile", [&] { writeFile(library(), "not a folder"); }, ENOTDIR, Capture::Failure::unwritableLibrary},
        {"symlinkLoop",
         [&] {
             fs::create_directories(home / "Pictures");
             // The link is called pelmar and points to pelmar in the same folder, that is to
             // itself, so following it never ends and the kernel answers ELOOP.
             fs::create_symlink("pelmar", library());
         },
         ELOOP, Capture::Failure::unwritableLibrary},
        {"readOnlyFolder",
         [&] {
             fs::create_directories(library());
             fs::permissions(library(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         },
         EACCES, Capture::Failure::unwritableLibrary, true},
        {"fileTooLarge", [&] { fs::create_directories(library()); }, EFBIG, Capture::Failure::notWritten, false, true},
    };
    const QByteArray png = *encodePng(testImage());
    // The 16-byte limit used below can only stop a file that is longer than that.
    ASSERT_GT(png.size(), 16);
    for (const WriteRoute route : {WriteRoute::automatic, WriteRoute::hiddenSibling}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (route == WriteRoute::automatic ? " unnamed" : " sibling"));
            // Each case starts without a Pictures folder, so nothing arranged for the previous
            // case or route remains.
            fs::remove_all(home / "Pictures");
            c.arrange();
            std::vector<std::string> before;
            // Looks at the entry without following it, so the self-pointing link is seen as a link
            // and neither branch further down tries to read it.
            const auto libraryIs = [&](fs::file_type type) { return fs::symlink_status(library()).type() == type; };
            if (libraryIs(fs::file_type::directory)) before = entryNames(library());

            // An ordinary user is stopped by the permissions alone; only root has to give up its
            // file access first.
            const bool dropRoot = c.asOtherUser && ::geteuid() == 0;
            if (dropRoot) ::setfsuid(65534);  // this thread only, and without root's file capabilities
            struct rlimit saved {};
            auto previous = SIG_DFL;
            if (c.sizeLimit) {
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
                // Going past the limit raises SIGXFSZ, which kills the process by default. With
                // the signal ignored, the write returns EFBIG instead.
                previous = std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limited = saved;
                // Only the soft limit is lowered. The hard one stays, so the old value can be put
                // back without privileges.
                limited.rlim_cur = 16;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            }
            const auto result = Capture::detail::saveEncoded(png, route);
            // The limit and the signal handling hold for the whole process, so they are restored
            // before an expectation can write its own output to a file.
            if (c.sizeLimit) {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
            }
            if (dropRoot) ::setfsuid(0);

            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().failure, c.failure);
            const std::string sentence = c.failure == Capture::Failure::unwritableLibrary
                                             ? "The library folder ~/Pictures/pelmar cannot be written. "
                                             : "Could not save the screenshot into the library folder ~/Pictures/pelmar. ";
            // For the read-only folder this gives "The library folder ~/Pictures/pelmar cannot be
            // written. Permission denied." in the C locale.
            EXPECT_EQ(result.error().message().toStdString(), sentence + std::strerror(c.error) + ".");
            if (libraryIs(fs::file_type::directory)) {
                EXPECT_EQ(entryNames(library()), before) << "nothing left behind";
            } else if (libraryIs(fs::file_type::regular)) {
                EXPECT_EQ(readFile(library()), "not a folder");
            }
            std::error_code ec;
            if (libraryIs(fs::file_type::directory))
                fs::permissions(library(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
}

// --- the no-replace writer ---------------------------------------------------

class WriteNew : public CaptureLibrary, public ::testing::WithParamInterface<Capture::detail::WriteRoute> {};

TEST_P(WriteNew, WritesOnceAndNeverReplaces) {
    using Capture::detail::writeNew;
    const fs::path dir = home / "out";
    fs::create_directories(dir);
    int fills = 0;
    // Makes writers that follow the contract of writeNew: they get an open descriptor and return 0
    // or an errno value. The counter shows how often the content was written.
    const auto fill = [&fills](const char* text) {
        return [text, &fills](int fd) {
            ++fills;
            return ::write(fd, text, std::strlen(text)) < 0 ? errno : 0;
        };
    };
    // Success gives the index of the name that was used, here 0 in a list of one.
    EXPECT_EQ(writeNew(dir, {"a.txt"}, fill("first"), GetParam()), 0u);
    EXPECT_EQ(writeNew(dir, {"a.txt"}, fill("second"), GetParam()), std::unexpected(EEXIST));
    EXPECT_EQ(readFile(dir / "a.txt"), "first");

    // With many names taken the content is still written once, then named.
    std::vector<std::string> names;
    for (int n = 0; n < 50; ++n) names.push_back('n' + std::to_string(n));
    for (int n = 0; n < 49; ++n) writeFile(dir / names[n], "taken");
    fills = 0;
    // n0 to n48 are occupied, so the first free name is n49 at index 49.
    EXPECT_EQ(writeNew(dir, names, fill("last"), GetParam()), 49u);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(readFile(dir / "n49"), "last");
    fills = 0;
    // The writer runs once even when no name is free, because the content is written before the
    // names are tried.
    EXPECT_EQ(writeNew(dir, names, fill("none"), GetParam()), std::unexpected(EEXIST));
    EXPECT_EQ(fills, 1);

    // A failing writer leaves neither the name nor a temporary file.
    EXPECT_EQ(writeNew(dir, {"b.txt"}, [](int) { return ENOSPC; }, GetParam()), std::unexpected(ENOSPC));
    // a.txt and n0 to n49 make 51 entries; anything more would be a leftover.
    EXPECT_EQ(entryNames(dir).size(), 51u);
    EXPECT_FALSE(fs::exists(dir / "b.txt"));

    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
    // The owner can read the result, nobody but the owner may write it, and it is not executable.
    // A temporary file's own mode must not weaken that.
    EXPECT_TRUE(st.st_mode & S_IRUSR);
    EXPECT_FALSE(st.st_mode & (S_IWGRP | S_IWOTH | S_IXUSR));
}

INSTANTIATE_TEST_SUITE_P(Routes, WriteNew,
                         ::testing::Values(Capture::detail::WriteRoute::automatic,
                                           Capture::detail::WriteRoute::hiddenSibling));

// --- leftover temporaries ------------------------------------------------------

TEST_F(CaptureLibrary, StaleTemporariesOfOursGoAtStartUp) {
    // One entry to plant in the library: its kind, its age in seconds and whether the clean-up
    // should take it.
    struct Entry {
        const char* name;
        enum { file, folder, link, locked } kind;
        int ageSeconds;
        bool removed;
    };
    constexpr int kDay = 24 * 3600;
    // Each row that must stay differs from a removable one in a detail: a name one character too
    // short or too long, a character outside the pattern, a missing leading dot, an age too young,
    // a link, or a lock held. The two kinds of leftover have different age limits, and the .part
    // rows lie 60 seconds to either side of a day.
    const Entry entries[] = {
        {".pelmar-Ab12Cd", Entry::file, 120, true},
        {".pelmar-Zz90aa", Entry::folder, 3600, true},  // staging of a move across file systems
        {".pelmar-Fresh1", Entry::file, 30, false},     // a save may still be writing it
        {".pelmar-Link01", Entry::link, 120, false},
        {".pelmar-Ab12C", Entry::file, 120, false},
        {".pelmar-Ab12Cde", Entry::file, 120, false},
        {".pelmar-Ab_2Cd", Entry::file, 120, false},
        {"pelmar-Ab12Cd", Entry::file, 120, false},
        {".thumb-Ab12Cd", Entry::file, 120, false},
        {"pelmar 2025-03-07 141502.png", Entry::file, 120, false},
        // What an export killed midway leaves beside its movie.
        {".Recording 1.mp4.0a1b2c3d.part", Entry::file, kDay + 60, true},
        {".Recording 2.mp4.0a1b2c3d.part", Entry::file, kDay - 60, false},  // may still be written
        {".Recording 3.mp4.deadbeef.part", Entry::locked, 3 * kDay, false},  // an export still runs
        {".Recording 4.mp4.01234567.part", Entry::link, 3 * kDay, false},
        {".Recording 5.mp4.01234567.part", Entry::folder, 3 * kDay, false},
        {".Recording 6.mp4.0A1B2C3D.part", Entry::file, 3 * kDay, false},
        {".Recording 7.mp4.0a1b2c3.part", Entry::file, 3 * kDay, false},
        {"Recording 8.mp4.0a1b2c3d.part", Entry::file, 3 * kDay, false},
        {"..0a1b2c3d.part", Entry::file, 3 * kDay, false},
    };
    // The descriptors stay open until the checks are done, since closing one would release its
    // lock.
    std::vector<int> locks;
    fs::create_directories(library());
    for (const Entry& e : entries) {
        const fs::path path = library() / e.name;
        // The folder is not empty, so removing it takes a recursive delete.
        if (e.kind == Entry::folder) writeFile(path / "copy.png", "partial");
        else if (e.kind == Entry::link) fs::create_symlink("pelmar 2025-03-07 141502.png", path);
        else writeFile(path, "partial");
        if (e.kind == Entry::locked) {
            locks.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            // flock belongs to the open file, not to the process, so this lock also holds against
            // a second open made by the code under test.
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
        // Ages count back from the fake clock, which therefore has to be the clock the clean-up
        // reads. The times are set last because writing a file into a folder renews the folder's
        // own modification time.
        const auto when = clock.now() - std::chrono::seconds(e.ageSeconds);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        // utimensat wants seconds and nanoseconds apart. The first pair is the access time, the
        // second the modification time.
        const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
        // AT_SYMLINK_NOFOLLOW dates the link itself instead of the screenshot it points to.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << e.name;
    }
    EXPECT_EQ(Capture::removeStaleTemporaries(), 3);
    // symlink_status looks at the entry itself, so a link would count as present even if its
    // target were gone.
    for (const Entry& e : entries) EXPECT_EQ(!fs::exists(fs::symlink_status(library() / e.name)), e.removed) << e.name;
    for (const int fd : locks) ::close(fd);
}

// --- importing ---------------------------------------------------------------

TEST_F(CaptureLibrary, ImportFindsIdenticalCopyAndNumbersOthers) {
    const fs::path first = home / "a/notes.pdf";
    const fs::path second = home / "b/notes.pdf";
    const fs::path sameSize = home / "c/notes.pdf";
    writeFile(first, "%PDF-1.4 one");
    writeFile(second, "%PDF-1.4 two, longer");
    // "one" and "uno" make both files 12 bytes long, so comparing sizes is not enough to tell them
    // apart.
    writeFile(sameSize, "%PDF-1.4 uno");

    auto a1 = Capture::archive(first);
    // Importing the same file twice adds nothing: the copy already there is found and its path
    // returned.
    auto a2 = Capture::archive(first);
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(*a1, library() / "notes.pdf");
    EXPECT_EQ(*a2, *a1);

    EXPECT_EQ(Capture::archive(second), library() / "notes-2.pdf");
    // The new source is compared with notes.pdf alone, which differs. That notes-2.pdf holds the
    // same bytes goes unnoticed, so a third file appears.
    EXPECT_EQ(Capture::archive(second), library() / "notes-3.pdf");  // only the first name is compared
    EXPECT_EQ(Capture::archive(sameSize), library() / "notes-4.pdf");  // equal size, other bytes

    EXPECT_EQ(readFile(library() / "notes.pdf"), "%PDF-1.4 one");
    EXPECT_EQ(readFile(library() / "notes-2.pdf"), "%PDF-1.4 two, longer");
    EXPECT_EQ(readFile(library() / "notes-4.pdf"), "%PDF-1.4 uno");
    EXPECT_EQ(readFile(first), "%PDF-1.4 one");  // sources stay
    EXPECT_EQ(readFile(second), "%PDF-1.4 two, longer");
    EXPECT_EQ(entryNames(library()).size(), 4u);

    // A file of the library itself is identical to itself.
    EXPECT_EQ(Capture::archive(library() / "notes-2.pdf"), library() / "notes-2.pdf");
}

TEST_F(CaptureLibrary, ImportNames) {
    struct Case {
        const char* source;
        const char* occupant;  // already in the library with other bytes, or null
        const char* expected;
    };
    // A source without an extension gets .png, whatever its bytes are. The number goes before the
    // last extension only, so archive.tar.gz becomes archive.tar-2.gz, and the case of an
    // extension is kept.
    const Case cases[] = {
        {"scan", nullptr, "scan.png"},
        {"archive.tar.gz", "archive.tar.gz", "archive.tar-2.gz"},
        {"photo.JPG", nullptr, "photo.JPG"},
        {"two words.txt", "two words.txt", "two words-2.txt"},
    };
    for (const Case& c : cases) {
        const fs::path source = home / "in" / c.source;
        writeFile(source, std::string("source of ") + c.source);
        if (c.occupant) writeFile(library() / c.occupant, "someone else");
        EXPECT_EQ(Capture::archive(source), library() / c.expected) << c.source;
        EXPECT_EQ(readFile(library() / c.expected), std::string("source of ") + c.source);
    }
}

TEST_F(CaptureLibrary, ImportComparesAndCopiesLargeFilesExactly) {
    // The 17 extra bytes keep the size from being a multiple of any usual block size, so the last
    // read or write is a short one.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The product alone repeats every 256 bytes. The shifted term changes every 512, so
    // neighbouring blocks differ and a swapped or repeated one would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const fs::path source = home / "in/big.bin";
    writeFile(source, big);
    ASSERT_EQ(Capture::archive(source), library() / "big.bin");
    EXPECT_EQ(readFile(library() / "big.bin"), big);
    // An identical import must be recognised by comparing all of the contents, not just the
    // beginning.
    EXPECT_EQ(Capture::archive(source), library() / "big.bin");

    big.back() ^= 1;  // same size, differing only in the very last byte
    writeFile(source, big);
    ASSERT_EQ(Capture::archive(source), library() / "big-2.bin");
    EXPECT_EQ(readFile(library() / "big-2.bin"), big);
}

TEST_F(CaptureLibrary, ImportRefusesWhatIsNotARegularFile) {
    fs::create_directories(home / "in/folder.pdf");
    EXPECT_EQ(Capture::archive(home / "in/folder.pdf"), std::nullopt);
    EXPECT_EQ(Capture::archive(home / "in/missing.pdf"), std::nullopt);
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so an import
    // that did so would hang.
    ASSERT_EQ(::mkfifo((home / "in/pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(Capture::archive(home / "in/pipe.png"), std::nullopt);
    EXPECT_TRUE(entryNames(library()).empty());
}

// --- listing, counting, clearing ----------------------------------------------

TEST_F(CaptureLibrary, RecentListsVisibleEntriesNewestFirst) {
    fs::create_directories(library());
    struct Entry {
        const char* name;
        bool folder;
    };
    // Listed in the order of creation, so the expected list is this one read backwards without the
    // hidden file and take.pelmarproj. The package suffix is matched by case, which is why
    // clip.PELMARPROJ stays, as does the plain folder shots.
    const Entry created[] = {
        {"m.png", false},     {".DS_Store", false},  {"take.pelmarproj", true}, {"z.png", false},
        {"clip.PELMARPROJ", true}, {"a.png", false}, {"notes.pdf", false},     {"shots", true},
        {"b.mov", false},     {"c.gif", false},
    };
    for (const Entry& e : created) {
        const fs::path path = library() / e.name;
        if (e.folder) fs::create_directories(path);
        else writeFile(path, e.name);
        if (!birthTime(path)) GTEST_SKIP() << "the file system records no birth times";
        // Without the wait two entries could share a birth time, and the order would then depend
        // on their names.
        waitPastBirthOf(path);
    }
    // The modification time plays no part.
    fs::last_write_time(library() / "m.png", fs::file_time_type::clock::now() + std::chrono::hours(1));

    const std::vector<std::string> newestFirst = {"c.gif", "b.mov", "shots", "notes.pdf", "a.png",
                                                  "clip.PELMARPROJ", "z.png", "m.png"};
    EXPECT_EQ(names(Capture::recent(100)), newestFirst);
    EXPECT_EQ(names(Capture::recent(3)), std::vector<std::string>(newestFirst.begin(), newestFirst.begin() + 3));
    EXPECT_EQ(names(Capture::recent(1)), std::vector<std::string>{"c.gif"});
    EXPECT_TRUE(Capture::recent(0).empty());
    // A negative limit is treated like zero, not as "no limit".
    EXPECT_TRUE(Capture::recent(-5).empty());
    EXPECT_EQ(Capture::recent(1).front(), library() / "c.gif");
    // Ten entries less the hidden one and the package leave eight, the same selection the listing
    // makes.
    EXPECT_EQ(Capture::libraryCount(), 8);
}

// The listing is kept between calls; after any change to the folder it must
// still be what a fresh read gives, without reading the folder again.
struct LibraryChange {
    const char* label;
    std::function<void(const fs::path& library, const fs::path& home)> apply;
    bool readsAgain;  // the folder itself changed: it is read afresh
};

// The steps build on each other and must keep their order: renamedWithin needs the file of the
// first save, movedOut needs renamed.png, removed needs hand.png, and replacedByRename overwrites
// the old.png moved in before it.
const LibraryChange kLibraryChanges[] = {
    {"save", [](const fs::path&, const fs::path&) { ASSERT_TRUE(Capture::save(testImage())); }, false},
    {"saveAgainInTheSameSecond", [](const fs::path&, const fs::path&) { ASSERT_TRUE(Capture::save(testImage())); },
     false},
    {"writtenByAnotherProgram", [](const fs::path& l, const fs::path&) { writeFile(l / "hand.png", "x"); }, false},
    {"hiddenFileAndPackage",
     [](const fs::path& l, const fs::path&) {
         writeFile(l / ".hidden", "x");
         fs::create_directories(l / "take.pelmarproj");
     },
     false},
    {"removed", [](const fs::path& l, const fs::path&) { fs::remove(l / "hand.png"); }, false},
    {"renamedWithin",
     [](const fs::path& l, const fs::path&) { fs::rename(l / "pelmar 2025-03-07 141502.png", l / "renamed.png"); },
     false},
    {"movedInKeepingItsBirth", [](const fs::path& l, const fs::path& h) { fs::rename(h / "old.png", l / "old.png"); },
     false},
    {"movedOut", [](const fs::path& l, const fs::path& h) { fs::rename(l / "renamed.png", h / "out.png"); }, false},
    {"replacedByRename",
     [](const fs::path& l, const fs::path& h) {
         // The file is made outside the library and renamed over old.png, so the name stays while
         // the birth time behind it changes. An index that watched names alone would keep the old
         // date.
         writeFile(h / "newer.png", "y");
         fs::rename(h / "newer.png", l / "old.png");
     },
     false},
    {"folderRemovedAndMadeAgain",
     [](const fs::path& l, const fs::path&) {
         // The path is the same afterwards but the folder is a new one, so whatever was tied to
         // the old folder no longer applies.
         fs::remove_all(l);
         fs::create_directories(l);
         writeFile(l / "fresh.png", "z");
     },
     true},
    {"anotherHome",
     [](const fs::path&, const fs::path& h) {
         writeFile(h / "other/Pictures/pelmar/elsewhere.png", "w");
         ::setenv("HOME", (h / "other").c_str(), 1);
     },
     true},
};

TEST_F(CaptureLibrary, RecentStaysInStepWithTheFolder) {
    writeFile(home / "old.png", "born before the library's files");
    // Makes old.png strictly older than the files saved later. When it is moved in, it has to sort
    // by its birth, not by its arrival.
    waitPastBirthOf(home / "old.png");
    Capture::detail::RecentIndex index;
    // The yardstick: reads the folder anew on each call, past the index and without adding to its
    // count of scans.
    const auto fresh = [] {
        std::vector<std::string> out;
        for (const auto& entry : Capture::detail::scanRecent(Capture::libraryFolder())) out.push_back(entry.url.filename().string());
        return out;
    };
    // The first request fills the index, so the counts taken in the loop cover later reads only.
    EXPECT_EQ(names(index.newest(Capture::libraryFolder(), 100)), fresh());
    for (const LibraryChange& change : kLibraryChanges) {
        SCOPED_TRACE(change.label);
        const int scans = index.scans();
        change.apply(library(), home.path());
        // Asked for after the change, because one step points HOME elsewhere and the library path
        // moves with it.
        const fs::path folder = Capture::libraryFolder();
        const std::vector<std::string> all = fresh();
        EXPECT_EQ(names(index.newest(folder, 100)), all);
        // A step may leave a single entry, as folderRemovedAndMadeAgain does, so the expected
        // range is capped at the size of the full list.
        EXPECT_EQ(names(index.newest(folder, 2)),
                  std::vector<std::string>(all.begin(), all.begin() + std::min<std::ptrdiff_t>(2, all.size())));
        // Both requests together may cost one scan when the folder itself was replaced, and none
        // when only its contents changed.
        EXPECT_EQ(index.scans() - scans, change.readsAgain ? 1 : 0);
    }
    ::setenv("HOME", home.path().c_str(), 1);
}

TEST(CaptureRecentOrder, EqualDatesPutTheGreaterNameFirst) {
    using Capture::detail::RecentEntry;
    const Clock::TimePoint t = localTime(2025, 3, 7, 14, 15, 2);
    // The smallest time point marks an entry without a birth time, which puts it behind every
    // dated one.
    const Clock::TimePoint never = Clock::TimePoint::min();
    struct Case {
        const char* name;
        std::vector<RecentEntry> input;
        std::vector<std::string> expected;
    };
    // Names compare byte by byte, the greater first. A full stop (0x2e) is above a hyphen (0x2d),
    // so the bare name precedes its -2 sibling; "a" (0x61) is above "B" (0x42); and 0xc3, which
    // begins the accented letter, is above "z" (0x7a) only if bytes count as unsigned. One
    // nanosecond of difference in date outweighs the name.
    const Case cases[] = {
        {"byName", {{"/l/a.png", t}, {"/l/b.png", t}}, {"b.png", "a.png"}},
        {"stopAfterHyphen",
         {{"/l/pelmar 2025-03-07 141502-2.png", t}, {"/l/pelmar 2025-03-07 141502.png", t}},
         {"pelmar 2025-03-07 141502.png", "pelmar 2025-03-07 141502-2.png"}},
        {"caseSensitive", {{"/l/B.png", t}, {"/l/a.png", t}}, {"a.png", "B.png"}},
        {"bytesNotLocale", {{"/l/\xc3\xa9.png", t}, {"/l/z.png", t}}, {"\xc3\xa9.png", "z.png"}},
        {"dateBeatsName",
         {{"/l/z.png", t}, {"/l/a.png", t + std::chrono::nanoseconds(1)}},
         {"a.png", "z.png"}},
        {"undatedLastByName",
         {{"/l/a.png", never}, {"/l/m.png", t - std::chrono::hours(24 * 365 * 30)}, {"/l/c.png", never},
          {"/l/b.png", never}},
         {"m.png", "c.png", "b.png", "a.png"}},
    };
    for (const Case& c : cases) {
        std::vector<RecentEntry> entries = c.input;
        Capture::detail::sortRecent(entries);
        std::vector<std::string> got;
        for (const auto& e : entries) got.push_back(e.url.filename().string());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(CaptureLibrary, ClearingMovesEverythingToTheTrash) {
    // Qt's Trash falls back to the working directory when it finds no data
    // folder; keep any such stray trash inside the temporary home.
    const fs::path previous = fs::current_path();
    fs::create_directories(home / "cwd");
    fs::current_path(home / "cwd");
    // Puts the working directory back on every way out, a failed ASSERT included, and before the
    // fixture and its home are destroyed.
    struct Restore {
        fs::path to;
        ~Restore() { fs::current_path(to); }
    } restore{previous};

    ASSERT_FALSE(fs::exists(support()));  // the Trash must come into being by itself
    writeFile(library() / "a.png", "a");
    writeFile(library() / ".DS_Store", "ds");
    writeFile(library() / "take.pelmarproj/session.json", "{}");
    // The count covers the entries that listing shows, here a.png alone, while clearing also takes
    // the hidden file and the package and so reports 3.
    EXPECT_EQ(Capture::libraryCount(), 1);

    EXPECT_EQ(Capture::clearLibrary(), 3);
    EXPECT_TRUE(entryNames(library()).empty());
    EXPECT_EQ(Capture::libraryCount(), 0);
    const fs::path trash = support() / "Trash/files";
    EXPECT_EQ(entryNames(trash), (std::vector<std::string>{".DS_Store", "a.png", "take.pelmarproj"}));
    EXPECT_EQ(readFile(trash / "take.pelmarproj/session.json"), "{}");
    // Shows that the fallback described above was not taken.
    EXPECT_TRUE(entryNames(home / "cwd").empty());
    EXPECT_EQ(Capture::clearLibrary(), 0);
}

// --- migration ---------------------------------------------------------------

TEST_F(CaptureLibrary, MigrationPrefersEarlierRetiredFolders) {
    // Three retired folders, ranked in this order. Both of the first two hold an x.png, and the
    // one in Vorin wins.
    const fs::path vorin = support() / "Vorin/Library";
    const fs::path lumetra = support() / "Lumetra/Library";
    const fs::path pictures = home / "Pictures/Lumetra";
    writeFile(vorin / "x.png", "vorin");
    writeFile(lumetra / "x.png", "lumetra");
    writeFile(lumetra / "y.png", "y");
    writeFile(pictures / "old.pelmarproj/session.json", "{\"v\":1}");
    writeFile(pictures / ".hidden", "h");

    // x.png from the first folder, y.png from the second and the package from the third make 3.
    // The second x.png and the hidden file are not counted and not moved.
    EXPECT_EQ(Capture::migrateOldLibrary(), 3);
    EXPECT_EQ(readFile(library() / "x.png"), "vorin");
    EXPECT_EQ(readFile(library() / "y.png"), "y");
    EXPECT_EQ(readFile(library() / "old.pelmarproj/session.json"), "{\"v\":1}");
    EXPECT_FALSE(fs::exists(vorin / "x.png"));
    EXPECT_EQ(readFile(lumetra / "x.png"), "lumetra");
    EXPECT_EQ(readFile(pictures / ".hidden"), "h");
    EXPECT_TRUE(fs::is_directory(vorin));  // retired folders themselves stay

    EXPECT_EQ(Capture::migrateOldLibrary(), 0);  // the loser stays behind on later launches too
    EXPECT_EQ(readFile(lumetra / "x.png"), "lumetra");
}

TEST_F(CaptureLibrary, MigrationLeavesClashesAndHiddenEntries) {
    const fs::path lumetra = support() / "Lumetra/Library";
    writeFile(lumetra / "a.png", "old");
    writeFile(lumetra / ".hidden", "h");
    writeFile(library() / "a.png", "new");
    // The only visible file clashes with one already in the library, so nothing moves and both
    // keep their contents.
    EXPECT_EQ(Capture::migrateOldLibrary(), 0);
    EXPECT_EQ(readFile(lumetra / "a.png"), "old");
    EXPECT_EQ(readFile(lumetra / ".hidden"), "h");
    EXPECT_EQ(readFile(library() / "a.png"), "new");
}

TEST_F(CaptureLibrary, MigrationSkipsARetiredFolderThatIsTheLibrary) {
    writeFile(library() / "a.png", "a");
    fs::create_directories(home / "Pictures");
    // The retired path now leads to the library itself. Without noticing that, the migration would
    // try to move files onto themselves.
    fs::create_directory_symlink("pelmar", home / "Pictures/Lumetra");
    EXPECT_EQ(Capture::migrateOldLibrary(), 0);
    EXPECT_EQ(readFile(library() / "a.png"), "a");
}

TEST_F(CaptureLibrary, MigrationWithNothingToMigrateCreatesOnlyTheLibrary) {
    EXPECT_EQ(Capture::migrateOldLibrary(), 0);
    // The library appears even with nothing to move, but looking for a retired folder must not
    // create it.
    EXPECT_TRUE(fs::is_directory(library()));
    EXPECT_FALSE(fs::exists(support() / "Vorin"));
}

TEST_F(CaptureLibrary, MoveByCopyCarriesTreesAndNeverReplaces) {
    using Capture::detail::MoveRoute;
    const fs::path from = home / "old";
    writeFile(from / "take.pelmarproj/session.json", "{}");
    writeFile(from / "take.pelmarproj/tracks/screen.mov", "movie");
    // The target is relative, so the link only makes sense inside the tree. It has to be carried
    // over as a link and not replaced by the file it names.
    fs::create_symlink("session.json", from / "take.pelmarproj/link");
    writeFile(from / "a.png", "a");
    writeFile(library() / "a.png", "kept");

    // Both folders are in the same home, where a rename could do; naming the copy route makes the
    // copying code run all the same.
    EXPECT_TRUE(Capture::detail::moveNoReplace(from / "take.pelmarproj", library() / "take.pelmarproj", MoveRoute::copy));
    EXPECT_FALSE(fs::exists(from / "take.pelmarproj"));
    EXPECT_EQ(readFile(library() / "take.pelmarproj/tracks/screen.mov"), "movie");
    EXPECT_EQ(fs::read_symlink(library() / "take.pelmarproj/link"), "session.json");

    // A taken name is refused on either route, and a refused move must leave the source where it
    // was.
    EXPECT_FALSE(Capture::detail::moveNoReplace(from / "a.png", library() / "a.png", MoveRoute::copy));
    EXPECT_FALSE(Capture::detail::moveNoReplace(from / "a.png", library() / "a.png", MoveRoute::automatic));
    EXPECT_EQ(readFile(from / "a.png"), "a");
    EXPECT_EQ(readFile(library() / "a.png"), "kept");
    EXPECT_EQ(entryNames(library()), (std::vector<std::string>{"a.png", "take.pelmarproj"}));  // no staging left
}

// --- failures and image bytes ------------------------------------------------

TEST(CaptureFailure, Sentences) {
    using Capture::Failure;
    EXPECT_EQ(Capture::describe(Failure::tooSmall), "That selection was too small to capture.");
    EXPECT_EQ(Capture::describe(Failure::noDisplay), "Could not identify the display to capture.");
    EXPECT_EQ(Capture::describe(Failure::encode), "Could not encode the screenshot as PNG.");
    const QString noDisplay = QStringLiteral(
        "pelmar cannot capture the screen: no X display could be opened. Run pelmar in an X11 session with "
        "DISPLAY set, then try again.");
    const QString wayland = QStringLiteral(
        "pelmar cannot capture the screen in a Wayland session: other programs' windows would come out black. "
        "Log in to an X11 session, then try again.");
    // The screen denials have longer sentences of their own. The noAccess failure below borrows
    // one of them, chosen by the kind of session the test runs in.
    EXPECT_EQ(Capture::describe(ScreenDenial::noDisplay), noDisplay);
    EXPECT_EQ(Capture::describe(ScreenDenial::waylandSession), wayland);
    // A refused capture names the reason that holds in this session.
    EXPECT_EQ(Capture::describe(Failure::noAccess), isWaylandSession() ? wayland : noDisplay);
}

TEST(CaptureImageExtension, NamesImageBytes) {
    const QImage image = testImage();
    // The length is passed because the bytes contain zeros, where a plain C string would end. The
    // literal is split because the "f" that follows would otherwise be read as one more hex digit.
    QByteArray heic("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    heic.append(QByteArray(64, '\0'));
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    // The extension comes from the bytes alone, and JPEG data gives "jpeg", not "jpg". Text, a
    // PDF, plain zeros and no bytes at all give nullopt.
    const Case cases[] = {
        {"png", encoded(image, "PNG"), "png"},
        {"jpeg", encoded(image, "JPEG"), "jpeg"},
        {"tiff", encoded(image, "TIFF"), "tiff"},
        {"gifHeader", QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14), "gif"},
        {"heic", heic, "heic"},
        {"text", QByteArray("just some words, not a picture at all"), std::nullopt},
        {"pdf", QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"), std::nullopt},
        {"zeros", QByteArray(512, '\0'), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty array with an extension expected means Qt could not write that format here.
        // Stopping now keeps this from looking like a fault in recognising the bytes.
        ASSERT_FALSE(c.bytes.isEmpty() && c.expected) << c.name;
        EXPECT_EQ(Capture::imageExtension(c.bytes), c.expected) << c.name;
    }
}

}  // namespace
