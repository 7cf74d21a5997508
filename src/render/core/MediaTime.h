#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>

namespace pelmar {

// A time on the output axis as a whole count of 1/60000 s: exact to add and
// compare, so pieces laid end to end never drift apart.
struct MediaTime {
    static constexpr std::int64_t timescale = 60000;

    std::int64_t value = 0;

    double seconds() const { return double(value) / double(timescale); }

    // `seconds` in ticks, halves rounded away from zero; nothing when that
    // count is not finite or does not fit 64 bits.
    static std::optional<MediaTime> fromSeconds(double seconds) {
        const double ticks = std::round(seconds * double(timescale));
        // 2^63 is exact as a double; anything at or beyond it does not fit.
        if (!(ticks > -0x1p63 && ticks < 0x1p63)) return std::nullopt;
        return MediaTime{std::int64_t(ticks)};
    }

    // The sum, or nothing when it would not fit 64 bits.
    std::optional<MediaTime> plus(MediaTime other) const {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(value, other.value, &sum)) return std::nullopt;
        return MediaTime{sum};
    }

    friend auto operator<=>(MediaTime, MediaTime) = default;
};

}  // namespace pelmar
