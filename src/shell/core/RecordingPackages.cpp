/*
 * Keeps one process-wide pointer to the recording services and points it at a do-nothing object
 * until install() supplies another, so shared() can be called at any time.
 */
#include "shell/core/RecordingPackages.h"

namespace pelmar {

namespace {

class NoRecordings final : public RecordingPackages {
public:
    std::vector<LegacyRecordingFailure> migrateLegacy(const std::filesystem::path&) override { return {}; }
    std::expected<std::shared_ptr<const RecordingSession>, QString> load(const std::filesystem::path&) override {
        // A success holding an empty pointer, so a caller must test the session as well as the
        // expected.
        return nullptr;
    }
    std::unique_ptr<VideoRenderer> makeRenderer() override { return std::make_unique<VideoRenderer>(); }
    void openEditor(std::shared_ptr<const RecordingSession>, std::unique_ptr<VideoRenderer>) override {}
};

RecordingPackages* noPackages() {
    static NoRecordings none;
    return &none;
}

// Returned by reference so install() can replace the pointer; being function-local, it is set on
// first use, whatever the static initialisation order.
RecordingPackages*& installedPackages() {
    static RecordingPackages* services = noPackages();
    return services;
}

}  // namespace

RecordingPackages& RecordingPackages::shared() { return *installedPackages(); }

void RecordingPackages::install(RecordingPackages* services) {
    installedPackages() = services ? services : noPackages();
}

}  // namespace pelmar
