// The drag's offer read on the test X server from a source that answers
// one time stamp at a time, as a Qt program's drag does, and from sources
// that send their list in pieces, within the bound or past it.
#include "platform/DragSelection.h"
#include "shelf/DesktopDragWatcher.h"
#include "shelf/FakeDragOwner.h"
#include "shelf/X11DragDriver.h"

#include <QObject>
#include <gtest/gtest.h>
#include <optional>

namespace pelmar {
namespace {

using namespace std::chrono_literals;

// A list of `bytes` bytes of file URIs, one a line.
QByteArray uriList(qsizetype bytes) {
    QByteArray list;
    list.reserve(bytes);
    for (int i = 0; list.size() < bytes; ++i) list += "file:///tmp/dragged/picture-" + QByteArray::number(i) + ".png\r\n";
    list.truncate(bytes);
    return list;
}

class DragReaderX11 : public ::testing::Test {
protected:
    X11DragSelection selection;
    QObject context;
    std::optional<DragOffer> offer;
    const QStringList& targets = DesktopDragWatcher::readTargets();

    void read(const test::FakeDragOwner& owner) {
        selection.read(owner.window(), owner.time(), targets, &context, [this](DragOffer o) { offer = std::move(o); });
    }
    void TearDown() override { selection.followPointer(false); }
};

TEST_F(DragReaderX11, ASourceThatRefusedIsAskedAgainWhenThePointerMoves) {
    // The source answers the time of a motion this reader never saw, as one
    // whose pointer moved over its own window before the drag was followed.
    const QByteArray list = uriList(300);
    test::FakeDragOwner owner(list);
    owner.accept(owner.time() + 1);
    selection.followPointer(true);
    read(owner);
    // Its own time and "now": both refused for every target.
    ASSERT_TRUE(test::waitUntil([&] { return owner.refusals() >= 2 * int(targets.size()); }, 60s));
    EXPECT_FALSE(offer) << "a drag still under way is read on";
    // The pointer leaves the source's window: it answers "now" from then on.
    owner.accept(0);
    test::DragDriver driver;
    driver.moveTo({700, 500});
    driver.moveTo({720, 510});
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s));
    ASSERT_TRUE(offer->data.contains(QStringLiteral("text/uri-list"))) << "read once the source answered";
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")), list);
    EXPECT_TRUE(offer->tooLarge.isEmpty());
}

TEST_F(DragReaderX11, ARefusalEndsAReadThatFollowsNoPointer) {
    test::FakeDragOwner owner(uriList(300));
    owner.accept(owner.time() + 1);
    read(owner);
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s));
    EXPECT_TRUE(offer->data.empty());
    // Every request got its refusal before the answer came, none was left waiting.
    EXPECT_EQ(owner.refusals(), 2 * int(targets.size()));
}

TEST_F(DragReaderX11, AListInPiecesIsReadWhole) {
    const QByteArray list = uriList(1 << 20);
    test::FakeDragOwner owner(list, 64 << 10);
    owner.accept(owner.time());
    read(owner);
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 60s));
    ASSERT_TRUE(offer->data.contains(QStringLiteral("text/uri-list")));
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")).size(), list.size());
    EXPECT_EQ(offer->data.at(QStringLiteral("text/uri-list")), list);
    EXPECT_EQ(owner.pieces(), 17) << "sixteen pieces and the empty one that ends them";
    EXPECT_TRUE(offer->tooLarge.isEmpty());
}

TEST_F(DragReaderX11, PiecesPastTheBoundAreRefused) {
    struct Case {
        const char* what;
        qsizetype bytes;
        std::int64_t announced;
        int maxPieces;  // sent before the reader stopped taking them
    };
    const Case cases[] = {
        {"announced past the bound", 2 << 20, DragSelection::maxBytes + 1, 0},
        {"announced small, sent past the bound", DragSelection::maxBytes + (1 << 20), 1, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        offer.reset();
        test::FakeDragOwner owner(uriList(c.bytes), 1 << 20, c.announced);
        owner.accept(owner.time());
        read(owner);
        ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }, 120s));
        EXPECT_FALSE(offer->data.contains(QStringLiteral("text/uri-list")));
        EXPECT_EQ(offer->tooLarge, QStringList{QStringLiteral("text/uri-list")});
        EXPECT_LE(owner.pieces(), c.maxPieces) << "no piece is asked for past the bound";
    }
}

}  // namespace
}  // namespace pelmar
