#pragma once

#include "recording-model/core/EditorProject.h"
#include "recording-model/core/RecordingSession.h"
#include "render/core/PlayerItem.h"
#include "render/core/RenderError.h"

#include <QFuture>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace pelmar {

class CoreImageVideoRenderer;

// What one editor window asks of its renderer: the preview item of an edit
// and the exported movie. The program's is the CoreImageVideoRenderer the
// opener made; tests put fakes in its place. Main thread only.
class EditorRenderer {
public:
    // As CoreImageVideoRenderer gives them.
    using PlayerItemResult = std::expected<std::shared_ptr<PlayerItem>, RenderError>;
    using RenderResult = std::expected<std::filesystem::path, RenderFailure>;  // the path written

    virtual ~EditorRenderer() = default;
    virtual QFuture<PlayerItemResult> playerItem(const EditorProject& project, const RecordingSession& session) = 0;
    virtual QFuture<RenderResult> render(const EditorProject& project, const RecordingSession& session,
                                         const std::filesystem::path& destination,
                                         std::function<void(double)> progress, std::stop_token stop) = 0;

    // The editor's side of `renderer`.
    static std::unique_ptr<EditorRenderer> wrap(std::unique_ptr<CoreImageVideoRenderer> renderer);
};

}  // namespace pelmar
