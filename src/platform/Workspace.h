#pragma once

#include <filesystem>
#include <vector>

namespace pelmar {

// The user's file manager, reached over the session bus. Main thread only.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the folder of `file` in the file manager with the file selected
    // ("Show in Folder"). Returns at once and reports nothing: without a file
    // manager on the bus nothing happens.
    virtual void reveal(const std::filesystem::path& file) = 0;

    static Workspace& shared();
    // Tests install a fake here; nullptr restores the Linux provider.
    static void install(Workspace* provider);
};

// org.freedesktop.FileManager1.ShowItems, sent without waiting for a reply.
class LinuxWorkspace final : public Workspace {
public:
    void reveal(const std::filesystem::path& file) override;
};

class FakeWorkspace final : public Workspace {
public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

}  // namespace pelmar
