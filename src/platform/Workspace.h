#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace pelmar {

// The user's file manager, reached over the session bus. Main thread only.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the folder of the files in the file manager with the files
    // selected ("Show in Folder"). Returns at once: without a file manager on
    // the bus the first file's folder is opened, and when nothing can open
    // it either, the handler set below is told.
    virtual void reveal(const std::vector<std::filesystem::path>& files) = 0;
    void reveal(const std::filesystem::path& file) { reveal(std::vector{file}); }

    static Workspace& shared();
    // Tests install a fake here; nullptr restores the Linux provider.
    static void install(Workspace* provider);

    // What the program does when no program could show `folder` (the
    // application shows a toast); called on the main thread.
    using Unshown = std::function<void(const std::filesystem::path& folder)>;
    static void setUnshown(Unshown handler);
    static void unshown(const std::filesystem::path& folder);
};

// org.freedesktop.FileManager1.ShowItems; when that call fails (no file
// manager answers), the desktop's opener (xdg-open, else gio) opens the
// folder instead, when its desktop has something that shows folders;
// otherwise the folder is reported unshown.
class LinuxWorkspace final : public Workspace {
public:
    using Workspace::reveal;
    void reveal(const std::vector<std::filesystem::path>& files) override;
};

class FakeWorkspace final : public Workspace {
public:
    using Workspace::reveal;
    void reveal(const std::vector<std::filesystem::path>& files) override {
        revealed.insert(revealed.end(), files.begin(), files.end());
    }
    std::vector<std::filesystem::path> revealed;
};

}  // namespace pelmar
