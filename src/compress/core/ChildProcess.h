#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmar::Capture {

// Runs `program` with `arguments` (an argument list, never a shell) in
// `folder`, its standard streams on /dev/null. True when it exits with
// status 0 within `limit`; past it the process is killed by its pid. When
// `maxFileSize` is not 0, no file it writes may grow beyond it.
bool runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, std::chrono::milliseconds limit, std::uint64_t maxFileSize = 0);

}  // namespace pelmar::Capture
