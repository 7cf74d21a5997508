/*
 * Checks the texts and numbers a recording's card shows, the stored choice of movie format, and
 * the clearing out of old copies. The text checks are pure calls, mostly run from tables. The
 * format check goes through a Defaults store that must be installed before a model is made and
 * withdrawn before the store is destroyed. That check and the one for old copies work on real
 * files, each in a temporary home of its own.
 */
#include "platform/core/Defaults.h"
#include "recorder/core/RecordCardModel.h"
#include "support/TestSupport.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using Format = ExportSettings::Format;

TEST(RecordCardText, ClockRoundsHalvesAwayFromZeroAndAddsHoursPastOne) {
    // Rounding comes before the split into minutes and hours, so it carries over: 59.5 becomes 60
    // and shows 1:00, and 3599.6 becomes 3600 and shows 1:00:00. Negative times show as zero.
    const struct {
        double seconds;
        const char* text;
    } kClockCases[] = {
        {0.4, "0:00"},  {0.5, "0:01"},     {7, "0:07"},          {59.5, "1:00"},      {750, "12:30"},
        {3599.4, "59:59"}, {3599.6, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"}, {-3, "0:00"},
    };
    for (const auto& c : kClockCases)
        EXPECT_EQ(RecordCardText::clock(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(RecordCardText, SummaryIsTheClockAndTheSizeInSIUnits) {
    // Number formats follow the default locale; the C locale fixes the decimal point the expected
    // texts use.
    QLocale::setDefault(QLocale::c());
    // 12,345,678 / 1,000,000 gives 12.3, while dividing by 1024 twice would give 11.8.
    EXPECT_EQ(RecordCardText::summary(7, 12'345'678), QString::fromUtf8("0:07 \u00B7 12.3 MB"));
    EXPECT_EQ(RecordCardText::summary(750, 999), QString::fromUtf8("12:30 \u00B7 999 bytes"));
    // A size that could not be read counts as nothing.
    EXPECT_EQ(RecordCardText::summary(3723, std::nullopt), QString::fromUtf8("1:02:03 \u00B7 0 bytes"));
}

TEST(RecordCardText, PosterTimeAndScrubFraction) {
    // Half the duration, but at most 0.5: 0.4 gives 0.2, while 60 would give 30 and is held at
    // 0.5.
    EXPECT_DOUBLE_EQ(RecordCardText::posterTime(0.4), 0.2);
    EXPECT_DOUBLE_EQ(RecordCardText::posterTime(0), 0);
    EXPECT_DOUBLE_EQ(RecordCardText::posterTime(60), 0.5);

    // Seconds over duration, held between 0 and 1, so 12 of 10 gives 1. A zero or negative
    // duration gives 0 instead of a division.
    const struct {
        double seconds, duration, fraction;
    } kScrubCases[] = {
        {0, 10, 0}, {-1, 10, 0}, {4, 10, 0.4}, {12, 10, 1}, {3, 0, 0}, {3, -2, 0},
    };
    for (const auto& c : kScrubCases)
        EXPECT_DOUBLE_EQ(RecordCardText::scrubFraction(c.seconds, c.duration), c.fraction)
            << c.seconds << " of " << c.duration;
}

TEST(RecordCardText, NamesLabelsAndPercentPerFormat) {
    EXPECT_EQ(RecordCardText::movieName("Recording 2026-12-16 210501", Format::mp4),
              "Recording 2026-12-16 210501.mp4");
    EXPECT_EQ(RecordCardText::movieName("Recording 2026-12-16 210501-2", Format::mov),
              "Recording 2026-12-16 210501-2.mov");
    EXPECT_EQ(RecordCardText::copyLabel(Format::mp4), "Copying as MP4");
    EXPECT_EQ(RecordCardText::copyLabel(Format::mov), "Copying as MOV");
    EXPECT_EQ(RecordCardText::saveLabel(Format::mov), "Saving as MOV");
    EXPECT_EQ(RecordCardText::percent(0.994), "99%");
    // In doubles 0.29 * 100 comes out just under 29, so cutting off the fraction would show 28%.
    EXPECT_EQ(RecordCardText::percent(0.29), "29%");
    EXPECT_EQ(RecordCardText::percent(0), "0%");
}

TEST(RecordCardModel, TheFormatIsStoredAtOnceAndReadByTheNextCard) {
    test::TempHome home;
    Defaults defaults(home / "config/pelmar/defaults.json");
    Defaults::install(&defaults);

    // Only the exact upper-case text "MOV" selects mov. A missing value, other casing or a number
    // falls back to mp4.
    const struct {
        std::optional<QVariant> stored;
        Format read;
    } kStoredCases[] = {
        {std::nullopt, Format::mp4}, {QVariant("MOV"), Format::mov}, {QVariant("MP4"), Format::mp4},
        {QVariant("mov"), Format::mp4}, {QVariant(qint64(1)), Format::mp4},
    };
    for (const auto& c : kStoredCases) {
        if (c.stored)
            ASSERT_TRUE(defaults.set(RecordCardModel::formatKey, *c.stored));
        else
            ASSERT_TRUE(defaults.remove(RecordCardModel::formatKey));
        EXPECT_EQ(RecordCardModel().format(), c.read) << (c.stored ? c.stored->toString() : "absent").toStdString();
    }

    RecordCardModel first;
    first.setFormat(Format::mov);
    // On disk at once: another store on the same file sees it.
    EXPECT_EQ(Defaults(home / "config/pelmar/defaults.json").string(RecordCardModel::formatKey), "MOV");
    EXPECT_EQ(RecordCardModel().format(), Format::mov);
    // Every choice is written, even the one already shown.
    ASSERT_TRUE(defaults.remove(RecordCardModel::formatKey));
    // The model already holds mov while the key is gone, so a setter that skipped unchanged values
    // would leave it missing.
    first.setFormat(Format::mov);
    EXPECT_EQ(defaults.string(RecordCardModel::formatKey), "MOV");

    Defaults::install(nullptr);
}

TEST(RecordCopies, OnlyRegularFilesOlderThanTheCutoffGo) {
    test::TempHome home;
    const fs::path copies = home / "Copies";
    fs::create_directories(copies / "folder");
    test::writeFile(copies / "old.mp4", "old");
    test::writeFile(copies / "new.mov", "new");
    test::writeFile(home / "elsewhere.mp4", "kept");
    fs::create_symlink(home / "elsewhere.mp4", copies / "link.mp4");
    const auto now = fs::file_time_type::clock::now();
    // 73 and 71 hours lie on either side of the keptFor cutoff, so just one of the two movies
    // goes.
    fs::last_write_time(copies / "old.mp4", now - std::chrono::hours(73));
    fs::last_write_time(copies / "new.mov", now - std::chrono::hours(71));
    fs::last_write_time(copies / "folder", now - std::chrono::hours(100));
    // The link's target is old enough as well, so only its being a link keeps link.mp4 in place.
    fs::last_write_time(home / "elsewhere.mp4", now - std::chrono::hours(100));

    EXPECT_EQ(RecordCopies::removeOlderThan(copies, now - RecordCopies::keptFor), 1);
    EXPECT_EQ(test::entryNames(copies), (std::vector<std::string>{"folder", "link.mp4", "new.mov"}));
    EXPECT_TRUE(fs::exists(home / "elsewhere.mp4"));
    // A missing folder counts as nothing removed.
    EXPECT_EQ(RecordCopies::removeOlderThan(home / "missing", now), 0);
}

}  // namespace
}  // namespace pelmar
