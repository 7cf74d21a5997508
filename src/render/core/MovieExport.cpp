#include "render/core/MovieExport.h"

#include "render/core/CoreImageVideoRenderer.h"

#include <system_error>

namespace pelmar::MovieExport {

std::unique_ptr<VideoRenderer> makeRenderer() { return std::make_unique<CoreImageVideoRenderer>(); }

QFuture<Result> render(VideoRenderer& renderer, const EditorProject& project, const RecordingSession& session,
                       const std::filesystem::path& destination, std::function<void(double)> progress,
                       std::stop_token stop) {
    return static_cast<CoreImageVideoRenderer&>(renderer)
        .render(project, session, destination, std::move(progress), std::move(stop))
        .then([destination](CoreImageVideoRenderer::RenderResult written) -> Result {
            if (!written) return std::unexpected(written.error());
            // The renderer never writes over a file: a file already at the
            // chosen name (one the user agreed to replace) is replaced only
            // now that the new movie is whole.
            if (*written != destination) {
                std::error_code ec;
                std::filesystem::rename(*written, destination, ec);
                if (ec) {
                    const QString why = QString::fromStdString(ec.message());
                    std::filesystem::remove(*written, ec);
                    return std::unexpected(RenderError::writer(why));
                }
            }
            return {};
        });
}

}  // namespace pelmar::MovieExport
