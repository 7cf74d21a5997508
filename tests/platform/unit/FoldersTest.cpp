#include "platform/core/ByteCount.h"
#include "platform/core/Folders.h"

#include "support/TestSupport.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pelmar;
namespace fs = std::filesystem;

namespace {

TEST(Folders, LargeScratchIsAPrivateFolderInTheCache) {
    test::TempHome home;
    const auto scratch = Folders::largeScratch();
    ASSERT_TRUE(scratch) << scratch.error();
    EXPECT_EQ(*scratch, home / ".cache/pelmar/tmp");
    EXPECT_EQ(fs::status(*scratch).permissions(), fs::perms::owner_all);

    fs::permissions(*scratch, fs::perms::group_read, fs::perm_options::add);
    EXPECT_FALSE(Folders::largeScratch()) << "a folder others can read is refused, not repaired";
    fs::remove(*scratch);
    fs::create_directory_symlink(home / "elsewhere", *scratch);
    fs::create_directory(home / "elsewhere");
    ::chmod((home / "elsewhere").c_str(), 0700);
    EXPECT_FALSE(Folders::largeScratch()) << "a link is refused";
}

TEST(ByteCount, FileStyleInDecimalUnits) {
    QLocale::setDefault(QLocale::c());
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
