#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmar {

// How many CPUs the calling thread may keep busy: those of its affinity mask,
// bounded by the CPU quota of its cgroup (and of the groups above it), never
// less than 1. Worker pools are sized by this, not by the machine's cores,
// so a pinned or throttled process does not oversubscribe.
int usableCpus();

// The CPUs a cgroup v2 "cpu.max" file allows ("<quota> <period>", or "max"
// for no limit): quota over period rounded up, at least 1. Nothing when
// there is no limit or the text is not of that form.
std::optional<int> cpuMaxLimit(std::string_view text);

// The process's cgroup v2 path (e.g. "/user.slice/app.scope") from the text of
// /proc/self/cgroup, or nothing when it has no v2 entry ("0::<path>").
std::optional<std::string> unifiedCgroup(std::string_view text);

}  // namespace pelmar
