// Room for decoded pictures shared by threads: a decode waits its turn for
// room rather than fail, and the pictures held never exceed the budget.
#include "shell/core/DecodeBudget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace pelmar::test {
namespace {

using Capture::DecodeBudget;
using Capture::DecodeShare;

// A thread that decodes one picture of `bytes` under a share and holds it
// until released.
class PictureHolder {
public:
    PictureHolder(DecodeBudget& budget, qint64 bytes) {
        thread_ = std::thread([&budget, bytes, this, release = release_.get_future()] {
            const DecodeShare share(budget);
            DecodeShare::reserve(bytes);
            admitted_ = true;
            release.wait();
        });
    }
    ~PictureHolder() { done(); }
    bool admitted() const { return admitted_; }
    void done() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::atomic<bool> admitted_{false};
    std::thread thread_;
};

TEST(DecodeBudget, DecodesWaitForRoomInTurn) {
    DecodeBudget budget(100);
    PictureHolder a(budget, 60);
    ASSERT_TRUE(waitUntil([&] { return a.admitted(); }));
    PictureHolder b(budget, 60);
    ASSERT_TRUE(waitUntil([&] { return budget.waiting() == 1; }));
    PictureHolder c(budget, 30);  // would fit beside a, but comes after b
    ASSERT_TRUE(waitUntil([&] { return budget.waiting() == 2; }));
    EXPECT_FALSE(b.admitted() || c.admitted());
    EXPECT_EQ(budget.held(), 60);

    a.done();
    ASSERT_TRUE(waitUntil([&] { return b.admitted() && c.admitted(); }));
    EXPECT_EQ(budget.held(), 90);
    b.done();
    c.done();
    EXPECT_EQ(budget.held(), 0);
    EXPECT_EQ(budget.peak(), 90);
}

TEST(DecodeBudget, AThreadHoldsTheRoomOfOnePictureAtATime) {
    DecodeBudget budget(100);
    DecodeShare::reserve(50);  // no share on this thread: not counted
    EXPECT_EQ(budget.held(), 0);
    {
        const DecodeShare share(budget);
        DecodeShare::reserve(40);
        EXPECT_EQ(budget.held(), 40);
        DecodeShare::reserve(70);  // the next picture: the first one's room comes back
        EXPECT_EQ(budget.held(), 70);
        {
            DecodeBudget other(10);
            const DecodeShare inner(other);  // the thread keeps its first share
            DecodeShare::reserve(500);       // more than the whole budget takes all of it
            EXPECT_EQ(budget.held(), 100);
            EXPECT_EQ(other.held(), 0);
        }
        EXPECT_EQ(budget.held(), 100);
    }
    EXPECT_EQ(budget.held(), 0);
}

}  // namespace
}  // namespace pelmar::test
