/*
 * Keeps the one process-wide handler for compressing copies, starting with one that does nothing.
 */
#include "annotate/CopyCompression.h"

namespace pelmar {

namespace {

class Off final : public CopyCompression {
public:
    bool isEnabled() const override { return false; }
    void run(const std::filesystem::path&) override {}
};

CopyCompression* fallback() {
    static Off off;
    return &off;
}

CopyCompression*& installed() {
    static CopyCompression* road = fallback();
    return road;
}

}  // namespace

CopyCompression& CopyCompression::shared() { return *installed(); }

// The pointer is not owned: an installed object must outlive its use here.
void CopyCompression::install(CopyCompression* road) { installed() = road ? road : fallback(); }

}  // namespace pelmar
