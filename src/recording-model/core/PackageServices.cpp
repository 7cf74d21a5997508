/*
 * Adapts RecordingSession's static calls to the shell's interface, turning its typed errors into
 * sentences, and forwards renderer making and editor opening to the optional hooks.
 */
#include "recording-model/core/PackageServices.h"

#include "recording-model/core/RecordingSession.h"

namespace pelmar {

PackageServices::PackageServices(Hooks hooks) : hooks_(std::move(hooks)) {}

std::vector<LegacyRecordingFailure> PackageServices::migrateLegacy(const std::filesystem::path& library) {
    std::vector<LegacyRecordingFailure> failures;
    for (const RecordingSession::MigrationFailure& failure : RecordingSession::migrateLegacy(library))
        failures.push_back({failure.name, failure.error.description()});
    return failures;
}

std::expected<std::shared_ptr<const RecordingSession>, QString> PackageServices::load(
    const std::filesystem::path& package) {
    std::expected<RecordingSession, RecordingError> session = RecordingSession::load(package);
    if (!session) return std::unexpected(session.error().description());
    // The session is moved, not copied, into one shared read-only object, which openEditor later
    // takes in the same form.
    return std::make_shared<const RecordingSession>(*std::move(session));
}

std::unique_ptr<VideoRenderer> PackageServices::makeRenderer() {
    // Calling an empty std::function throws std::bad_function_call, so an unset hook is tested
    // first and gives way to a plain VideoRenderer.
    return hooks_.makeRenderer ? hooks_.makeRenderer() : std::make_unique<VideoRenderer>();
}

void PackageServices::openEditor(std::shared_ptr<const RecordingSession> session,
                                 std::unique_ptr<VideoRenderer> renderer) {
    if (hooks_.openEditor) hooks_.openEditor(std::move(session), std::move(renderer));
}

}  // namespace pelmar
