#pragma once

#include <QString>
#include <expected>
#include <filesystem>
#include <vector>

// Heavy third-party libraries (Tesseract, poppler, FFmpeg …) stay out of the
// program's start: the code that calls them is built as a small shared module,
// "pelmar-<name>.so" beside the program, and opened the first time it is
// needed. A module holds none of our own code, only the calls into its
// library, so no singleton or cache of ours exists twice; the program reaches
// it through a table of functions declared in a header both sides include.
//
//   // shell/modules/pdf/PdfModule.h
//   struct PdfModule {
//       static constexpr const char* name = "pdf";
//       static constexpr int version = 1;       // raise when the table changes
//       std::optional<QImage> (*firstPage)(const std::filesystem::path&, int box);
//   };
//   // shell/modules/pdf/PdfModule.cpp
//   PELMAR_MODULE(PdfModule, {&firstPage})
//   // the caller, on any thread
//   if (auto pdf = pelmar::module<PdfModule>()) image = (*pdf)->firstPage(file, box);
namespace pelmar::Modules {

// Modules are looked for in the running program's folder, then in the
// installed module folder <prefix>/<libdir>/pelmar next to the program's
// <prefix>/bin, then in the folders added here (tests and benchmarks run
// from elsewhere in the tree).
void addFolder(const std::filesystem::path& folder);

// The folders searched, in order, for the program at `program` (none of its
// own when empty) with the folders `added`.
std::vector<std::filesystem::path> searchList(const std::filesystem::path& program,
                                              const std::vector<std::filesystem::path>& added);

// The entry table of "pelmar-<name>.so", opened once and kept for the life of
// the process; an error sentence when the module is missing or was built for
// another version of its table. Safe from any thread.
std::expected<const void*, QString> load(const char* name, int version, std::size_t size);

}  // namespace pelmar::Modules

namespace pelmar {

// The module's table; looked up once, so later calls cost nothing.
template <class Table>
std::expected<const Table*, QString> module() {
    static const std::expected<const Table*, QString> table =
        [](std::expected<const void*, QString> entry) -> std::expected<const Table*, QString> {
        if (!entry) return std::unexpected(entry.error());
        return static_cast<const Table*>(*entry);
    }(Modules::load(Table::name, Table::version, sizeof(Table)));
    return table;
}

}  // namespace pelmar

// Defines the module's entry point in its one source file.
#define PELMAR_MODULE(Table, ...)                                                                 \
    extern "C" __attribute__((visibility("default"))) const void* pelmar_module_entry(            \
        int* version, std::size_t* size) {                                                        \
        static const Table table = __VA_ARGS__;                                                   \
        *version = Table::version;                                                                \
        *size = sizeof(Table);                                                                    \
        return &table;                                                                            \
    }
