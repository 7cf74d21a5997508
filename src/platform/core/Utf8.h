#pragma once

#include <cstddef>
#include <string_view>

namespace pelmar {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or minus
// the length of its maximal ill-formed part (never 0 for non-empty input).
inline int utf8Sequence(std::string_view bytes) {
    const auto byte = [&](std::size_t k) -> unsigned { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0; };
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    int follow = 0;
    unsigned low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k <= follow; ++k) {
        const unsigned b = byte(static_cast<std::size_t>(k));
        if (b < (k == 1 ? low : 0x80u) || b > (k == 1 ? high : 0xBFu)) return -k;
    }
    return follow + 1;
}

}  // namespace pelmar
