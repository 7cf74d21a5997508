/*
 * Finds shared modules on disk, opens them and hands out their function tables. load() is the way
 * in: under one mutex it looks the name up in the registry, on a first request searches the
 * folders through open(), and then compares version and size with what the caller expects.
 * Outcomes stay in the registry, so folders must be added before the first load of a module that
 * lies in them.
 */
#include "platform/core/Modules.h"

#include "InstallDirs.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pelmar::Modules {

namespace {

namespace fs = std::filesystem;

using Entry = const void* (*)(int* version, std::size_t* size);

// What opening a module gave: its table and what it was built for.
struct Opened {
    fs::path path;
    const void* table = nullptr;
    int version = 0;
    std::size_t size = 0;
};

struct Registry {
    std::mutex mutex;
    std::vector<fs::path> folders;
    // Outcomes by name, failures included: a missing module is looked for once.
    std::map<std::string, std::expected<Opened, QString>> opened;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// If the link to the running program cannot be read, only the added folders are searched.
std::vector<fs::path> searchFolders(const std::vector<fs::path>& added) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return searchList(ec ? fs::path() : self, added);
}

// The first folder that holds the file decides: when that file fails to open or has no table,
// later folders are not tried.
std::expected<Opened, QString> open(const std::string& name, const std::vector<fs::path>& folders) {
    const std::string file = "pelmar-" + name + ".so";
    for (const fs::path& folder : folders) {
        const fs::path path = folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        // Bound now, so a missing library shows here and not halfway through a call.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return std::unexpected(QString::fromLocal8Bit(::dlerror()));
        Opened opened{path};
        // The entry function fills in version and size, which load() compares later.
        if (const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "pelmar_module_entry")))
            opened.table = entry(&opened.version, &opened.size);
        // The handle is not closed on success, because the table lies inside the module and must
        // outlive this call.
        if (opened.table) return opened;
        ::dlclose(handle);
        return std::unexpected(QStringLiteral("%1 is not a module of pelmar").arg(QString::fromStdString(path.string())));
    }
    return std::unexpected(QStringLiteral("%1 was not found beside the program or in its module folder").arg(QString::fromStdString(file)));
}

}  // namespace

std::vector<fs::path> searchList(const fs::path& program, const std::vector<fs::path>& added) {
    std::vector<fs::path> folders;
    if (!program.empty()) {
        // For /usr/bin/pelmar this gives /usr/bin, then /usr/<kInstallLibDir>/pelmar.
        folders.push_back(program.parent_path());
        // Installed: <prefix>/bin/pelmar beside <prefix>/<libdir>/pelmar, wherever the prefix is.
        folders.push_back(program.parent_path().parent_path() / kInstallLibDir / "pelmar");
    }
    folders.insert(folders.end(), added.begin(), added.end());
    return folders;
}

void addFolder(const fs::path& folder) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.folders.push_back(folder);
}

std::expected<const void*, QString> load(const char* name, int version, std::size_t size) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    auto found = r.opened.find(name);
    // Opened with the mutex held, so two threads asking for one name open it once. A module's own
    // initialisers must therefore not call load() or addFolder(), which would lock the same mutex
    // again.
    if (found == r.opened.end()) found = r.opened.emplace(name, open(name, searchFolders(r.folders))).first;
    const auto& opened = found->second;
    if (!opened) return std::unexpected(opened.error());
    // Compared on every call rather than stored as a failure, so a mismatch for one caller does
    // not spoil the entry for another. The size also catches a table that grew while its version
    // stayed the same.
    if (opened->version != version || opened->size != size)
        return std::unexpected(QStringLiteral("%1 was built for another version of pelmar")
                                   .arg(QString::fromStdString(opened->path.string())));
    return opened->table;
}

}  // namespace pelmar::Modules
