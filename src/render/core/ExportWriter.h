#pragma once

#include "recording-model/core/ProjectRecords.h"
#include "render/core/AudioMixer.h"
#include "render/core/FrameRecipe.h"
#include "render/core/OutputTimeline.h"

#include <QSize>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pelmar {

// Everything one export needs, fixed before writing starts.
struct ExportJob {
    OutputTimeline timeline;
    Footage screen;
    std::optional<Footage> camera;  // absent whenever the bubble is hidden
    std::shared_ptr<const FrameRecipe> recipe;
    ExportSettings::Format format = ExportSettings::Format::mp4;
    AudioBuild audio;  // empty: a movie without sound
};

// Writes an export at 30 frames a second in a pipeline over the CPUs the
// process may use: the reader ("pelmar.render.r") reads the screen and
// camera forwards, one HeldFrames each reopened at the start of every output
// piece; composers ("pelmar.render.c", one per usable CPU, at most four)
// draw the frames with the recipe and convert them to the encoder's format;
// the video lane ("pelmar.render.0") encodes them in order. Bounded queues
// between them hold a few frames. The audio lane ("pelmar.render.1", only
// with sound) encodes the mix, kept within a second of the video so the
// muxer interleaves without piling up packets. The first failure stops every
// lane; so does the stop token.
//
// The movie is written to a hidden temporary sibling of the destination and
// given its name only once complete, never replacing a file: when another
// program put one there meanwhile, the movie takes the next free numbered
// name ("Take-2.mp4", "Take-3.mp4", ...). A failure or a stop removes the
// temporary file and leaves the destination as it was.
namespace ExportWriter {

inline constexpr int rate = 30;

// Frames an output of `duration` gets: 30 a second, halves rounded away
// from zero, at least one.
std::int64_t frameCount(MediaTime duration);

// The average video bit rate: the whole part of width x height x 30 x 0.08.
std::int64_t bitRate(QSize size);

// The temporary file's name beside `destination`: "." + its name + "." +
// `tag` + ".part".
std::filesystem::path temporarySibling(const std::filesystem::path& destination, std::uint32_t tag);

// "Take.mp4" with the number k: "Take-k.mp4" beside it.
std::filesystem::path numberedSibling(const std::filesystem::path& destination, int k);

// Writes the job's movie to `destination` (or the next free numbered name)
// and returns the path written. `progress` gets values from any
// thread: steps of at least 0.005, never above 0.99 (the caller reports 1.0
// when this returns). RenderCancelled when `stop` is requested before a
// failure happened.
std::expected<std::filesystem::path, RenderFailure> write(const ExportJob& job, const std::filesystem::path& destination,
                                         const std::function<void(double)>& progress, std::stop_token stop);

}  // namespace ExportWriter

}  // namespace pelmar
