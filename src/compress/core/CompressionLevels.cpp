/*
 * Ties each compression level to its number, its title and a fixed set of parameters.
 */
#include "compress/core/CompressionLevels.h"

namespace pelmar {

namespace {

// The values are positional: a field added or moved in LevelParameters must be matched in all
// three sets.
constexpr LevelParameters kLight{0, 256, 0.82, false, 0.82, 3000, 200, 0, false, 0, 0.7, 44100, 192000, 96000};
constexpr LevelParameters kBalanced{2560, 192, 0.62, true, 0.62, 2200, 150, 800, false, 1920, 0.5, 44100, 128000, 64000};
constexpr LevelParameters kStrong{1600, 96, 0.42, true, 0.45, 1600, 110, 480, true, 1280, 0.35, 32000, 64000, 32000};

}  // namespace

std::optional<CompressionLevel> compressionLevel(long long raw) {
    // Checked before the cast, which would turn -1 into a huge index. This undoes rawValue only
    // while allCompressionLevels lists the levels in the order of their enum values.
    if (raw < 0 || raw >= static_cast<long long>(allCompressionLevels.size())) return std::nullopt;
    return allCompressionLevels[static_cast<std::size_t>(raw)];
}

int rawValue(CompressionLevel level) { return static_cast<int>(level); }

QString title(CompressionLevel level) {
    switch (level) {
    case CompressionLevel::light: return QStringLiteral("Light");
    case CompressionLevel::balanced: return QStringLiteral("Balanced");
    case CompressionLevel::strong: return QStringLiteral("Strong");
    }
    return {};
}

const LevelParameters& parameters(CompressionLevel level) {
    switch (level) {
    case CompressionLevel::light: return kLight;
    case CompressionLevel::strong: return kStrong;
    // Balanced shares the final return, which also catches values outside the enum, so the
    // reference is always valid.
    case CompressionLevel::balanced: break;
    }
    return kBalanced;
}

}  // namespace pelmar
