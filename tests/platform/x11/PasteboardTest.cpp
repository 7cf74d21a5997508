// The clipboard on the test X server, with xclip as the other program: the
// change count moves once per copy, ours or xclip's, and never for PRIMARY.
#include "platform/Pasteboard.h"

#include "support/Xclip.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;

TEST(PasteboardX11, CountsEveryCopyOnceAndReadsTheOffer) {
    LinuxPasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    const QByteArray png("\x89PNG\r\n\x1a\n-not-really-a-picture", 28);

    ASSERT_TRUE(test::xclipCopy("clipboard", "image/png", png));
    ASSERT_TRUE(test::waitUntil([&] { return pasteboard.changeCount() == start + 1; }, 10s));
    EXPECT_TRUE(pasteboard.types().contains("image/png")) << pasteboard.types().join(' ').toStdString();
    EXPECT_TRUE(pasteboard.types().contains("TARGETS"));
    EXPECT_EQ(pasteboard.data("image/png"), png);
    EXPECT_EQ(pasteboard.data("image/jpeg"), std::nullopt);

    // A second copy from outside: one more.
    ASSERT_TRUE(test::xclipCopy("clipboard", "text/plain", "words"));
    ASSERT_TRUE(test::waitUntil([&] { return pasteboard.changeCount() == start + 2; }, 10s));
    EXPECT_FALSE(pasteboard.types().contains("image/png"));

    // Our own write counts at once, and offers only its one format.
    const QByteArray jpeg("\xff\xd8\xff\xe0-jpeg", 9);
    EXPECT_EQ(pasteboard.write("image/jpeg", jpeg), start + 3);
    EXPECT_EQ(pasteboard.changeCount(), start + 3);
    EXPECT_EQ(test::xclipPaste("image/jpeg"), jpeg);
    const QStringList targets = QString::fromLatin1(test::xclipPaste("TARGETS")).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(targets.contains("image/jpeg")) << targets.join(' ').toStdString();
    EXPECT_FALSE(targets.contains("image/png"));
    EXPECT_FALSE(targets.contains("text/plain"));
    // Serving xclip changed nothing.
    EXPECT_EQ(pasteboard.changeCount(), start + 3);

    // PRIMARY (a selection made with the mouse) is another thing.
    ASSERT_TRUE(test::xclipCopy("primary", "text/plain", "selected"));
    EXPECT_EQ(test::xclipPaste("image/jpeg"), jpeg);  // a round trip through us
    EXPECT_EQ(pasteboard.changeCount(), start + 3);

    // xclip takes the clipboard from us: once.
    ASSERT_TRUE(test::xclipCopy("clipboard", "image/png", png));
    ASSERT_TRUE(test::waitUntil([&] { return pasteboard.changeCount() == start + 4; }, 10s));
    EXPECT_EQ(pasteboard.data("image/png"), png);
    // Taking it back ends the xclip left behind; the count is exact.
    EXPECT_EQ(pasteboard.write("image/jpeg", jpeg), start + 5);
    EXPECT_EQ(test::xclipPaste("image/jpeg"), jpeg);
    EXPECT_EQ(pasteboard.changeCount(), start + 5);
    // And PRIMARY's xclip goes too.
    QGuiApplication::clipboard()->setText(QString(), QClipboard::Selection);
}

}  // namespace
}  // namespace pelmar
