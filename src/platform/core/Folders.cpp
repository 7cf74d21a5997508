/*
 * Works out the user's folders from environment variables, with fallbacks under home(), and
 * prepares the private scratch roots and the trash. Paths are computed again on each call and no
 * state is kept. Both scratch roots go through privateFolder(), which inspects what is really on
 * disk before handing the path back.
 */
#include "platform/core/Folders.h"

#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::Folders {

namespace {

// An unset, empty or relative variable gives the fallback: XDG_CACHE_HOME="cache" yields ~/.cache.
std::filesystem::path fromEnv(const char* var, const char* fallbackUnderHome) {
    const char* value = std::getenv(var);
    // XDG says relative values are invalid and must be ignored.
    if (value && value[0] == '/') return value;
    return home() / fallbackUnderHome;
}

}  // namespace

std::expected<std::filesystem::path, std::string> privateFolder(const std::filesystem::path& dir) {
    // Creating first and accepting EEXIST means that another process making the folder at the same
    // moment is no failure; the checks below judge whatever is there.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat rather than stat, which would follow a link and leave the link test below never true.
    if (lstat(dir.c_str(), &st) != 0)
        return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return std::unexpected(dir.string() + " is a link, not a folder");
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
    // Comes before the chmod, which would succeed on another user's folder when run as root.
    if (st.st_uid != getuid()) return std::unexpected(dir.string() + " belongs to another user");
    // Ours but made with a wider mode (by an older program or by hand):
    // closed to others again rather than refused for good.
    if ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0)
        return std::unexpected("cannot make " + dir.string() + " private: " + std::strerror(errno));
    return dir;
}

std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path applicationSupport() { return fromEnv("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path caches() { return fromEnv("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path config() { return fromEnv("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path downloads() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Home itself does not count as a download folder: with /home/u the answer is then
    // /home/u/Downloads.
    if (dir.isEmpty() || dir == QString::fromStdString(home().string())) return home() / "Downloads";
    return dir.toStdString();
}

std::expected<std::filesystem::path, std::string> privateTemp() {
    std::filesystem::path dir;
    // A relative value is ignored here too; uid 1000 then gets /tmp/pelmar-1000.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        dir = std::filesystem::path(run) / "pelmar";
    else
        dir = "/tmp/pelmar-" + std::to_string(getuid());
    return privateFolder(dir);
}

std::expected<std::filesystem::path, std::string> largeScratch() {
    const std::filesystem::path parent = caches() / "pelmar";
    std::error_code ec;
    // The error is not read here: without the parent, mkdir in privateFolder() fails and its
    // sentence reports it.
    std::filesystem::create_directories(parent, ec);
    return privateFolder(parent / "tmp");
}

bool moveToTrash(const std::filesystem::path& path) {
    const std::filesystem::path data = applicationSupport();
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    // The folder's presence decides, not the outcome of the creation above.
    if (!std::filesystem::is_directory(data, ec)) return false;
    return QFile::moveToTrash(QFile::decodeName(path.c_str()));
}

}  // namespace pelmar::Folders
