// Feeds every stored input of one harness to it once: pelmar-fuzz-replay NAME FOLDER.
#include "FuzzHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// Finds the harness by exact name, gathers the regular files directly inside the folder and runs
// them one after another in this process. Status 2 means nothing was run; status 0 is reached once
// the last input has returned.
int main(int argc, char** argv) {
    using namespace pelmar::fuzz;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s NAME CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    const auto& list = harnesses();
    const auto entry = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return !std::strcmp(e.name, argv[1]); });
    if (entry == list.end()) {
        std::fprintf(stderr, "no harness named %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(argv[2], ec))
        if (item.is_regular_file()) files.push_back(item.path());
    // A folder that cannot be opened sets ec and yields no entries. An empty one fails too, so a
    // wrong path cannot pass with zero inputs.
    if (ec || files.empty()) {
        std::fprintf(stderr, "no stored inputs in %s\n", argv[2]);
        return 2;
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    prepare();
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "%s\n", file.filename().c_str());
        entry->harness(bytes);
    }
    std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
    return 0;
}
