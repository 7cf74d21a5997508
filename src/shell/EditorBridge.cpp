#include "shell/EditorBridge.h"

namespace pelmar {

namespace {

class NoEditor final : public EditorBridge {
public:
    void open(const QImage&, const std::filesystem::path&) override {}
};

EditorBridge* fallback() {
    static NoEditor none;
    return &none;
}

EditorBridge*& installed() {
    static EditorBridge* bridge = fallback();
    return bridge;
}

}  // namespace

EditorBridge& EditorBridge::shared() { return *installed(); }

void EditorBridge::install(EditorBridge* bridge) { installed() = bridge ? bridge : fallback(); }

}  // namespace pelmar
