/*
 * Checks the scratch folder and the text for byte counts. The first test takes one path under a
 * temporary home through a series of states, so each step relies on what the step before left on
 * disk: too wide a mode is narrowed, while a link, a plain file or another owner gives an error.
 * The second runs a table of sizes through the formatter.
 */
#include "platform/core/ByteCount.h"
#include "platform/core/Folders.h"

#include "support/TestSupport.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelmar;
namespace fs = std::filesystem;

namespace {

TEST(Folders, LargeScratchIsAPrivateFolderInTheCache) {
    test::TempHome home;
    const auto scratch = Folders::largeScratch();
    ASSERT_TRUE(scratch) << scratch.error();
    EXPECT_EQ(*scratch, home / ".cache/pelmar/tmp");
    EXPECT_EQ(fs::status(*scratch).permissions(), fs::perms::owner_all);

    // Ours with a wider mode: closed again and used.
    fs::permissions(*scratch, fs::perms::group_read | fs::perms::others_all, fs::perm_options::add);
    ASSERT_TRUE(Folders::largeScratch());
    EXPECT_EQ(fs::status(*scratch).permissions(), fs::perms::owner_all);

    fs::remove(*scratch);
    fs::create_directory_symlink(home / "elsewhere", *scratch);
    fs::create_directory(home / "elsewhere");
    ::chmod((home / "elsewhere").c_str(), 0755);
    const auto link = Folders::largeScratch();
    ASSERT_FALSE(link) << "a link is refused";
    EXPECT_EQ(link.error(), scratch->string() + " is a link, not a folder");
    EXPECT_EQ(fs::status(home / "elsewhere").permissions() & fs::perms::others_read, fs::perms::others_read)
        << "what a link points to is never changed";
    // Takes away the link itself, not its target, which frees the path for a plain file.
    fs::remove(*scratch);
    test::writeFile(*scratch, "x");
    EXPECT_EQ(Folders::largeScratch().error(), scratch->string() + " is not a folder");
    // Only root can give a folder away.
    fs::remove(*scratch);
    fs::create_directory(*scratch);
    if (::chown(scratch->c_str(), 65534, 65534) == 0)
        EXPECT_EQ(Folders::largeScratch().error(), scratch->string() + " belongs to another user");
}

TEST(ByteCount, FileStyleInDecimalUnits) {
    // The default locale is process-wide; fixing it keeps the decimal point the same on every
    // machine.
    QLocale::setDefault(QLocale::c());
    // The unit is chosen after rounding: 999'499 stays 999 KB, but 999'500 would round to 1000 KB
    // and so becomes 1 MB.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},         {1, "1 byte"},           {2, "2 bytes"},          {999, "999 bytes"},
        {1000, "1 KB"},         {1499, "1 KB"},          {1500, "2 KB"},          {999'499, "999 KB"},
        {999'500, "1 MB"},      {1'500'000, "1.5 MB"},   {1'049'999, "1 MB"},     {12'345'678, "12.3 MB"},
        {1'230'000'000, "1.23 GB"}, {2'000'000'000, "2 GB"}, {1'500'000'000'000, "1.5 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes).toStdString(), c.text) << c.bytes;
    QLocale::setDefault(QLocale::system());
}

}  // namespace
