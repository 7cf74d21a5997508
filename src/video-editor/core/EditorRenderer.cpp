/*
 * Hides a CoreImageVideoRenderer behind the EditorRenderer interface. wrap() hands the concrete
 * renderer to an adapter that owns it, forwards preview and export calls to it, and returns its
 * futures unchanged.
 */
#include "video-editor/core/EditorRenderer.h"

#include "render/core/CoreImageVideoRenderer.h"

namespace pelmar {

namespace {

// The adapter returns the renderer's futures as they are, so both classes must name the same
// result types; changing one alias alone stops the build here.
static_assert(std::is_same_v<EditorRenderer::PlayerItemResult, CoreImageVideoRenderer::PlayerItemResult>);
static_assert(std::is_same_v<EditorRenderer::RenderResult, CoreImageVideoRenderer::RenderResult>);

class WrappedRenderer final : public EditorRenderer {
public:
    explicit WrappedRenderer(std::unique_ptr<CoreImageVideoRenderer> renderer) : renderer_(std::move(renderer)) {}

    QFuture<PlayerItemResult> playerItem(const EditorProject& project, const RecordingSession& session) override {
        return renderer_->playerItem(project, session);
    }
    QFuture<RenderResult> render(const EditorProject& project, const RecordingSession& session,
                                 const std::filesystem::path& destination, std::function<void(double)> progress,
                                 std::stop_token stop) override {
        return renderer_->render(project, session, destination, std::move(progress), std::move(stop));
    }

private:
    std::unique_ptr<CoreImageVideoRenderer> renderer_;
};

}  // namespace

std::unique_ptr<EditorRenderer> EditorRenderer::wrap(std::unique_ptr<CoreImageVideoRenderer> renderer) {
    // A null argument is replaced by a default-made renderer, so the adapter can forward without
    // checking renderer_.
    if (!renderer) renderer = std::make_unique<CoreImageVideoRenderer>();
    return std::make_unique<WrappedRenderer>(std::move(renderer));
}

}  // namespace pelmar
