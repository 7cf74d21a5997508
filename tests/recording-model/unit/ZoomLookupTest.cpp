// The zoom lookup against the plain walk over every zoom: the same square,
// bit for bit, on chosen sets (overlaps, ties, odd numbers) and on random ones.
#include "recording-model/core/ZoomLookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace pelmar::lookup_test {
namespace {

// Builds projects full of awkward zooms and asks ZoomLookup::rect and EditorProject::zoomRect for
// the same moments, failing where the two rectangles differ. The moments come mostly from
// timesAround, which derives them from the project's own zooms, so each set is probed where its
// answer is likely to change. Each lookup is built once its project's zooms are in place and then
// answers for all the times of that set. A last test leaves rectangles aside and checks through
// isOf which edits make a lookup stale.
const double nan = std::nan("");
const double inf = std::numeric_limits<double>::infinity();

// QRectF's own == forgives small differences; these must be equal.
bool same(const QRectF& a, const QRectF& b) {
    // A NaN on either side makes this false, even when both rectangles hold it. Rows with NaN
    // bounds, levels or focus therefore pass only if both ways return real numbers.
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// Bounds are neither checked nor put in order, so reversed, NaN and infinite spans reach the
// segment as written.
ZoomSegment zoom(double start, double end, double level = 2, QPointF focus = {0.3, 0.6}, bool on = true) {
    return {.start = start, .end = end, .level = level, .focusPoint = focus, .followsCursor = false, .isOn = on};
}

// Every bound, just inside and outside it, where the eases turn, and odd times.
std::vector<double> timesAround(const QList<ZoomSegment>& zooms) {
    std::vector<double> times{nan, inf, -inf, 0, -1, 1e9};
    // Adds 25 times per zoom. For zoom(1, 5) the inner list is 1, 5, 1.7, 4.4 and 3, and around 1
    // it yields 1, its two neighbouring doubles, 0.75 and 1.25.
    for (const ZoomSegment& z : zooms)
        for (const double b : {z.start, z.end, z.start + 0.7, z.end - 0.6, (z.start + z.end) / 2})
            for (const double t : {b, std::nextafter(b, -inf), std::nextafter(b, inf), b - 0.25, b + 0.25})
                times.push_back(t);
    // Left unsorted and with repeats: the lookup is asked in jumps back and forth, and a NaN among
    // the times would break std::sort's ordering.
    return times;
}

void expectSameAsTheWalk(const EditorProject& project, const QList<CursorSample>& cursor, const std::string& what) {
    const ZoomLookup lookup(project);
    for (const double t : timesAround(project.zooms)) {
        const QRectF walked = project.zoomRect(t, cursor), found = lookup.rect(t, cursor);
        EXPECT_TRUE(same(found, walked)) << what << " at t = " << t << ": found " << found.x() << "," << found.y()
                                         << " side " << found.width() << ", the walk " << walked.x() << ","
                                         << walked.y() << " side " << walked.width();
    }
}

TEST(ZoomLookup, FindsWhatTheWalkFindsOnChosenSets) {
    const QList<CursorSample> cursor{{.time = 1, .position = {0.2, 0.3}}, {.time = 5, .position = {0.9, 0.1}}};
    ZoomSegment following = zoom(2, 8, 3);
    following.followsCursor = true;
    // Rows that leave out the last field get auto zoom on. In the row of spans that start apart,
    // all three are past 0.7 s from their start and before 0.6 s from their end only between 3.7
    // and 6.4.
    const struct {
        const char* name;
        QList<ZoomSegment> zooms;
        bool enabled = true;
    } rows[] = {
        {"no zooms", {}},
        {"one", {zoom(1, 5)}},
        {"overlapping, the later one further in", {zoom(0, 10, 2, {0, 0}), zoom(4.8, 10, 4, {1, 1})}},
        {"a tie of equal spans: the first listed wins", {zoom(2, 6, 2, {0.1, 0.1}), zoom(2, 6, 3, {0.9, 0.9})}},
        {"a tie listed the other way", {zoom(2, 6, 3, {0.9, 0.9}), zoom(2, 6, 2, {0.1, 0.1})}},
        {"a tie of fully eased spans that start apart",
         {zoom(3, 9, 4, {0.8, 0.2}), zoom(1, 7, 2, {0.2, 0.8}), zoom(2, 8, 3, {0.5, 0.5})}},
        {"one long zoom under many short ones",
         {zoom(5, 6, 3), zoom(0, 100, 2, {0.1, 0.9}), zoom(1, 1.5, 4), zoom(20, 21, 3), zoom(50, 50.4, 5)}},
        {"nested", {zoom(0, 20, 2), zoom(2, 18, 3), zoom(4, 16, 4), zoom(6, 14, 5)}},
        {"touching", {zoom(0, 2, 2), zoom(2, 4, 3), zoom(4, 6, 4)}},
        {"empty and reversed spans", {zoom(3, 3), zoom(5, 2), zoom(1, 4)}},
        {"NaN bounds", {zoom(nan, 4), zoom(1, nan), zoom(nan, nan), zoom(2, 3)}},
        {"infinite bounds", {zoom(-inf, 3), zoom(2, inf, 3), zoom(-inf, inf, 4), zoom(inf, inf, 5), zoom(-inf, -inf)}},
        {"odd levels", {zoom(1, 5, nan), zoom(1, 5, inf), zoom(1, 5, -inf), zoom(1, 5, 0.5), zoom(2, 4, 1)}},
        {"odd focus", {zoom(1, 5, 2, {nan, inf}), zoom(0, 9, 2, {-3, 7})}},
        {"switched off", {zoom(0, 10, 4, {0, 0}, false), zoom(1, 5)}},
        {"follows the pointer", {zoom(0, 10, 2, {0, 0}), following}},
        {"auto zoom off", {zoom(0, 10), zoom(1, 5)}, false},
    };
    for (const auto& row : rows) {
        EditorProject project;
        project.zooms = row.zooms;
        project.autoZoomEnabled = row.enabled;
        expectSameAsTheWalk(project, cursor, row.name);
        // With no samples, the zoom that follows the pointer has nothing to follow, and both ways
        // must still agree.
        expectSameAsTheWalk(project, {}, std::string(row.name) + ", no pointer samples");
    }
}

TEST(ZoomLookup, FindsWhatTheWalkFindsOnRandomSets) {
    // A fixed seed, so the set number in a failure message leads back to the same zooms when the
    // same build runs again.
    std::mt19937 random(58);
    // Gives 0 to n - 1; n must be above zero.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    QList<CursorSample> cursor;
    for (int i = 0; i < 50; ++i) cursor.append({.time = i * 0.5, .position = {pick(100) / 100.0, pick(100) / 100.0}});
    for (int set = 0; set < 300; ++set) {
        EditorProject project;
        const int count = pick(80);
        for (int i = 0; i < count; ++i) {
            // Bounds on a coarse grid, so equal starts, ends and ties are common.
            const double start = pick(100) * 0.25 - 2;
            // One zoom in six may last up to 99.75 s, the rest at most 2.75 s, so long spans lie
            // under many short ones. Length 0 is possible in both cases.
            const double length = pick(6) == 0 ? pick(400) * 0.25 : pick(12) * 0.25;
            ZoomSegment z =
                zoom(start, start + length, 1 + pick(6) * 0.5, {pick(11) / 10.0, pick(11) / 10.0}, pick(8) != 0);
            z.followsCursor = pick(3) == 0;
            if (pick(40) == 0) z.start = nan;
            if (pick(40) == 0) z.level = nan;
            // Swapping comes after the NaN step, so a NaN start can end up as the end; ordinary
            // spans become reversed.
            if (pick(40) == 0) std::swap(z.start, z.end);
            project.zooms.append(z);
        }
        const ZoomLookup lookup(project);
        std::vector<double> times = timesAround(project.zooms);
        for (int i = 0; i < 100; ++i) times.push_back(std::uniform_real_distribution<double>(-3, 30)(random));
        for (const double t : times) {
            const QRectF walked = project.zoomRect(t, cursor), found = lookup.rect(t, cursor);
            // Stops at the first mismatch, since one set can bring over two thousand times.
            ASSERT_TRUE(same(found, walked)) << "set " << set << " of " << count << " zooms at t = " << t;
        }
    }
}

// The editor keeps one lookup and makes it again only when the zooms change.
TEST(ZoomLookup, AnswersForItsProjectUntilTheZoomsChange) {
    EditorProject project;
    project.zooms = {zoom(1, 5), zoom(2, 3)};
    const ZoomLookup lookup(project);
    EXPECT_TRUE(lookup.isOf(project));
    EditorProject copy = project;
    copy.background.padding = 0.3;
    // A copy is accepted, so isOf goes by content and not by which object it is given.
    EXPECT_TRUE(lookup.isOf(copy)) << "other fields changed";

    const struct {
        const char* name;
        std::function<void(EditorProject&)> change;
    } rows[] = {
        {"a zoom moved in place", [](EditorProject& p) { p.zooms[0].start = 2; }},
        {"a zoom added", [](EditorProject& p) { p.zooms.append(zoom(6, 7)); }},
        {"a zoom removed", [](EditorProject& p) { p.zooms.removeLast(); }},
        {"auto zoom switched off", [](EditorProject& p) { p.autoZoomEnabled = false; }},
    };
    for (const auto& row : rows) {
        // A fresh copy per row keeps the changes from adding up, so each one alone must make the
        // lookup stale.
        EditorProject changed = project;
        row.change(changed);
        EXPECT_FALSE(lookup.isOf(changed)) << row.name;
        EXPECT_TRUE(lookup.isOf(project)) << row.name << ": the original is untouched";
    }
}

}  // namespace
}  // namespace pelmar::lookup_test
