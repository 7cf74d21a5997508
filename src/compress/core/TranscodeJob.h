#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmar::Capture {

// The samples every decoded sound track is turned into before it is
// encoded again: 16-bit little-endian interleaved integers.
struct PcmFormat {
    int bitDepth = 16;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isNonInterleaved = false;
    bool operator==(const PcmFormat&) const = default;
};
inline constexpr PcmFormat pcm{};

// How a sound track is written.
struct AudioSettings {
    enum class Format { aac, pcm16 };
    Format format = Format::aac;
    double sampleRate = 44100; // Hz
    int channels = 2;          // 1 or 2
    int bitRate = 0;           // bits per second; AAC only
    bool operator==(const AudioSettings&) const = default;
};

// AAC at `bitrate` bits per second, mono or stereo.
inline AudioSettings aacSettings(int bitrate, double sampleRate, int channels) {
    return {AudioSettings::Format::aac, sampleRate, channels, bitrate};
}

// How a video track is written: H.264 (libx264, High profile, 4:2:0) at an
// average bit rate, or at a constant quality when `crf` is above 0.
struct VideoSettings {
    int width = 0, height = 0;
    std::int64_t bitRate = 0;
    int crf = 0;
    bool operator==(const VideoSettings&) const = default;
};

// The x264 preset of every video encode: the best quality per second of
// work on screen recordings at the compressor's bit rates.
inline constexpr const char* x264Preset = "veryfast";

// One stream of the source and what becomes of it.
struct TrackPlan {
    enum class Mode { copy, video, audio };
    int stream = 0;
    Mode mode = Mode::copy;
    VideoSettings video;
    AudioSettings audio;
    bool operator==(const TrackPlan&) const = default;
};

// One run of the transcoding pump: the source's planned streams into a new
// file of the muxer's format ("mp4", "ipod" for .m4a, "wav").
struct TranscodeJob {
    std::filesystem::path input;
    std::filesystem::path output;
    std::string muxer;
    std::vector<TrackPlan> tracks; // the first one reports progress
    double duration = 0;           // seconds, above 0
    bool faststart = false;        // the index before the media data
    bool copyTags = false;         // the source's title, artist … tags
    bool copyCover = false;        // the source's cover picture, when it has one
    int threads = 0;               // per codec; 0 lets FFmpeg choose
};

// Progress of the first track: its timestamp as a share of the duration,
// never below 0 and never above 0.99 (completion is the caller's to show).
inline double pumpProgress(double seconds, double duration) {
    return std::min(0.99, std::max(0.0, seconds / duration));
}

// The name of the worker that carries track `index`.
inline std::string transcodeQueueLabel(int index) { return "pelmar.transcode." + std::to_string(index); }

// Pictures taken from a movie at given times.
struct FrameRequest {
    std::vector<double> times; // seconds from the start, ascending
    int box = 0;               // longest side at most this; never enlarged
    int threads = 0;
};

}  // namespace pelmar::Capture
