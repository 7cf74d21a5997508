#pragma once

#include "compress/core/MediaKind.h"

#include <QString>
#include <optional>
#include <vector>

namespace pelmar {

// What a file can be converted to.
enum class ConvertTarget { jpg, png, heic, mp4, gif, m4a, wav };

// "jpg", "png" …: the stored text of a target.
QString rawValue(ConvertTarget target);
// "JPG", "PNG" …: the label of the target's chip.
QString label(ConvertTarget target);
// The target whose stored text is exactly `raw`; nothing otherwise.
std::optional<ConvertTarget> convertTarget(const QString& raw);

// The targets offered for a kind, the default first; none for kinds that
// are only compressed.
const std::vector<ConvertTarget>& convertTargets(MediaKind kind);
// The user's stored target for a kind, always one of the kind's targets
// (its first when nothing fitting is stored); png for a kind without any.
ConvertTarget savedConvertTarget(MediaKind kind);
// Stores `target` for `kind`, whether or not the kind offers it.
void saveConvertTarget(ConvertTarget target, MediaKind kind);

}  // namespace pelmar
