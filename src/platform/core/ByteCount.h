#pragma once

#include <QString>
#include <cstdint>

namespace pelmar {

// A file size as file managers write it, in decimal units: "Zero KB",
// "1 byte", "999 bytes", "1 KB", "1.5 MB", "1.23 GB". Kilobytes carry no
// decimals, megabytes one, larger units two; trailing zeros are dropped and
// a value that rounds up to 1000 moves to the next unit.
QString formatByteCount(std::int64_t bytes);

}  // namespace pelmar
