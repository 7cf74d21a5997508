/*
 * Ties each conversion target to its text and to the media kinds that offer it, and remembers one
 * choice per kind in the program's defaults. `savedConvertTarget` brings these together: a stored
 * text counts only if it parses and the kind offers the result. The same text is also the
 * extension of converted files, so changing it affects both the stored choices and the file names.
 */
#include "compress/core/ConvertTarget.h"

#include "platform/core/Defaults.h"

#include <algorithm>
#include <array>

namespace pelmar {

namespace {

// `convertTarget` searches this list, so a target missing here could be saved but never read back.
constexpr std::array<ConvertTarget, 7> kAll{ConvertTarget::jpg, ConvertTarget::png, ConvertTarget::heic,
                                            ConvertTarget::mp4, ConvertTarget::gif, ConvertTarget::m4a,
                                            ConvertTarget::wav};

QString key(MediaKind kind) { return QStringLiteral("convertTargets") + name(kind); }

}  // namespace

QString rawValue(ConvertTarget target) {
    switch (target) {
    case ConvertTarget::jpg: return QStringLiteral("jpg");
    case ConvertTarget::png: return QStringLiteral("png");
    case ConvertTarget::heic: return QStringLiteral("heic");
    case ConvertTarget::mp4: return QStringLiteral("mp4");
    case ConvertTarget::gif: return QStringLiteral("gif");
    case ConvertTarget::m4a: return QStringLiteral("m4a");
    case ConvertTarget::wav: return QStringLiteral("wav");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a target without a case.
    return {};
}

QString label(ConvertTarget target) { return rawValue(target).toUpper(); }

std::optional<ConvertTarget> convertTarget(const QString& raw) {
    for (ConvertTarget target : kAll)
        if (rawValue(target) == raw) return target;
    return std::nullopt;
}

// The lists are static, so the returned reference stays valid after the call. Their order matters,
// since the first entry is the fallback.
const std::vector<ConvertTarget>& convertTargets(MediaKind kind) {
    static const std::vector<ConvertTarget> stills{ConvertTarget::jpg, ConvertTarget::png, ConvertTarget::heic};
    static const std::vector<ConvertTarget> movies{ConvertTarget::mp4, ConvertTarget::gif, ConvertTarget::m4a};
    static const std::vector<ConvertTarget> sounds{ConvertTarget::m4a, ConvertTarget::wav};
    static const std::vector<ConvertTarget> none;
    switch (kind) {
    case MediaKind::image:
    case MediaKind::animation: return stills;
    case MediaKind::video: return movies;
    case MediaKind::audio: return sounds;
    default: return none;
    }
}

ConvertTarget savedConvertTarget(MediaKind kind) {
    const std::vector<ConvertTarget>& targets = convertTargets(kind);
    // A stored "wav" for a video parses but is not among the movie targets, so the result is mp4.
    if (const std::optional<QString> stored = Defaults::shared().string(key(kind)))
        if (const std::optional<ConvertTarget> target = convertTarget(*stored))
            if (std::find(targets.begin(), targets.end(), *target) != targets.end()) return *target;
    return targets.empty() ? ConvertTarget::png : targets.front();
}

void saveConvertTarget(ConvertTarget target, MediaKind kind) {
    (void)Defaults::shared().set(key(kind), rawValue(target));
}

}  // namespace pelmar
