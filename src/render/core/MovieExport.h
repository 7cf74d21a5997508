#pragma once

#include "render/core/RenderError.h"
#include "shell/core/RecordingPackages.h"

#include <QFuture>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace pelmar {

struct EditorProject;
struct RecordingSession;

// The renderer's export for code that only writes movies (the record card),
// without the renderer's own headers and their media types.
namespace MovieExport {

using Result = std::expected<void, RenderFailure>;

// A new renderer with empty caches, as the video editor takes it.
std::unique_ptr<VideoRenderer> makeRenderer();

// CoreImageVideoRenderer::render on a renderer made by makeRenderer.
QFuture<Result> render(VideoRenderer& renderer, const EditorProject& project, const RecordingSession& session,
                       const std::filesystem::path& destination, std::function<void(double)> progress,
                       std::stop_token stop);

}  // namespace MovieExport

}  // namespace pelmar
