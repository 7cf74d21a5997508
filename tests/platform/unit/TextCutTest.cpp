// Outside text cut to a bounded length without breaking a character.
#include "platform/core/TextCut.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// Limits count UTF-16 units, as QString::size() does, so a surrogate pair takes two. A modifier or
// mark belongs to the character before it: "ab", thumb and modifier are 2 + 2 + 2 units, and a
// limit of 4 falls inside the emoji, so the cut goes back to "ab".
TEST(TextCut, CutsAtTheLastCharacterBoundaryWithinTheLimit) {
    const QString thumbsUp = QString::fromUtf8("\U0001F44D");          // a surrogate pair
    const QString lightSkin = QString::fromUtf8("\U0001F3FB");         // an emoji modifier, also a pair
    const QString acute = QString::fromUtf8("\u0301");                 // a combining mark
    // Behind one letter these make a single character of 2001 units, with no boundary to go back
    // to except the start. The cut then falls inside the character, keeping the letter and three
    // marks for a limit of 4, instead of returning nothing.
    const QString marks = QString(2000, QChar(0x0301));
    const struct {
        const char* what;
        QString text;
        qsizetype limit;
        QString want;
    } cases[] = {
        {"empty", QString(), 4, QString()},
        {"shorter than the limit", QStringLiteral("abc"), 4, QStringLiteral("abc")},
        {"exactly the limit", QStringLiteral("abcd"), 4, QStringLiteral("abcd")},
        {"ASCII", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"a surrogate pair across the limit", QStringLiteral("abc") + thumbsUp + QStringLiteral("d"), 4,
         QStringLiteral("abc")},
        {"a surrogate pair ending at the limit", QStringLiteral("ab") + thumbsUp + QStringLiteral("d"), 4,
         QStringLiteral("ab") + thumbsUp},
        {"a pair whose modifier starts at the limit", QStringLiteral("ab") + thumbsUp + lightSkin, 4,
         QStringLiteral("ab")},
        {"a letter whose mark starts at the limit", QStringLiteral("abce") + acute + QStringLiteral("f"), 4,
         QStringLiteral("abc")},
        {"one letter under more marks than the limit", QStringLiteral("e") + marks, 4,
         QStringLiteral("e") + marks.left(3)},
        {"a pair under more marks than the limit", thumbsUp + marks, 3, thumbsUp + marks.left(1)},
        {"a limit of nothing", QStringLiteral("abc"), 0, QString()},
    };
    for (const auto& c : cases) {
        const QString cut = cutText(c.text, c.limit);
        EXPECT_EQ(cut, c.want) << c.what;
        // A size is never negative, so a limit below zero would count as zero here.
        EXPECT_LE(cut.size(), std::max<qsizetype>(c.limit, 0)) << c.what;
        EXPECT_TRUE(c.text.startsWith(cut)) << c.what;
    }
}

}  // namespace
}  // namespace pelmar
