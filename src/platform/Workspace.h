#pragma once

#include <filesystem>
#include <vector>

namespace pelmar {

// The user's file manager, reached over the session bus. Main thread only.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the folder of the files in the file manager with the files
    // selected ("Show in Folder"). Returns at once and reports nothing:
    // without a file manager on the bus the first file's folder is opened.
    virtual void reveal(const std::vector<std::filesystem::path>& files) = 0;
    void reveal(const std::filesystem::path& file) { reveal(std::vector{file}); }

    static Workspace& shared();
    // Tests install a fake here; nullptr restores the Linux provider.
    static void install(Workspace* provider);
};

// org.freedesktop.FileManager1.ShowItems; when that call fails (no file
// manager answers), the desktop's handler opens the folder instead.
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
