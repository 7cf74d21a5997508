#pragma once

namespace pelmar {

enum class CompressionLevel { light, balanced, strong };

// The saved level, the integer default "compressionLevel": 0 light, 2 strong,
// anything else (or nothing) balanced.
CompressionLevel savedCompressionLevel();

// What start-up and the two clipboard shortcuts ask of the compression
// subsystem besides automatic compression. It installs the real services;
// until then the watches stay off, no backup is purged and the clipboard is
// left alone.
class CompressionServices {
public:
    virtual ~CompressionServices() = default;

    // Starts or stops the clipboard watch per "optimiseClipboard".
    virtual void syncClipboardOptimizer() = 0;
    // Starts or stops the screenshot-folder watch per "optimiseSystemCaptures".
    virtual void syncSystemCaptureWatcher() = 0;
    // Deletes the dated backups older than 14 days.
    virtual void purgeOldOriginals() = 0;
    // Optimises the image on the clipboard once, announcing the outcome with
    // a toast. Returns at once.
    virtual void optimizeClipboard(CompressionLevel level) = 0;
    // Whether `optimizeClipboard` is the clipboard optimiser's real work.
    // Until services say so, the two clipboard shortcuts are not grabbed.
    virtual bool optimizesClipboard() const { return false; }

    static CompressionServices& shared();
    // nullptr restores the services that do nothing. Not owned.
    static void install(CompressionServices* services);
};

}  // namespace pelmar
