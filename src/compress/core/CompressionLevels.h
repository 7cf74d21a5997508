#pragma once

#include "shell/core/CompressionServices.h"

#include <QString>
#include <array>
#include <optional>

namespace pelmar {

// The levels in their order; a level's position is its stored number.
inline constexpr std::array<CompressionLevel, 3> allCompressionLevels{
    CompressionLevel::light, CompressionLevel::balanced, CompressionLevel::strong};

// The level stored as `raw`: 0, 1 or 2; nothing for any other number.
std::optional<CompressionLevel> compressionLevel(long long raw);
// The level's stored number.
int rawValue(CompressionLevel level);
// "Light", "Balanced", "Strong".
QString title(CompressionLevel level);

// What each compressor reads for a level. Constants of the program, not
// settings. A side limit of 0 means the source's own size (no reduction);
// limits never enlarge anything.
struct LevelParameters {
    int imageMaxSide;          // longer side of a re-encoded image
    int paletteSize;           // colours asked of the PNG quantizer
    double jpegQuality;        // 0…1
    bool pdfReduceFileSize;    // shrink the re-saved document's images
    double pdfPageJpegQuality; // a PDF page drawn as a picture
    int pdfPageMaxSide;
    int pdfPageDpi;
    int gifMaxSide;            // longest side of an animation frame
    bool gifDropsFrames;       // every other frame, from 9 frames on
    int videoMaxSide;
    double videoBitRateFactor; // on the estimated bit rate; never below 250,000 bit/s
    int aacSampleRate;
    int aacStereoBitRate;      // two or more channels
    int aacMonoBitRate;
};

const LevelParameters& parameters(CompressionLevel level);

}  // namespace pelmar
