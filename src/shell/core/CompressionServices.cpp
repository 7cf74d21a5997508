/*
 * Keeps the process-wide pointer to the compression services and reads the saved level; callers go
 * through shared(), which yields a do-nothing object until install() supplies another.
 */
#include "shell/core/CompressionServices.h"

#include "platform/core/Defaults.h"

namespace pelmar {

namespace {

class NoCompressionServices final : public CompressionServices {
public:
    void syncClipboardOptimizer() override {}
    void syncSystemCaptureWatcher() override {}
    void purgeOldOriginals() override {}
    void optimizeClipboard(CompressionLevel) override {}
};

CompressionServices* noServices() {
    static NoCompressionServices none;
    return &none;
}

// Returns a reference to the pointer itself, so install() can assign through it. The pointer
// starts at the do-nothing object and install() swaps null for that object, so shared() has no
// null to dereference.
CompressionServices*& installedServices() {
    static CompressionServices* services = noServices();
    return services;
}

}  // namespace

CompressionLevel savedCompressionLevel() {
    switch (Defaults::shared().integer(QStringLiteral("compressionLevel")).value_or(1)) {
    case 0: return CompressionLevel::light;
    case 2: return CompressionLevel::strong;
    default: return CompressionLevel::balanced;
    }
}

CompressionServices& CompressionServices::shared() { return *installedServices(); }

void CompressionServices::install(CompressionServices* services) {
    installedServices() = services ? services : noServices();
}

}  // namespace pelmar
