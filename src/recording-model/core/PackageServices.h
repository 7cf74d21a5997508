#pragma once

#include "shell/core/RecordingPackages.h"

#include <functional>
#include <memory>

namespace pelmar {

// The recording model's side of the shell's RecordingPackages: legacy
// migration and package loading. Making renderers and opening the editor
// belong to the renderer and the video editor, which plug in through the
// hooks; without them a renderer does nothing and no editor opens.
class PackageServices final : public RecordingPackages {
public:
    struct Hooks {
        std::function<std::unique_ptr<VideoRenderer>()> makeRenderer;
        std::function<void(std::shared_ptr<const RecordingSession>, std::unique_ptr<VideoRenderer>)> openEditor;
    };

    explicit PackageServices(Hooks hooks = {});

    // RecordingSession::migrateLegacy, each failure with its sentence.
    std::vector<LegacyRecordingFailure> migrateLegacy(const std::filesystem::path& library) override;
    // RecordingSession::load; the error is RecordingError::description().
    std::expected<std::shared_ptr<const RecordingSession>, QString> load(const std::filesystem::path& package) override;
    std::unique_ptr<VideoRenderer> makeRenderer() override;
    void openEditor(std::shared_ptr<const RecordingSession> session, std::unique_ptr<VideoRenderer> renderer) override;

private:
    Hooks hooks_;
};

}  // namespace pelmar
