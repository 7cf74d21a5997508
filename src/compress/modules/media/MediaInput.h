#pragma once

// What the media module's parts share: owners for FFmpeg's objects and the
// one way a source file is opened.
#include "shell/core/FFmpegObjects.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace pelmar::media {

using ffmpeg::CodecPtr;
using ffmpeg::FramePtr;
using ffmpeg::InputPtr;
using ffmpeg::PacketPtr;
using ffmpeg::quarterTurns;
using ffmpeg::SwrPtr;
using ffmpeg::SwsPtr;

// Decoders refuse pictures beyond this many pixels before allocating them.
inline constexpr std::int64_t kMaxPixels = std::int64_t(8192) * 8192;

// "file:" + the path, so that no part of a file name is read as a protocol.
std::string fileUrl(const std::filesystem::path& file);

// Stops blocking reads and writes once the stop is requested.
AVIOInterruptCB interruptOn(const std::stop_token* stop);

// The source with its stream information read: the "file" protocol only, and
// nothing when its format is only guessed (probe score 25 or less: random
// bytes named .mp3 probe at 1, yet FFmpeg would open them as MP3).
std::optional<InputPtr> openInput(const std::filesystem::path& file, const std::stop_token* stop = nullptr);

// An opened decoder for the stream.
CodecPtr openDecoder(const AVStream* stream, int threads);

// Seconds from the file's start (its earliest timestamp) of a timestamp in
// the stream's time base.
double secondsOf(const AVFormatContext* format, const AVStream* stream, std::int64_t timestamp);

// The stream's start offset in its own time base: what is taken off every
// timestamp so the output begins at 0.
std::int64_t startOffset(const AVFormatContext* format, const AVStream* stream);

}  // namespace pelmar::media
