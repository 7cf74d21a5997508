#pragma once

// The file of one track: a QuickTime-family movie written in fragments.
#include "recorder/modules/recordmedia/FFmpegErrors.h"
#include "shell/core/FFmpegObjects.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>

namespace pelmar::recordmedia {

class MovieFile {
public:
    // Makes the file (never over an existing one, never through a link) and
    // a muxer of `format` ("mov", or "ipod" for M4A) writing to it.
    static std::expected<std::unique_ptr<MovieFile>, PlatformError> create(const std::filesystem::path& file,
                                                                          const char* format);
    ~MovieFile();

    // Whether encoders must put their parameter sets in the stream's header.
    bool globalHeader() const;
    std::expected<AVStream*, PlatformError> addStream(const AVCodecContext* codec);
    // Writes the header: fragments of at most a second of the track, the
    // index ("moov") with the first.
    std::expected<void, PlatformError> start();
    // Muxes a packet. A fragment the muxer completes, and one that has waited
    // a second of real time (a still screen's few pictures), goes to the
    // file at once, not when the write buffer fills: a take cut short keeps it.
    std::expected<void, PlatformError> store(AVPacket* packet);
    // Completes and closes the file.
    std::expected<void, PlatformError> finish();
    // Closes it as far as it was written.
    void abandon();

    bool open() const { return output_ != nullptr; }

private:
    struct Closer {
        void operator()(AVFormatContext* c) const {
            if (c->pb) avio_closep(&c->pb);
            avformat_free_context(c);
        }
    };
    std::unique_ptr<AVFormatContext, Closer> output_;
    std::chrono::steady_clock::time_point lastFragment_ = std::chrono::steady_clock::now();
};

}  // namespace pelmar::recordmedia
