#include "platform/core/UsableCpus.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

using namespace pelmar;

namespace {

TEST(UsableCpus, CpuMaxQuotaIsRoundedUpToWholeCpus) {
    const struct {
        const char* text;
        std::optional<int> cpus;
    } kCpuMaxCases[] = {
        {"max 100000\n", std::nullopt},      // no limit
        {"200000 100000\n", 2},              // exactly two
        {"150000 100000\n", 2},              // one and a half: rounded up
        {"50000 100000\n", 1},               // half of one: still one
        {"1 100000", 1},                     // the smallest quota
        {"800000 100000", 8},                // no newline
        {"  300000   100000  \n", 3},        // loose spacing
        {"", std::nullopt},                  // empty file
        {"100000", std::nullopt},            // no period
        {"-1 100000", std::nullopt},         // cgroup v1 style "no limit"
        {"0 100000", std::nullopt},
        {"100000 0", std::nullopt},
        {"abc 100000", std::nullopt},
        {"100000 100000x", std::nullopt},
        {"99999999999999999 1", 2147483647}, // absurdly large, clamped
    };
    for (const auto& c : kCpuMaxCases) EXPECT_EQ(cpuMaxLimit(c.text), c.cpus) << '"' << c.text << '"';
}

TEST(UsableCpus, UnifiedCgroupIsTheV2Entry) {
    const struct {
        const char* text;
        std::optional<std::string> path;
    } kCgroupCases[] = {
        {"0::/user.slice/user-1000.slice/app.scope\n", "/user.slice/user-1000.slice/app.scope"},
        {"12:cpu,cpuacct:/docker/abc\n1:name=systemd:/x\n0::/docker/abc\n", "/docker/abc"},
        {"0::/", "/"},
        {"4:memory:/a\n1:cpu:/\n", std::nullopt},  // cgroup v1 only
        {"", std::nullopt},
    };
    for (const auto& c : kCgroupCases) EXPECT_EQ(unifiedCgroup(c.text), c.path) << '"' << c.text << '"';
}

// The CPUs the calling thread may use right now.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// What usableCpus() says on a thread allowed only the first `count` CPUs.
int usableOnFirst(const std::vector<int>& cpus, std::size_t count) {
    int seen = -1;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0) seen = usableCpus();
    }).join();
    return seen;
}

TEST(UsableCpus, FollowTheThreadsAffinity) {
    const std::vector<int> cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    const int all = usableCpus();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, int(cpus.size()));  // a quota can only lower it
    EXPECT_EQ(usableOnFirst(cpus, 1), 1);
    if (cpus.size() >= 2) {
        EXPECT_EQ(usableOnFirst(cpus, 2), std::min(all, 2));
    }
    EXPECT_EQ(usableCpus(), all);  // the test's own thread kept its set
}

}  // namespace
