#include "shell/PointerPresses.h"

namespace pelmar {

namespace {

// Until a desktop-wide source exists, outside presses are only those seen in
// this program's own windows (watched by the panels themselves).
class NoPresses final : public PointerPresses {
public:
    std::unique_ptr<QObject> watch(std::function<void()>) override { return std::make_unique<QObject>(); }
};

PointerPresses* fallback() {
    static NoPresses none;
    return &none;
}

PointerPresses*& installed() {
    static PointerPresses* provider = fallback();
    return provider;
}

}  // namespace

PointerPresses& PointerPresses::shared() { return *installed(); }

void PointerPresses::install(PointerPresses* provider) { installed() = provider ? provider : fallback(); }

}  // namespace pelmar
