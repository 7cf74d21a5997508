#include "platform/core/Modules.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pelmar::Modules {

namespace {

namespace fs = std::filesystem;

using Entry = const void* (*)(int* version, std::size_t* size);

struct Registry {
    std::mutex mutex;
    std::vector<fs::path> folders;
    // Outcomes by name, failures included: a missing module is looked for once.
    std::map<std::string, std::expected<const void*, QString>> opened;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::vector<fs::path> searchFolders(const std::vector<fs::path>& added) {
    std::vector<fs::path> folders;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.push_back(self.parent_path());
    folders.insert(folders.end(), added.begin(), added.end());
    return folders;
}

std::expected<const void*, QString> open(const std::string& name, int version, std::size_t size,
                                         const std::vector<fs::path>& folders) {
    const std::string file = "pelmar-" + name + ".so";
    QString why;
    for (const fs::path& folder : folders) {
        const fs::path path = folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        // Bound now, so a missing library shows here and not halfway through a call.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            why = QString::fromLocal8Bit(::dlerror());
            continue;
        }
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "pelmar_module_entry"));
        int builtVersion = 0;
        std::size_t builtSize = 0;
        const void* table = entry ? entry(&builtVersion, &builtSize) : nullptr;
        if (table && builtVersion == version && builtSize == size) return table;
        ::dlclose(handle);
        why = QStringLiteral("%1 was built for another version of pelmar").arg(QString::fromStdString(path.string()));
    }
    if (why.isEmpty()) why = QStringLiteral("%1 was not found beside the program").arg(QString::fromStdString(file));
    return std::unexpected(why);
}

}  // namespace

void addFolder(const fs::path& folder) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.folders.push_back(folder);
}

std::expected<const void*, QString> load(const char* name, int version, std::size_t size) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    auto found = r.opened.find(name);
    if (found == r.opened.end())
        found = r.opened.emplace(name, open(name, version, size, searchFolders(r.folders))).first;
    return found->second;
}

}  // namespace pelmar::Modules
