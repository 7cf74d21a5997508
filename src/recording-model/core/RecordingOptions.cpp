/*
 * Compares capture settings by value: options go field by field and lean on the source's
 * comparison, which settles the variant's case before its payload.
 */
#include "recording-model/core/RecordingOptions.h"

#include "recording-model/core/Exact.h"

namespace pelmar {

bool RecordingSource::operator==(const RecordingSource& o) const {
    // Display 5 and window 5 differ here; past this line the unchecked-looking std::get calls on
    // `o` cannot throw.
    if (value.index() != o.value.index()) return false;
    if (const Display* d = std::get_if<Display>(&value)) return d->id == std::get<Display>(o.value).id;
    if (const Window* w = std::get_if<Window>(&value)) return w->id == std::get<Window>(o.value).id;
    const Region& r = std::get<Region>(value);
    const Region& other = std::get<Region>(o.value);
    // QRectF's own == tolerates tiny differences, hence the helper.
    return r.displayID == other.displayID && exact::equal(r.rect, other.rect);
}

bool RecordingOptions::operator==(const RecordingOptions& o) const {
    // A field left out of this chain would let differing options compare equal. An absent ID
    // differs from a present but empty one.
    return source == o.source && microphoneID == o.microphoneID && cameraID == o.cameraID &&
           capturesSystemAudio == o.capturesSystemAudio && showsClicks == o.showsClicks &&
           countdownSeconds == o.countdownSeconds && framesPerSecond == o.framesPerSecond;
}

}  // namespace pelmar
