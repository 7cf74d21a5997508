// The Markdown minifier and its check that the result renders the same.
#include "compress/core/MarkdownMinifier.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

using Capture::minifyMarkdown;

// Checks that Markdown gets shorter without rendering differently. The minifier has a full form,
// which also rewrites headings and tables, and a conservative one, which leaves both as written;
// the verified entry point tries full first, then conservative, and gives nothing if neither
// renders like the source. Fixed cases spell out both forms, and random lines are compared with a
// simple reference built in the test. Further cases cover the cell splitter, the render
// comparison, the size limits that keep costly documents away from the parser, and a stop request.
struct MinifyCase {
    const char* what;
    const char* source;
    const char* full;
    const char* conservative;  // nullptr: as full
};

TEST(MarkdownMinifier, MinifiesLineByLine) {
    // The two forms part only in cases with a heading or a table. For the ATX heading, full gives
    // "## Title", while conservative keeps the inner blanks and closing hashes and drops just the
    // blanks at the end of the line.
    const MinifyCase cases[] = {
        {"blank runs collapse", "One\n\n\n\nTwo\n", "One\n\nTwo\n", nullptr},
        {"blank runs before indented code stay", "One\n\n\n\n    code\n", "One\n\n\n\n    code\n", nullptr},
        {"blank lines of spaces become empty", "a\n  \n\t\nb", "a\n\nb\n", nullptr},
        {"line feeds only, one at the end", "a\r\nb\r\n\r\n", "a\nb\n", nullptr},
        {"trailing blank lines go", "a\n\n\n", "a\n", nullptr},
        {"byte-order mark goes", "\xef\xbb\xbf# T\n", "# T\n", nullptr},
        {"ATX heading", "##   Title   ##  \n", "## Title\n", "##   Title   ##\n"},
        {"heading indented three spaces", "   #\tTitle\n", "   # Title\n", "   #\tTitle\n"},
        {"hard break keeps two spaces", "one   \ntwo  \n", "one  \ntwo\n", nullptr},
        {"no hard break before a blank line", "one  \n\ntwo\n", "one\n\ntwo\n", nullptr},
        {"fenced code is copied", "```\ncode  \n\n\n\n``\n~~~\n```\n\n\n\nafter  ",
         "```\ncode  \n\n\n\n``\n~~~\n```\n\nafter\n", nullptr},
        {"tilde fence closes only on tildes", "~~~~\nx  \n```\n~~~~~\ny  ", "~~~~\nx  \n```\n~~~~~\ny\n", nullptr},
        {"a fence indented four spaces is code", "    ```\n    x  \n", "    ```\n    x  \n", nullptr},
        {"compact table", "|a|b|\n|:-|-:|\n|1|2|\n", "| a | b |\n| :--- | ---: |\n| 1 | 2 |\n",
         "|a|b|\n|:-|-:|\n|1|2|\n"},
        {"table without outer bars", "a  |  b\n--|--\n1|\n", "a | b\n--- | ---\n1 |\n", "a  |  b\n--|--\n1|\n"},
        {"rule of another width is no table", "a|b\n-|-|-\n", "a|b\n-|-|-\n", nullptr},
        {"table body ends at a blank line", "a|b\n-|-\n1|2\n\nc|d\n", "a | b\n--- | ---\n1 | 2\n\nc|d\n",
         "a|b\n-|-\n1|2\n\nc|d\n"},
        {"front matter is copied", "---\ntitle: x  \n---\n\n\ntext  ", "---\ntitle: x  \n---\n\ntext\n", nullptr},
        {"unclosed front matter is text", "---\nno close  ", "---\nno close\n", nullptr},
    };
    for (const MinifyCase& c : cases) {
        const QString source = QString::fromUtf8(c.source);
        EXPECT_EQ(minifyMarkdown(source, false).toStdString(), c.full) << c.what;
        EXPECT_EQ(minifyMarkdown(source, true).toStdString(), c.conservative ? c.conservative : c.full) << c.what;
    }
}

TEST(MarkdownMinifier, SplitsTableCellsAtUnescapedBars) {
    using Capture::TableCells;
    // An escaped bar does not split, and its backslash stays in the cell text. The two flags say
    // whether the row had a bar at its start and at its end.
    EXPECT_EQ(Capture::tableCells(QStringLiteral("a \\| b | c")), (TableCells{{"a \\| b", "c"}, false, false}));
    // The last bar is escaped, so it is a cell of its own and not the closing bar; the trailing
    // flag stays false.
    EXPECT_EQ(Capture::tableCells(QStringLiteral(" |x|\\|")), (TableCells{{"x", "\\|"}, true, false}));
    // The no-break space and the ideographic space outside the bars are ignored like plain blanks,
    // so both end bars are still found.
    EXPECT_EQ(Capture::tableCells(QStringLiteral("\u00a0| a |\u3000")), (TableCells{{"a"}, true, true}));
    // A single bar counts as the opening one only, with one empty cell after it.
    EXPECT_EQ(Capture::tableCells(QStringLiteral("|")), (TableCells{{""}, true, false}));
    // A line without a bar is no row at all, which differs from a row of one cell.
    EXPECT_EQ(Capture::tableCells(QStringLiteral("no bar")), std::nullopt);
}

TEST(MarkdownMinifier, ComparesWhatRenders) {
    // Only the pairs with a respaced heading and a respaced table count as the same; these are the
    // rewrites the full form makes. The others each change one detail that the comparison must not
    // overlook, such as a column's alignment, a loose list, a list's first number or its
    // delimiter, a checkbox, a link title or a code language.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"# A\n", "#   A   #\n", true},
        {"# A\n", "## A\n", false},
        {"|a|\n|:-|\n", "| a |\n| :--- |\n", true},
        {"|a|\n|:-|\n", "|a|\n|-:|\n", false},
        {"- a\n- b\n", "- a\n\n- b\n", false},
        {"1. a\n", "2. a\n", false},
        {"1. a\n", "1) a\n", false},
        {"- [ ] a\n", "- [x] a\n", false},
        {"[a](/x \"t\")\n", "[a](/x \"u\")\n", false},
        {"```c\nx\n```\n", "```cpp\nx\n```\n", false},
        {"~~a~~ www.example.org\n", "~~a~~  www.example.org\n", false},
        {"a  \nb\n", "a\nb\n", false},
        {"<pre>\nx  \n</pre>\n", "<pre>\nx\n</pre>\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Capture::rendersIdentically(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.a << " | " << c.b;
}

TEST(MarkdownMinifier, VerificationFallsBackToConservativeThenToNothing) {
    // Mixes front matter, a heading, a hard break, a table, a task list, fenced code and indented
    // code, so one pass has to switch correctly between the states for each.
    const QString document = QStringLiteral(
        "---\ntitle: Notes\n---\n\n\n#   Release notes   #\n\nSome *text*  \nwith a break.   \n\n\n\n"
        "| Name|Done |\n|:--|:-:|\n|~~old~~|yes|\n\n- [x] ship   \n- [ ] tell www.example.org\n\n\n"
        "```sh\nmake   \n\n\n```\n\n    indented  \n\n\n\n");
    const std::optional<QString> full = Capture::verifiedMarkdown(document);
    ASSERT_TRUE(full);
    // Being equal to the full form shows that the first attempt passed the check and that no
    // fallback took place.
    EXPECT_EQ(*full, minifyMarkdown(document, false));
    EXPECT_LT(full->size(), document.size());

    // The heading inside the HTML block is its text: only the conservative form keeps it.
    const QString html = QStringLiteral("<div>\n##   kept as written  \n</div>\n\n\n");
    // The fallback still saves something: the heading's blanks stay, but the empty lines after the
    // block are cut.
    EXPECT_EQ(Capture::verifiedMarkdown(html), QStringLiteral("<div>\n##   kept as written  \n</div>\n"));
    // Trailing spaces inside a raw HTML block are part of what it shows.
    EXPECT_EQ(Capture::verifiedMarkdown(QStringLiteral("<pre>\nx   \n</pre>\n")), std::nullopt);
}

TEST(MarkdownMinifier, HeadingsAsThePatternRewritesThem) {
    // The rewrite reads a line once; the pattern it stands for is the reference.
    const QRegularExpression heading(QStringLiteral("^( {0,3}#{1,6})[ \\t]+(.*?)([ \\t]+#+)?[ \\t]*$"));
    // Few pieces, most of them blanks and hashes, make lines that often come close to being a
    // heading, such as a hash stuck to a letter or a closing run without a blank before it.
    static const char* const pieces[] = {" ", "\t", "#", "a", "#a", "\u00e9"};
    // The fixed seed gives the same 8000 lines on every run, so a failing line can be reproduced.
    QRandomGenerator rng(4);
    for (int i = 0; i < 8000; ++i) {
        QString line;
        // The upper bound is exclusive, so a line has 1 to 13 pieces.
        for (int n = int(rng.bounded(1, 14)); n > 0; --n) line += QString::fromUtf8(pieces[rng.bounded(6)]);
        QString expected = line;
        // Keeps the indent with its opening hashes and the text, with one space between them: "#
        // a ##" becomes "# a". A line that does not match stays as it is.
        expected.replace(heading, QStringLiteral("\\1 \\2"));
        // The conservative form does the remaining cleaning at the line's end without touching
        // headings, so a difference can come only from the heading rewrite.
        const QString expectedOutput = minifyMarkdown(expected, true);
        ASSERT_EQ(minifyMarkdown(line, false).toStdString(), expectedOutput.toStdString()) << line.toStdString();
    }
}

TEST(MarkdownMinifier, TableRowsAsTheirCellsGiveThem) {
    // A row: its cells padded with one space each side (one space when
    // empty), joined by bars, with the bars at its ends where it had them.
    const auto expected = [](const QString& line) {
        const Capture::TableCells row = *Capture::tableCells(line);
        QStringList padded;
        // For "|a||" the cells are "a" and an empty one, padded to " a " and " ". Joined and given
        // their end bars, they make "| a | |".
        for (const QString& cell : row.cells) padded << (cell.isEmpty() ? QStringLiteral(" ") : " " + cell + " ");
        // Where an end bar is missing, the padding on that side would become stray blanks at the
        // edge of the line, so the loops below strip it.
        QString out = (row.lead ? "|" : "") + padded.join(u'|') + (row.trail ? "|" : "");
        while (!row.lead && out.startsWith(u' ')) out.remove(0, 1);
        while (!row.trail && out.endsWith(u' ')) out.chop(1);
        return out;
    };
    // The bar is listed twice to make it twice as likely; otherwise many rows would have none and
    // be skipped.
    static const char* const pieces[] = {"|", "|", " ", "\t", "\\", "\\|", "a", "bc", "\u00a0", "\u3000"};
    QRandomGenerator rng(6);
    for (int i = 0; i < 3000; ++i) {
        QString row = QStringLiteral("x");
        for (int n = int(rng.bounded(1, 12)); n > 0; --n) row += QString::fromUtf8(pieces[rng.bounded(10)]);
        // Dropping the leading x half of the time lets rows begin with a bar, a blank or an escape
        // as well.
        if (rng.bounded(2)) row.remove(0, 1);
        // Leaves out lines that are no table row: those without a bar, blank ones, which end the
        // table, and those indented by a tab or four spaces, which are code.
        if (!row.contains(u'|') || row.trimmed().isEmpty() || row.startsWith(u'\t') || row.startsWith(u"    ")) continue;
        // The row goes under a header of two columns whatever its own width, so it must keep its
        // own cells, neither filled up nor cut to the header.
        const QString minified = minifyMarkdown("a|b\n-|-\n" + row + "\n", false);
        ASSERT_EQ(minified.toStdString(), ("a | b\n--- | ---\n" + expected(row) + "\n").toStdString()) << row.toStdString();
    }
}

TEST(MarkdownMinifier, LeavesShapesThatTheParserTakesTooLongOverAsTheyAre) {
    // Rows of `cells` cells: a header, its delimiter row and `rows` body rows.
    const auto table = [](int cells, int rows, const QString& lead = {}) {
        const QString row = lead + QStringLiteral("| x ").repeated(cells) + "|\n";
        return lead + QStringLiteral("| h ").repeated(cells) + "|\n" + lead + QStringLiteral("|---").repeated(cells) +
               "|\n" + row.repeated(rows);
    };
    // Surplus blanks in front of each shape, so that even the texts with no table have something
    // to shorten.
    const QString heading = QStringLiteral("#   Data   #\n\n");
    // The limits are tried on both sides. A line is measured in UTF-8 bytes: 32,768 characters of
    // two bytes are exactly 64 KB and pass, one more does not. Cells count over the whole
    // document: five tables of 10 columns and 1,000 lines, header and delimiter included, make
    // 50,000, and the small table after them goes over. Short lines count at the header's width,
    // so 20,000 of them under 1,000 columns stand for 20 million cells.
    const struct {
        const char* what;
        QString text;
        bool minified;
    } cases[] = {
        // 4 MB: more than 120 s and 1.3 GB in the parser before.
        {"10,000 columns by 200 rows", heading + table(10'000, 200), false},
        {"a row of 1,001 cells", heading + table(1'001, 1), false},
        {"a row of 1,000 cells", heading + table(1'000, 1), true},
        {"a line over 64 KB", heading + QString(64 * 1024 + 1, u'x') + "\n", false},
        {"a line of 64 KB in UTF-8", heading + QString(64 * 1024 / 2, QChar(0xe9)) + "\n", true},
        {"a line over 64 KB in UTF-8", heading + QString(64 * 1024 / 2 + 1, QChar(0xe9)) + "\n", false},
        // 48 KB: 100 s and 9.4 GB before, the parser filling every row to the header's width.
        {"1,000 columns over 20,000 short lines", heading + table(1'000, 0) + QStringLiteral("b\n").repeated(20'000),
         false},
        {"the same in a block quote", heading + table(1'000, 0, "> ") + QStringLiteral("> b\n").repeated(20'000), false},
        {"the same in a list item", heading + table(1'000, 0, "- ") + QStringLiteral("  b\n").repeated(20'000), false},
        {"a delimiter row without bars", heading + "|a|\n:-\n" + QStringLiteral("x\n").repeated(60'000), false},
        {"tables of more than 50,000 cells together", heading + (table(10, 998) + "\n").repeated(5) + table(1, 0),
         false},
        {"a table of one column and rows of 1,000 cells", heading + table(1, 0) + table(1'000, 0).repeated(25), false},
        {"a table beside a long text", heading + table(4, 50) + "\n" + QStringLiteral("x\n").repeated(15'000), true},
        {"a rule and a heading's underline are no delimiter rows",
         heading + "Title\n---\n" + QStringLiteral("x\n").repeated(60'000), true},
    };
    for (const auto& c : cases) {
        const std::optional<QString> result = Capture::verifiedMarkdown(c.text);
        // A refused text gives no result, so the source stays as it is; it is not passed on in the
        // conservative form either.
        EXPECT_EQ(result.has_value(), c.minified) << c.what;
        if (!result) continue;
        // Taken apart and put back: never longer, and the same document.
        EXPECT_LE(result->size(), c.text.size() + 1) << c.what;
        EXPECT_TRUE(Capture::rendersIdentically(*result, c.text)) << c.what;
    }
}

TEST(MarkdownMinifier, AStopGivesNothing) {
    std::stop_source stop;
    // The stop is requested before the call, so the token is already set on entry. The text has
    // blanks and empty lines to remove, so a result would be expected without it.
    stop.request_stop();
    EXPECT_EQ(Capture::verifiedMarkdown(QStringLiteral("#  Title  #\n\n\ntext\n"), stop.get_token()), std::nullopt);
}

}  // namespace
}  // namespace pelmar::test
