// list_recent over a real library folder: only entries that are regular files
// themselves (never a link, wherever it points), and only names that a client
// can take from one line of text and open.
#include "McpTestSupport.h"
#include "mcp/CaptureToolBackend.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// Fills a library folder with one entry per row, good and bad, and checks which of them are
// listed. The backend is asked directly first, then through the list_recent tool, and both must
// give the same set of names. The direct answer is compared row by row, so a failure names the
// entry at fault.
struct Entry {
    const char* name;
    std::string path;  // relative to the library
    enum Kind { file, fifo, folder, danglingLink, linkToFile, linkInside } kind;
    bool listed;
};

TEST(LibraryListing, HostileNames) {
    TempHome home;
    const fs::path library = home / "Pictures/pelmar";
    fs::create_directories(library);
    const Entry entries[] = {
        {"PlainFile", "pelmar 1.png", Entry::file, true},
        {"Unicode", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7.png", Entry::file, true},
        {"Fifo", "x.png", Entry::fifo, false},
        {"Folder", "folder.png", Entry::folder, false},
        {"DanglingLink", "gone.png", Entry::danglingLink, false},
        {"LinkToFile", "passwd.png", Entry::linkToFile, false},
        {"LinkInside", "again.png", Entry::linkInside, false},
        {"LineFeed", "a\nb.png", Entry::file, false},
        {"CarriageReturn", "a\rb.png", Entry::file, false},
        {"Tab", "a\tb.png", Entry::file, false},
        {"LineSeparator", "a\xe2\x80\xa8" "b.png", Entry::file, false},
        {"NotUtf8", "caf\xe9.png", Entry::file, false},
        {"HalfSequence", "x\xe2\x82.png", Entry::file, false},
    };
    for (const Entry& entry : entries) {
        const fs::path path = library / entry.path;
        switch (entry.kind) {
        // The content is no real picture, yet such files are expected in the list: the name and
        // the kind of entry decide.
        case Entry::file: writeFile(path, "png"); break;
        case Entry::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Entry::folder: fs::create_directory(path); break;
        // Nothing creates missing.png, so the link has no target.
        case Entry::danglingLink: fs::create_symlink(home / "missing.png", path); break;
        case Entry::linkToFile: fs::create_symlink("/etc/passwd", path); break;
        // A relative target is resolved from the link's own folder, so this one leads to the
        // PlainFile entry, which is listed under its own name only.
        case Entry::linkInside: fs::create_symlink("pelmar 1.png", path); break;
        }
    }

    CaptureToolBackend backend;
    std::set<std::string> listed;
    // 500 is far above the number of entries, so the limit can't be what keeps a name out.
    for (const fs::path& path : backend.recent(500)) listed.insert(path.filename().string());
    for (const Entry& entry : entries) EXPECT_EQ(listed.contains(entry.path), entry.listed) << entry.name;

    // Through the tool: one path per line, each one that exists.
    MCPServer::install(&backend);
    // Must exist before the request is handled, because its constructor redirects the server's
    // output to it.
    ReplyLog log;
    MCPServer::handleLine(R"({"id":1,"method":"tools/call","params":{"name":"list_recent"}})");
    // The reply may come after handleLine has returned, so wait for it before taking the backend
    // away and reading the log.
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    MCPServer::install(nullptr);
    const std::string text = log.replies()[0]["result"]["content"][0]["text"];
    std::set<std::string> lines;
    // For "a\nb", of size 3, the first pass takes 0 to 1 and the second 2 to 3, then start is 4
    // and the loop ends. Because start may equal the size, an empty text or a trailing line feed
    // yields an empty line, which fails the file check.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(fs::is_regular_file(line)) << line;
        lines.insert(fs::path(line).filename().string());
        start = end + 1;
    }
    // A listed name with a line feed in it would have been split in two here.
    EXPECT_EQ(lines, listed);

    // The limit counts listed files only.
    EXPECT_EQ(backend.recent(2).size(), 2u);
    EXPECT_TRUE(backend.recent(0).empty());
}

}  // namespace
}  // namespace pelmar::test
