// The clipboard on the test X server, with xclip as the other program: the
// change count moves once per copy, ours or xclip's, and never for PRIMARY;
// reading never waits on the GUI thread, whatever the owner does.
#include "platform/Pasteboard.h"

#include "support/SilentOwner.h"
#include "support/Xclip.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;

// The answer of a read, the event loop turning meanwhile (the owner may be
// this very process); nothing when none came.
template <class T>
std::optional<T> answer(QFuture<std::optional<T>> future) {
    EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }, 30s)) << "no answer at all";
    return future.isFinished() ? future.result() : std::nullopt;
}

TEST(PasteboardX11, CountsEveryCopyOnceAndReadsTheOffer) {
    LinuxPasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    const QByteArray png("\x89PNG\r\n\x1a\n-not-really-a-picture", 28);

    ASSERT_TRUE(test::xclipCopy("clipboard", "image/png", png));
    ASSERT_TRUE(test::waitUntil([&] { return pasteboard.changeCount() == start + 1; }, 10s));
    const QStringList offered = answer(pasteboard.requestTypes()).value_or(QStringList());
    EXPECT_TRUE(offered.contains("image/png")) << offered.join(' ').toStdString();
    EXPECT_TRUE(offered.contains("TARGETS"));
    EXPECT_EQ(answer(pasteboard.requestData("image/png")), png);

    // A second copy from outside: one more.
    ASSERT_TRUE(test::xclipCopy("clipboard", "text/plain", "words"));
    ASSERT_TRUE(test::waitUntil([&] { return pasteboard.changeCount() == start + 2; }, 10s));
    EXPECT_FALSE(answer(pasteboard.requestTypes()).value_or(QStringList()).contains("image/png"));

    // Our own write counts at once, and offers only its one format.
    const QByteArray jpeg("\xff\xd8\xff\xe0-jpeg", 9);
    EXPECT_EQ(pasteboard.write("image/jpeg", jpeg), start + 3);
    EXPECT_EQ(pasteboard.changeCount(), start + 3);
    EXPECT_EQ(test::xclipPaste("image/jpeg"), jpeg);
    const QStringList targets = QString::fromLatin1(test::xclipPaste("TARGETS")).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(targets.contains("image/jpeg")) << targets.join(' ').toStdString();
    EXPECT_FALSE(targets.contains("image/png"));
    EXPECT_FALSE(targets.contains("text/plain"));
    // Our own reader asks our own clipboard like any other program, which
    // refuses a format it does not offer.
    EXPECT_EQ(answer(pasteboard.requestData("image/jpeg")), jpeg);
    EXPECT_EQ(answer(pasteboard.requestData("image/png")), std::nullopt);
    // Serving xclip changed nothing.
    EXPECT_EQ(pasteboard.changeCount(), start + 3);

    // PRIMARY (a selection made with the mouse) is another thing.
    ASSERT_TRUE(test::xclipCopy("primary", "text/plain", "selected"));
    EXPECT_EQ(test::xclipPaste("image/jpeg"), jpeg);  // a round trip through us
    EXPECT_EQ(pasteboard.changeCount(), start + 3);

    // xclip takes the clipboard from us: once.
    ASSERT_TRUE(test::xclipCopy("clipboard", "image/png", png));
    ASSERT_TRUE(test::waitUntil([&] { return pasteboard.changeCount() == start + 4; }, 10s));
    EXPECT_EQ(answer(pasteboard.requestData("image/png")), png);
    // Taking it back ends the xclip left behind; the count is exact.
    EXPECT_EQ(pasteboard.write("image/jpeg", jpeg), start + 5);
    EXPECT_EQ(test::xclipPaste("image/jpeg"), jpeg);
    EXPECT_EQ(pasteboard.changeCount(), start + 5);
    // And PRIMARY's xclip goes too.
    QGuiApplication::clipboard()->setText(QString(), QClipboard::Selection);
}

TEST(PasteboardX11, LargeContentsArriveInPieces) {
    // Far more than one X request carries: xclip sends it incrementally.
    QByteArray large(12 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = char((i * 7919) >> 3);
    LinuxPasteboard pasteboard;
    ASSERT_TRUE(test::xclipCopy("clipboard", "image/png", large));
    EXPECT_EQ(answer(pasteboard.requestData("image/png")), large);
}

TEST(PasteboardX11, AnAlternativeIsMadeWhenAProgramAsksForIt) {
    LinuxPasteboard pasteboard;
    int made = 0;
    const QByteArray jpeg("\xff\xd8\xff\xe0-jpeg", 9);
    pasteboard.write("image/jpeg", jpeg, Pasteboard::Alternative{"image/png", [&made] {
                                                                     ++made;
                                                                     return QByteArray("png bytes");
                                                                 }});
    const QStringList targets = QString::fromLatin1(test::xclipPaste("TARGETS")).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(targets.contains("image/jpeg")) << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains("image/png")) << targets.join(' ').toStdString();
    EXPECT_EQ(test::xclipPaste("image/jpeg"), jpeg);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(test::xclipPaste("image/png"), "png bytes");
    EXPECT_EQ(test::xclipPaste("image/png"), "png bytes");
    EXPECT_EQ(made, 1);
}

TEST(PasteboardX11, AnOwnerThatNeverAnswersHoldsUpNothing) {
    LinuxPasteboard pasteboard;
    test::SilentOwner owner;
    ASSERT_TRUE(owner.owns());
    // The GUI thread turns all along: a timer keeps firing while the reads wait.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    auto types = pasteboard.requestTypes();
    EXPECT_FALSE(types.isFinished());
    EXPECT_EQ(answer(types), std::nullopt);
    EXPECT_GT(ticks, 10) << "the wait happened off the GUI thread";
    EXPECT_EQ(answer(pasteboard.requestData("image/png")), std::nullopt);

    // A newer request takes over at once from one still waiting.
    auto first = pasteboard.requestData("image/png");
    auto second = pasteboard.requestTypes();
    EXPECT_TRUE(test::waitUntil([&] { return first.isFinished(); }, SelectionReader::answerLimit))
        << "given up for the newer one";
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_EQ(answer(second), std::nullopt);

    // Once a program that answers holds it again, reading works as before.
    // (xclip takes the clipboard just after it returns: a read may still
    // reach the silent owner and end empty.)
    ASSERT_TRUE(test::xclipCopy("clipboard", "text/plain", "words"));
    EXPECT_TRUE(test::waitUntil([&] { return answer(pasteboard.requestData("text/plain")) == "words"; },
                                std::chrono::seconds(20)));
}

}  // namespace
}  // namespace pelmar
