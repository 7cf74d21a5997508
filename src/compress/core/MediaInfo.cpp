/*
 * Answers questions about an already probed media file from the numbers and codec names its
 * streams carry, without opening the file. The stream pickers hand out pointers into the
 * MediaInfo's own vector, so these hold only while that object lives and its streams stay
 * unchanged. channelCount and mp4Passthrough build on the pickers, while estimatedDataRate goes
 * over all streams, cover art included.
 */
#include "compress/core/MediaInfo.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace pelmar::Capture {

namespace {

const StreamInfo* first(const MediaInfo& info, StreamInfo::Type type) {
    const auto it = std::find_if(info.streams.begin(), info.streams.end(), [type](const StreamInfo& s) {
        return s.type == type && !s.attachedPicture;
    });
    return it == info.streams.end() ? nullptr : &*it;
}

}  // namespace

const StreamInfo* MediaInfo::firstVideo() const { return first(*this, StreamInfo::Type::video); }
const StreamInfo* MediaInfo::firstAudio() const { return first(*this, StreamInfo::Type::audio); }

std::vector<const StreamInfo*> MediaInfo::movieStreams() const {
    std::vector<const StreamInfo*> kept;
    for (const StreamInfo& s : streams)
        if (!s.attachedPicture && (s.type == StreamInfo::Type::video || s.type == StreamInfo::Type::audio))
            kept.push_back(&s);
    return kept;
}

float estimatedDataRate(const MediaInfo& info, const StreamInfo& stream) {
    if (stream.bitRate > 0) return static_cast<float>(stream.bitRate);
    if (info.duration <= 0 || info.fileSize <= 0) return 0;
    double rate = static_cast<double>(info.fileSize) * 8 / info.duration;
    // Ten seconds in 5,000,000 bytes make 4,000,000 bits a second; a sound track stating 128,000
    // leaves 3,872,000. Other streams that state no rate take nothing off, so their share stays in
    // the result.
    for (const StreamInfo& other : info.streams)
        if (other.index != stream.index && other.bitRate > 0) rate -= static_cast<double>(other.bitRate);
    return rate > 0 ? static_cast<float>(rate) : 0;
}

int channelCount(const std::optional<MediaInfo>& info) {
    const StreamInfo* audio = info ? info->firstAudio() : nullptr;
    if (!audio) return 2;
    return audio->channels < 2 ? 1 : 2;
}

bool sameLength(double first, double second) {
    return std::isfinite(first) && std::isfinite(second) && first > 0 && std::abs(first - second) < 0.5;
}

bool mp4Passthrough(const MediaInfo& info) {
    static const std::set<std::string> playable{"h264", "hevc", "aac", "mp3", "alac"};
    const std::vector<const StreamInfo*> kept = info.movieStreams();
    // all_of is true for an empty list, so the first test is what refuses a file without picture
    // or sound.
    return !kept.empty() && std::all_of(kept.begin(), kept.end(),
                                        [](const StreamInfo* s) { return playable.contains(s->codec); });
}

}  // namespace pelmar::Capture
