/*
 * Decides which files go to the compression engine and hands them over. One process-wide pointer
 * holds the current engine and starts at a do-nothing one, so callers need no null check.
 * Automatic compression tests the setting, then the file, its folder and its name;
 * compress-on-copy passes its file straight on.
 */
#include "shell/core/AutoCompress.h"

#include "platform/core/Defaults.h"
#include "shell/core/CaptureLibrary.h"

#include <QMimeDatabase>
#include <system_error>

namespace pelmar {

namespace {

// Until the compression subsystem installs its own, nothing is compressed.
class IdleCompression final : public CompressionEngine {
public:
    void compressInPlace(const std::filesystem::path&) override {}
    void compressForCopy(const std::filesystem::path&) override {}
};

CompressionEngine* noEngine() {
    static IdleCompression idle;
    return &idle;
}

CompressionEngine*& installedEngine() {
    static CompressionEngine* engine = noEngine();
    return engine;
}

// Goes by the extension alone and never reads the file, so a text file named "a.png" counts as an
// image.
bool isImageName(const std::filesystem::path& file) {
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(QString::fromStdString(file.filename().string()),
                                              QMimeDatabase::MatchExtension);
    return type.name().startsWith(u"image/");
}

}  // namespace

CompressionEngine& CompressionEngine::shared() { return *installedEngine(); }

void CompressionEngine::install(CompressionEngine* engine) {
    installedEngine() = engine ? engine : noEngine();
}

bool AutoCompress::applies(const std::filesystem::path& file) {
    if (!Defaults::shared().boolean(QStringLiteral("autoCompressScreenshots")).value_or(false))
        return false;
    std::error_code ec;
    // The link test is needed because is_regular_file follows links and would accept a link to an
    // image.
    if (std::filesystem::is_symlink(file, ec) || !std::filesystem::is_regular_file(file, ec))
        return false;
    // Both folders are resolved before comparing, so a library reached through a link still
    // matches: with ~/Pictures linked to /data/p, both sides become /data/p/pelmar.
    const auto folder = std::filesystem::weakly_canonical(Capture::libraryFolder(), ec);
    if (ec)
        return false;
    const auto parent = std::filesystem::weakly_canonical(file.parent_path(), ec);
    if (ec || parent != folder)
        return false;
    return isImageName(file);
}

void AutoCompress::process(const std::filesystem::path& file) {
    if (applies(file))
        CompressionEngine::shared().compressInPlace(file);
}

bool CompressOnCopy::isEnabled() {
    return Defaults::shared().boolean(QStringLiteral("compressOnCopy")).value_or(true);
}

// Does not consult isEnabled(); that is left to the caller.
void CompressOnCopy::run(const std::filesystem::path& file) {
    CompressionEngine::shared().compressForCopy(file);
}

}  // namespace pelmar
