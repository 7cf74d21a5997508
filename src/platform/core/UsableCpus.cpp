#include "platform/core/UsableCpus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace pelmar {

namespace {

// Plain reads: this runs at start-up, before anything else uses streams.
std::string wholeFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return text;
}

// CPUs of the calling thread's affinity mask; the set grows on machines with
// more CPUs than the default set holds.
int affinityCpus() {
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool got = ::sched_getaffinity(0, size, set) == 0;
        const int count = got ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got) return std::max(1, count);
        if (errno != EINVAL) break;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The tightest cpu.max limit from the process's cgroup up to the top of
// the hierarchy this process sees (in a container with its own cgroup
// namespace the top is its own group, with a cpu.max of its own). Read
// once: quotas are set when a service or container starts.
std::optional<int> cgroupCpuLimit() {
    static const std::optional<int> limit = [] {
        const std::optional<std::string> group = unifiedCgroup(wholeFile("/proc/self/cgroup"));
        if (!group || !group->starts_with('/')) return std::optional<int>();
        std::string path = *group == "/" ? std::string() : *group;
        std::optional<int> tightest;
        for (;;) {
            if (const std::optional<int> own = cpuMaxLimit(wholeFile("/sys/fs/cgroup" + path + "/cpu.max")))
                tightest = std::min(tightest.value_or(INT_MAX), *own);
            if (path.empty()) break;
            path.erase(path.rfind('/'));
        }
        return tightest;
    }();
    return limit;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

}  // namespace

std::optional<int> cpuMaxLimit(std::string_view text) {
    text = trimmed(text);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quotaText = text.substr(0, space), periodText = trimmed(text.substr(space + 1));
    if (quotaText == "max") return std::nullopt;
    long long quota = 0, period = 0;
    const auto parse = [](std::string_view s, long long& value) {
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
        return error == std::errc() && end == s.data() + s.size() && value > 0;
    };
    if (!parse(quotaText, quota) || !parse(periodText, period)) return std::nullopt;
    const long long cpus = quota / period + (quota % period != 0);
    return static_cast<int>(std::clamp<long long>(cpus, 1, INT_MAX));
}

std::optional<std::string> unifiedCgroup(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.starts_with("0::")) return std::string(line.substr(3));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

int usableCpus() {
    const int affinity = affinityCpus();
    const std::optional<int> quota = cgroupCpuLimit();
    return quota ? std::clamp(*quota, 1, affinity) : affinity;
}

}  // namespace pelmar
