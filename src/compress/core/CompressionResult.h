#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace pelmar::Capture {

// A compressor's output: a new scratch file and the two sizes in bytes
// (`before` is 0 when the input's size could not be read).
struct CompressionResult {
    std::filesystem::path url;
    std::int64_t before = 0;
    std::int64_t after = 0;
    bool operator==(const CompressionResult&) const = default;
};

// Progress of one file, 0 to 1; may be called on any thread.
using Progress = std::function<void(double fraction)>;

}  // namespace pelmar::Capture
