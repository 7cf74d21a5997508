/*
 * Keeps one opener for the whole process behind a mutex and hands each request to open a clip to
 * it.
 */
#include "design/core/VideoClip.h"

#include <mutex>

namespace pelmar::ClipReaders {

namespace {

struct InstalledClipOpener {
    std::mutex lock;
    Opener opener;
};

InstalledClipOpener& installedClipOpener() {
    static InstalledClipOpener installed;
    return installed;
}

}  // namespace

void install(Opener opener) {
    InstalledClipOpener& installed = installedClipOpener();
    std::lock_guard guard(installed.lock);
    installed.opener = std::move(opener);
}

std::expected<std::unique_ptr<ClipReader>, QString> open(const ClipSource& source, const ClipScale& scale) {
    Opener opener;
    {
        InstalledClipOpener& installed = installedClipOpener();
        std::lock_guard guard(installed.lock);
        // The copy is called after the lock is released, so a slow open does not hold up other
        // threads and install() can replace the opener meanwhile.
        opener = installed.opener;
    }
    if (!opener) return std::unexpected(QStringLiteral("no movie reader is installed"));
    return opener(source, scale);
}

}  // namespace pelmar::ClipReaders
