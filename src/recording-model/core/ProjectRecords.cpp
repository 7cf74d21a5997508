/*
 * Gives the project records their behaviour: exact comparison, conversion to the drawing types,
 * fading and the strings of their enums. A TimedMark compares through its MarkShape and an
 * AudioMix through its MusicTrack, so a difference deep inside reaches the outer record. MarkShape
 * and BackgroundStyle hold the stored form and build a Mark or a Backdrop on request, without
 * keeping it.
 */
#include "recording-model/core/ProjectRecords.h"

#include "recording-model/core/Exact.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

bool VideoSegment::operator==(const VideoSegment& o) const {
    return id == o.id && start == o.start && end == o.end && speed == o.speed;
}

bool ZoomSegment::operator==(const ZoomSegment& o) const {
    // QPointF's own == is approximate, so the points go through exact::equal; otherwise a very
    // small move of the focus would count as no change.
    return id == o.id && start == o.start && end == o.end && level == o.level &&
           exact::equal(focusPoint, o.focusPoint) && followsCursor == o.followsCursor && isOn == o.isOn;
}

bool MarkShape::operator==(const MarkShape& o) const {
    return kind == o.kind && exact::equal(from, o.from) && exact::equal(to, o.to) && exact::equal(points, o.points) &&
           text == o.text && colorHex == o.colorHex && width == o.width;
}

Mark MarkShape::mark() const {
    // Each byte is shifted down and masked: 0xE8A87C gives red 232, green 168 and blue 124. The
    // mask on red also drops the top eight bits.
    const QColor color = QColor::fromRgb((colorHex >> 16) & 0xFF, (colorHex >> 8) & 0xFF, colorHex & 0xFF);
    return Mark{.kind = kind, .from = from, .to = to, .points = points, .text = text, .color = color, .width = width};
}

void MarkShape::drag(Mark::Handle handle, QPointF point, QPointF delta) {
    // Works on a temporary Mark so that the geometry rules stay in Mark::drag. Just the three
    // geometric fields come back; the colour does not, which keeps the top bits of colorHex as
    // they were.
    Mark dragged = mark();
    dragged.drag(handle, point, delta);
    from = dragged.from;
    to = dragged.to;
    points = dragged.points;
}

bool TimedMark::operator==(const TimedMark& o) const {
    return id == o.id && shape == o.shape && start == o.start && end == o.end && fadeIn == o.fadeIn &&
           fadeOut == o.fadeOut;
}

double TimedMark::opacity(double t) const {
    // Written so that NaN, in t or a bound, shows nothing.
    if (!(t >= start && t <= end)) return 0;
    double opacity = 1;
    // With start 2, end 5 and both fades 0.3, t = 2.15 gives 0.5 and so does t = 4.85. Fades that
    // overlap do not add up: the smaller one counts, so a mark of 0.4 seconds peaks at about 0.67.
    // The range check above keeps both quotients from going below 0.
    if (fadeIn > 0) opacity = std::min(opacity, (t - start) / fadeIn);
    if (fadeOut > 0) opacity = std::min(opacity, (end - t) / fadeOut);
    return opacity;
}

bool BackgroundStyle::operator==(const BackgroundStyle& o) const {
    return presetName == o.presetName && padding == o.padding && cornerRadius == o.cornerRadius && shadow == o.shadow &&
           ratio == o.ratio;
}

Backdrop BackgroundStyle::backdrop() const {
    Backdrop result;
    const QList<Backdrop::Preset>& presets = Backdrop::presets();
    const auto named = std::find_if(presets.begin(), presets.end(),
                                    [&](const Backdrop::Preset& preset) { return preset.name == presetName; });
    if (named != presets.end()) result.preset = *named;
    result.padding = padding;
    result.cornerRadius = cornerRadius;
    result.shadow = shadow;
    result.ratio = ratio;
    return result;
}

bool CameraBubble::operator==(const CameraBubble& o) const {
    return isVisible == o.isVisible && shape == o.shape && size == o.size && corner == o.corner &&
           isMirrored == o.isMirrored && filter == o.filter;
}

bool MusicTrack::operator==(const MusicTrack& o) const { return url == o.url && volume == o.volume; }

bool AudioMix::operator==(const AudioMix& o) const {
    // Two absent tracks are equal, an absent and a present one are not, and two present ones
    // compare by url and volume.
    return micGainDecibels == o.micGainDecibels && isMuted == o.isMuted && normalizes == o.normalizes &&
           music == o.music;
}

bool CursorStyle::operator==(const CursorStyle& o) const {
    return look == o.look && size == o.size && smoothsMovement == o.smoothsMovement &&
           highlightsClicks == o.highlightsClicks;
}

bool ExportSettings::operator==(const ExportSettings& o) const {
    return format == o.format && quality == o.quality && speed == o.speed;
}

QString rawValue(CameraBubble::Shape shape) {
    // No default case, so a compiler can warn when a new enumerator has no string. A value outside
    // the enum gives a null string.
    switch (shape) {
    case CameraBubble::Shape::circle: return QStringLiteral("Circle");
    case CameraBubble::Shape::rounded: return QStringLiteral("Rounded");
    case CameraBubble::Shape::square: return QStringLiteral("Square");
    }
    return {};
}

QString rawValue(CameraBubble::Corner corner) {
    // Spelled differently from the shapes above; as these strings are stored, a change of case is
    // a change of format.
    switch (corner) {
    case CameraBubble::Corner::topLeft: return QStringLiteral("topLeft");
    case CameraBubble::Corner::topRight: return QStringLiteral("topRight");
    case CameraBubble::Corner::bottomLeft: return QStringLiteral("bottomLeft");
    case CameraBubble::Corner::bottomRight: return QStringLiteral("bottomRight");
    }
    return {};
}

QString rawValue(CursorStyle::Look look) {
    switch (look) {
    case CursorStyle::Look::arrow: return QStringLiteral("arrow");
    case CursorStyle::Look::dot: return QStringLiteral("dot");
    case CursorStyle::Look::hidden: return QStringLiteral("hidden");
    }
    return {};
}

QString rawValue(ExportSettings::Format format) {
    switch (format) {
    case ExportSettings::Format::mp4: return QStringLiteral("MP4");
    case ExportSettings::Format::mov: return QStringLiteral("MOV");
    }
    return {};
}

QString rawValue(ExportSettings::Quality quality) {
    switch (quality) {
    // An enumerator cannot begin with a digit, so the names are turned round: p720 is "720p" and
    // k4 is "4K".
    case ExportSettings::Quality::p720: return QStringLiteral("720p");
    case ExportSettings::Quality::p1080: return QStringLiteral("1080p");
    case ExportSettings::Quality::k4: return QStringLiteral("4K");
    }
    return {};
}

}  // namespace pelmar
