/*
 * Keeps one process-wide editor pointer that starts at a do-nothing object and goes back to it on
 * a null install, so callers of shared() need no null check.
 */
#include "shell/EditorBridge.h"

namespace pelmar {

namespace {

class NoEditor final : public EditorBridge {
public:
    void open(const QImage&, const std::filesystem::path&) override {}
};

EditorBridge* noEditor() {
    static NoEditor none;
    return &none;
}

EditorBridge*& installedEditor() {
    static EditorBridge* bridge = noEditor();
    return bridge;
}

}  // namespace

EditorBridge& EditorBridge::shared() { return *installedEditor(); }

void EditorBridge::install(EditorBridge* bridge) { installedEditor() = bridge ? bridge : noEditor(); }

}  // namespace pelmar
