#include "render/core/MovieExport.h"

#include "render/core/CoreImageVideoRenderer.h"

namespace pelmar::MovieExport {

std::unique_ptr<VideoRenderer> makeRenderer() { return std::make_unique<CoreImageVideoRenderer>(); }

QFuture<Result> render(VideoRenderer& renderer, const EditorProject& project, const RecordingSession& session,
                       const std::filesystem::path& destination, std::function<void(double)> progress,
                       std::stop_token stop) {
    return static_cast<CoreImageVideoRenderer&>(renderer).render(project, session, destination, std::move(progress),
                                                                 std::move(stop));
}

}  // namespace pelmar::MovieExport
