// Side threads: every task runs once, a thread that cannot start leaves its
// task to run inline, and nothing outlives the owner.
#include "recorder/core/SideThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <system_error>

namespace pelmar::test {
namespace {

struct Case {
    const char* name;
    std::vector<bool> refused;  // per task: its thread fails to start
};

class SideThreadsStart : public testing::TestWithParam<Case> {};

TEST_P(SideThreadsStart, EveryTaskRunsOnceAndRefusedOnesInline) {
    const Case& c = GetParam();
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> runs(c.refused.size(), 0);
    std::vector<std::thread::id> ranOn(c.refused.size());
    std::atomic<int> done{0};
    {
        std::size_t started = 0;
        SideThreads side([&](std::function<void()> task) {
            if (c.refused[started++]) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::jthread(std::move(task));
        });
        for (std::size_t i = 0; i < c.refused.size(); ++i) {
            side.run([&, i] {
                ++runs[i];
                ranOn[i] = std::this_thread::get_id();
                ++done;
            });
            // A refused thread's task has run by the time `run` returns.
            if (c.refused[i]) EXPECT_EQ(runs[i], 1) << i;
        }
    }  // the owner goes: every thread has been joined
    EXPECT_EQ(done.load(), static_cast<int>(c.refused.size()));
    for (std::size_t i = 0; i < c.refused.size(); ++i) {
        EXPECT_EQ(runs[i], 1) << i;
        EXPECT_EQ(ranOn[i] == caller, static_cast<bool>(c.refused[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SideThreadsStart,
                         testing::Values(Case{"allStart", {false, false, false}},
                                         Case{"firstRefused", {true, false, false}},
                                         Case{"middleRefused", {false, true, false}},
                                         Case{"allRefused", {true, true, true}}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SideThreads, WaitJoinsWorkStillRunningAndCanBeUsedAgain) {
    SideThreads side;
    std::mutex gate;
    std::unique_lock hold(gate);
    std::atomic<bool> finished{false};
    side.run([&] {
        std::lock_guard pass(gate);  // held until the test lets go
        finished = true;
    });
    EXPECT_FALSE(finished.load());
    hold.unlock();
    side.wait();
    EXPECT_TRUE(finished.load());
    std::atomic<int> again{0};
    side.run([&] { ++again; });
    side.wait();
    EXPECT_EQ(again.load(), 1);
}

}  // namespace
}  // namespace pelmar::test
