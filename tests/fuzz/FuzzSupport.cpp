/*
 * Gives the fuzz harnesses their registry, a private environment, scratch files and a way to abort
 * on a broken property. Registrations fill the list during static initialisation. prepare must run
 * before scratch or scratchFile, because the folder path they share is empty until then.
 */
#include "FuzzHarness.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace pelmar::fuzz {

namespace {

std::filesystem::path& privateFolder() {
    static std::filesystem::path folder;
    return folder;
}

void removePrivateFolder() {
    std::error_code ec;
    if (!privateFolder().empty()) std::filesystem::remove_all(privateFolder(), ec);
}

}  // namespace

// A function-local static is built on first use, so registrations in other files can add to it
// whatever order static objects are initialised in.
std::vector<Entry>& harnesses() {
    static std::vector<Entry> list;
    return list;
}

void prepare() {
    static bool prepared = false;
    if (std::exchange(prepared, true)) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmar-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) broken("a private folder can be made");
    privateFolder() = pattern;
    // Registered after the folder's static path was built, so the handler runs before that path is
    // destroyed.
    std::atexit(removePrivateFolder);
    const auto place = [](const char* variable, const char* sub) {
        const std::filesystem::path path = privateFolder() / sub;
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ::setenv(variable, path.c_str(), 1);
    };
    // These must be set before the QGuiApplication below is built, which picks its platform from
    // the environment.
    place("HOME", "home");
    place("XDG_CONFIG_HOME", "config");
    place("XDG_CACHE_HOME", "cache");
    place("XDG_DATA_HOME", "data");
    place("XDG_RUNTIME_DIR", "run");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    static int argc = 1;
    static char name[] = "pelmar-fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

const std::filesystem::path& scratch() {
    return privateFolder();
}

std::filesystem::path scratchFile(const char* name, std::string_view bytes) {
    const std::filesystem::path path = privateFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) broken("the scratch file can be written");
    return path;
}

void broken(const char* property, std::string_view detail) {
    std::fprintf(stderr, "\nbroken property: %s\n", property);
    if (!detail.empty()) std::fprintf(stderr, "%.*s\n", int(std::min<std::size_t>(detail.size(), 2000)), detail.data());
    std::fflush(stderr);
    // abort skips atexit handlers, so the private folder and its scratch files stay behind.
    std::abort();
}

// The bytes 34 12 (hex) with count 2 give 0x1234, and missing bytes count as zero. Keep count at 4
// or below, the width of the result.
std::uint32_t Bytes::take(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count && !rest_.empty(); ++i) {
        value |= std::uint32_t(static_cast<unsigned char>(rest_.front())) << (8 * i);
        rest_.remove_prefix(1);
    }
    return value;
}

std::string_view Bytes::takeText(std::size_t most) {
    const std::string_view text = rest_.substr(0, most);
    // substr stops at the end of the input, so this removes what was really taken; remove_prefix
    // must not be given more than is left.
    rest_.remove_prefix(text.size());
    return text;
}

}  // namespace pelmar::fuzz
