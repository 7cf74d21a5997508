#pragma once

#include <cstdint>
#include <vector>

// GIF's variant of LZW, with codes up to 4094 as every decoder takes them
// and one freedom: a pixel may have two spellings (an unchanged pixel: the
// transparent index or its own colour). Each string starts with the
// spelling that matches further, and a full code table is kept while it
// still matches long strings.
namespace pelmar::GifLzw {

// The coded image data (without the minimum code size byte and the
// sub-block lengths) of `symbols`, one index per pixel; `others` holds each
// pixel's second spelling, or -1.
std::vector<std::uint8_t> encode(int minCodeSize, const std::vector<std::int16_t>& symbols,
                                 const std::vector<std::int16_t>& others);

}  // namespace pelmar::GifLzw
