#pragma once

#include <filesystem>

namespace pelmar {

// Where the editor's Copy hands its scratch copy for compression. The
// compression panel that compress-on-copy opens is not built yet, so the
// installed road stays off; it will ask CompressOnCopy::isEnabled() and call
// CompressOnCopy::run() once the panel exists. Tests install their own.
class CopyCompression {
public:
    virtual ~CopyCompression() = default;
    virtual bool isEnabled() const = 0;
    // Takes over `file` (a PNG in the scratch folder). Returns at once.
    virtual void run(const std::filesystem::path& file) = 0;

    static CopyCompression& shared();
    // nullptr restores the road that is off.
    static void install(CopyCompression* road);
};

}  // namespace pelmar
