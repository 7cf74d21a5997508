/*
 * Checks how cut and sped-up segments become pieces on the output's clock, and how an output time
 * is traced back to a raw time. Segments and an export speed go in through a small project; make
 * clamps and mends them, lays the pieces end to end in ticks of 1/60000 second, or returns an
 * error. The raw lookup then walks those pieces with an index the caller keeps between calls. Two
 * further cases cover the error sentences and the reduced project made by playerProject.
 */
#include "render/core/OutputTimeline.h"
#include "render/core/RenderError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelmar {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The bounds and speeds of the segments are passed on unchecked, so odd values reach
// OutputTimeline::make as they are.
EditorProject project(QList<VideoSegment> segments, double exportSpeed = 1) {
    EditorProject p;
    p.segments = std::move(segments);
    p.exportSettings.speed = exportSpeed;
    return p;
}

TEST(RenderError, DescriptionsAreTheSentencesShown) {
    const struct {
        RenderError error;
        const char* text;
    } cases[] = {
        {RenderError::writer("append failed"), "Writing the export failed: append failed"},
        {RenderError::reader(""), "Reading the recording failed: "},
        {RenderError::reader("A track output was refused."),
         "Reading the recording failed: A track output was refused."},
        {RenderError::noVideoTrack(), "The recording has no video track."},
        {RenderError::nothingToExport(), "Every part of the recording is cut out."},
        {RenderError::missingFrame(), "A source frame was not available."},
        {RenderError::tooLong(), "The edited video would be longer than 24 hours."},
    };
    // An empty detail keeps the colon and the space after it, as the second row shows.
    for (const auto& c : cases) EXPECT_EQ(c.error.description().toStdString(), c.text);
}

// The raw bounds are in seconds, start and length in output ticks. The factor is the segment speed
// times the export speed.
struct PieceRow {
    double rawStart, rawEnd, factor;
    std::int64_t start, length;
};

void expectPieces(const OutputTimeline& timeline, std::initializer_list<PieceRow> rows) {
    // A differing count ends this function before the loop, which would otherwise index past the
    // end of the pieces.
    ASSERT_EQ(timeline.pieces.size(), qsizetype(rows.size()));
    qsizetype i = 0;
    for (const PieceRow& row : rows) {
        // The index moves on here, so the numbers in the failure messages count pieces from 1. The
        // doubles are compared exactly: bounds and factors must come through without rounding.
        const OutputTimeline::Piece& p = timeline.pieces[i++];
        EXPECT_EQ(p.rawStart, row.rawStart) << i;
        EXPECT_EQ(p.rawEnd, row.rawEnd) << i;
        EXPECT_EQ(p.factor, row.factor) << i;
        EXPECT_EQ(p.start.value, row.start) << i;
        EXPECT_EQ(p.length.value, row.length) << i;
    }
}

TEST(OutputTimeline, PiecesFollowSegmentsAndSpeeds) {
    const auto one = OutputTimeline::make(project({{QUuid::createUuid(), 0, 10, 1}}), 10);
    ASSERT_TRUE(one);
    // 10 s at 60000 ticks a second.
    expectPieces(*one, {{0, 10, 1, 0, 600000}});
    EXPECT_EQ(one->duration.value, 600000);
    EXPECT_EQ(one->duration.seconds(), 10);

    const auto two = OutputTimeline::make(
        project({{QUuid::createUuid(), 0, 4, 2}, {QUuid::createUuid(), 6, 10, 0.5}}, 1.5), 10);
    ASSERT_TRUE(two);
    // The factors are 2 * 1.5 = 3 and 0.5 * 1.5 = 0.75. Four seconds at 3 last 80000 ticks, and
    // four at 0.75 last 320000. The second piece starts where the first ends, so the cut from 4 to
    // 6 leaves no gap.
    expectPieces(*two, {{0, 4, 3, 0, 80000}, {6, 10, 0.75, 80000, 320000}});
    EXPECT_EQ(two->duration.value, 400000);
}

TEST(OutputTimeline, ClampsBoundsAndMendsSpeeds) {
    // A speed that is zero, negative or NaN counts as 1 in the product, whichever side it comes
    // from. The sliver would be 0.00006 ticks and is raised to 1, as a piece of length 0 could not
    // be shown.
    const struct {
        const char* name;
        QList<VideoSegment> segments;
        double exportSpeed;
        std::initializer_list<PieceRow> pieces;
    } cases[] = {
        {"cut at the raw duration, started at 0", {{QUuid(), -2, 14, 1}}, 1, {{0, 10, 1, 0, 600000}}},
        {"segment speed 0 plays at 1", {{QUuid(), 0, 2, 0}}, 1, {{0, 2, 1, 0, 120000}}},
        {"segment speed NaN plays at 1", {{QUuid(), 0, 2, nan}}, 1, {{0, 2, 1, 0, 120000}}},
        {"export speed 0 leaves segment speeds", {{QUuid(), 0, 2, 2}}, 0, {{0, 2, 2, 0, 60000}}},
        {"export speed -1 counts as 1", {{QUuid(), 0, 3, 1}}, -1, {{0, 3, 1, 0, 180000}}},
        {"a sliver still lasts one tick", {{QUuid(), 1, 1.000000001, 1}}, 1, {{1, 1.000000001, 1, 0, 1}}},
        {"halves round away from zero", {{QUuid(), 0, 1, 24000}}, 1, {{0, 1, 24000, 0, 3}}},  // 2.5 ticks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto timeline = OutputTimeline::make(project(c.segments, c.exportSpeed), 10);
        ASSERT_TRUE(timeline);
        expectPieces(*timeline, c.pieces);
    }
}

TEST(OutputTimeline, NothingLeftIsAnError) {
    const auto empty = OutputTimeline::make(project({}), 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), RenderError::nothingToExport());
    EXPECT_EQ(empty.error().description().toStdString(), "Every part of the recording is cut out.");
}

TEST(OutputTimeline, PieceTooLongForTicksIsLeftOut) {
    // 10 s at a factor of 1e-300 would be 6e305 ticks.
    const auto timeline = OutputTimeline::make(
        project({{QUuid(), 0, 5, 1e-300}, {QUuid(), 5, 10, 1}}), 10);
    ASSERT_TRUE(timeline);
    // The piece left out takes no time: the next one starts at tick 0. One unusable segment does
    // not fail the whole timeline.
    expectPieces(*timeline, {{5, 10, 1, 0, 300000}});

    // With no usable piece beside it, the same segment makes the call fail.
    const auto none = OutputTimeline::make(project({{QUuid(), 0, 5, 1e-300}}), 10);
    EXPECT_FALSE(none);

    // Each piece fits, their sum would not (6e18 and 4e18 ticks; 2^63 is
    // about 9.2e18): far beyond the longest output made.
    const auto sum = OutputTimeline::make(project({{QUuid(), 0, 6, 6e-14}, {QUuid(), 6, 10, 6e-14}}), 10);
    // The total has to be checked without overflowing 64 bits; a wrapped sum would be negative and
    // pass as short.
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error(), RenderError::tooLong());
}

// The limit is 86400 s, or 5,184,000,000 ticks, and is inclusive. It applies to the output: 21601
// s at 0.25 last 86404 s and are refused. Two pieces of 80000 and 8000 s fit alone but not
// together, and they count separately although their raw ranges overlap.
TEST(OutputTimeline, AnOutputOverADayIsRefused) {
    // Six hours at a quarter of the speed is exactly a day.
    const struct {
        const char* name;
        QList<VideoSegment> segments;
        double exportSpeed;
        double rawDuration;
        bool made;
    } cases[] = {
        {"a day exactly", {{QUuid(), 0, 21600, 0.25}}, 1, 21600, true},
        {"a second more", {{QUuid(), 0, 21601, 0.25}}, 1, 21601, false},
        {"the export speed counts", {{QUuid(), 0, 21601, 0.5}}, 0.5, 21601, false},
        {"pieces add up", {{QUuid(), 0, 20000, 0.25}, {QUuid(), 0, 2000, 0.25}}, 1, 20000, false},
        {"a long recording at speed 1", {{QUuid(), 0, 86400, 1}}, 1, 86400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto timeline = OutputTimeline::make(project(c.segments, c.exportSpeed), c.rawDuration);
        EXPECT_EQ(timeline.has_value(), c.made);
        // Only a failed result holds an error, so it is read in the refused rows alone.
        if (!c.made) {
            EXPECT_EQ(timeline.error(), RenderError::tooLong());
        }
    }
}

TEST(OutputTimeline, RawTimeMovesOnlyForward) {
    // Two pieces of 2 s output each: raw 0...2 and 5...9 at speed 2.
    const auto timeline = OutputTimeline::make(project({{QUuid(), 0, 2, 1}, {QUuid(), 5, 9, 2}}), 10);
    ASSERT_TRUE(timeline);
    // The index is read and updated by each call. It starts at 0 for a new pass and belongs to one
    // forward walk through the timeline.
    qsizetype piece = 0;
    // Times before the start are held at the first piece's start.
    EXPECT_EQ(timeline->raw(-1, piece), 0);
    EXPECT_EQ(piece, 0);
    EXPECT_EQ(timeline->raw(1, piece), 1);
    EXPECT_EQ(timeline->raw(2.0, piece), 5);  // the boundary belongs to the later piece
    EXPECT_EQ(piece, 1);
    EXPECT_EQ(timeline->raw(1.0, piece), 5);  // never back: the second piece's start
    EXPECT_EQ(piece, 1);
    // One second into the second piece at speed 2: 5 + (3 - 2) * 2 is 7.
    EXPECT_EQ(timeline->raw(3, piece), 7);
    EXPECT_EQ(timeline->raw(60, piece), 9);  // past the end: the last piece's end
    // NaN yields the start of the current piece, so the caller still gets a usable time.
    EXPECT_EQ(timeline->raw(nan, piece), 5);
}

TEST(EditorProject, PlayerProjectKeepsOnlyBlurMarks) {
    EditorProject p;
    // Two blur marks are placed between other kinds, so both the filtering and the order of what
    // remains can be seen.
    for (Mark::Kind kind : {Mark::Kind::arrow, Mark::Kind::blur, Mark::Kind::text, Mark::Kind::blur}) {
        TimedMark mark;
        mark.shape.kind = kind;
        p.marks.append(mark);
    }
    // Gives the comparison of the remaining fields something to lose: a dropped zoom would make
    // the projects differ.
    p.zooms.append(ZoomSegment{});
    const EditorProject player = p.playerProject();
    ASSERT_EQ(player.marks.size(), 2);
    EXPECT_EQ(player.marks[0], p.marks[1]);
    EXPECT_EQ(player.marks[1], p.marks[3]);
    EditorProject rest = player;
    // With the marks put back, one comparison covers the other fields together.
    rest.marks = p.marks;
    EXPECT_EQ(rest, p);  // everything else unchanged

    // The higher index goes first, because removing 1 first would move the second blur mark to 2.
    p.marks.removeAt(3);
    p.marks.removeAt(1);
    EXPECT_TRUE(p.playerProject().marks.isEmpty());
}

}  // namespace
}  // namespace pelmar
