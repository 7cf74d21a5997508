// The X11 drag-selection reader on the test X server: its thread ends for
// good with the application, and what is asked afterwards still gets an answer.
#include "platform/DragSelection.h"

#include "support/TestSupport.h"

#include <QObject>
#include <gtest/gtest.h>
#include <optional>

namespace pelmar {
namespace {

TEST(DragSelectionX11, ReadsAfterTheApplicationsEndAnswerWithNothing) {
    X11DragSelection selection;
    QObject context;
    selection.followPointer(true);  // the thread and its connection run
    selection.end();
    selection.followPointer(false);
    std::optional<DragOffer> offer;
    selection.read(1, 0, {QStringLiteral("text/plain")}, &context, [&](DragOffer o) { offer = std::move(o); });
    ASSERT_TRUE(test::waitUntil([&] { return offer.has_value(); }));
    EXPECT_EQ(*offer, DragOffer{});
}

}  // namespace
}  // namespace pelmar
