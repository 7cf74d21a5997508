// The Markdown minifier and its check that the result renders the same.
#include "compress/core/MarkdownMinifier.h"

#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

using Capture::minifyMarkdown;

struct MinifyCase {
    const char* what;
    const char* source;
    const char* full;
    const char* conservative;  // nullptr: as full
};

TEST(MarkdownMinifier, MinifiesLineByLine) {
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
    EXPECT_EQ(Capture::tableCells(QStringLiteral("a \\| b | c")), (TableCells{{"a \\| b", "c"}, false, false}));
    EXPECT_EQ(Capture::tableCells(QStringLiteral(" |x|\\|")), (TableCells{{"x", "\\|"}, true, false}));
    EXPECT_EQ(Capture::tableCells(QStringLiteral("\u00a0| a |\u3000")), (TableCells{{"a"}, true, true}));
    EXPECT_EQ(Capture::tableCells(QStringLiteral("|")), (TableCells{{""}, true, false}));
    EXPECT_EQ(Capture::tableCells(QStringLiteral("no bar")), std::nullopt);
}

TEST(MarkdownMinifier, ComparesWhatRenders) {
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
    const QString document = QStringLiteral(
        "---\ntitle: Notes\n---\n\n\n#   Release notes   #\n\nSome *text*  \nwith a break.   \n\n\n\n"
        "| Name|Done |\n|:--|:-:|\n|~~old~~|yes|\n\n- [x] ship   \n- [ ] tell www.example.org\n\n\n"
        "```sh\nmake   \n\n\n```\n\n    indented  \n\n\n\n");
    const std::optional<QString> full = Capture::verifiedMarkdown(document);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, minifyMarkdown(document, false));
    EXPECT_LT(full->size(), document.size());

    // The heading inside the HTML block is its text: only the conservative form keeps it.
    const QString html = QStringLiteral("<div>\n##   kept as written  \n</div>\n\n\n");
    EXPECT_EQ(Capture::verifiedMarkdown(html), QStringLiteral("<div>\n##   kept as written  \n</div>\n"));
    // Trailing spaces inside a raw HTML block are part of what it shows.
    EXPECT_EQ(Capture::verifiedMarkdown(QStringLiteral("<pre>\nx   \n</pre>\n")), std::nullopt);
}

}  // namespace
}  // namespace pelmar::test
