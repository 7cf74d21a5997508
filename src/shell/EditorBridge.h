#pragma once

#include <QImage>
#include <filesystem>

namespace pelmar {

// The door to the screenshot editor. The annotation subsystem installs the
// real editor at start-up; until then opening does nothing visible.
class EditorBridge {
public:
    virtual ~EditorBridge() = default;

    // Opens a new editor window on the picture of `file`, brings it to the
    // front and activates the application. Reports no failure.
    virtual void open(const QImage& image, const std::filesystem::path& file) = 0;

    static EditorBridge& shared();
    // nullptr restores the bridge that does nothing.
    static void install(EditorBridge* bridge);
};

}  // namespace pelmar
