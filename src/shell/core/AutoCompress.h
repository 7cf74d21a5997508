#pragma once

#include <filesystem>

namespace pelmar {

// What the shell asks of the compression subsystem: shrinking a library
// screenshot in place after its card closes, and the compression panel that
// compress-on-copy runs. The subsystem installs its engine at start-up; until
// then the installed engine does nothing.
class CompressionEngine {
public:
    virtual ~CompressionEngine() = default;

    // Compresses `file` in place in the background (the replaced file goes to
    // the dated backups) and reports the sizes with a toast. Returns at once.
    virtual void compressInPlace(const std::filesystem::path& file) = 0;

    // Runs the compression panel on `file` and puts its output on the
    // clipboard unless the clipboard changed meanwhile. Returns at once.
    virtual void compressForCopy(const std::filesystem::path& file) = 0;

    static CompressionEngine& shared();
    // The compression subsystem (or a test) installs its engine; nullptr
    // restores the one that does nothing.
    static void install(CompressionEngine* engine);
};

namespace AutoCompress {

// Whether `file` qualifies: "autoCompressScreenshots" is on and the file is one
// image lying directly in the library folder (not in a subfolder, not a link).
bool applies(const std::filesystem::path& file);

// Hands a file that was just saved or kept in the library to the engine when
// it qualifies. Returns at once and reports nothing.
void process(const std::filesystem::path& file);

}  // namespace AutoCompress

namespace CompressOnCopy {

// The user default "compressOnCopy": true when absent or not a Boolean.
bool isEnabled();

// Hands the file to the engine's compress-on-copy. Returns at once.
void run(const std::filesystem::path& file);

}  // namespace CompressOnCopy

}  // namespace pelmar
