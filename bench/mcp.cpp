// Round trips of the tool server: "tools/list" and a full-screen capture
// (grab, PNG into the library, scaled PNG in the reply) against ImageMagick's
// `import -window root` writing a PNG of the same screen, the two taking turns.
// usage: bench_mcp [rounds]; needs DISPLAY; PELMAR_BINARY overrides the
// pelmar binary next to this build tree's bench folder.
#include "mcp/LineReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the pelmar binary as a child with its stdin and stdout on pipes, and times JSON-RPC
// requests sent one line at a time. Each request blocks until its reply arrives, so a measured
// time covers one full round trip. Captures alternate with runs of the import command on the same
// display, and medians of both are printed at the end. The private home must be in the environment
// before the server starts, because the child inherits it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Takes its own copy, so sorting leaves the caller's samples in order. With an even count it picks
// the upper of the two middle values: 10 samples give index 5, the sixth smallest.
double medianMs(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Server {
public:
    explicit Server(const std::string& binary) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child must not keep the write end of its own stdin, or closing toServer_ in the
        // parent would never give it end of file.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--mcp"), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "bench_mcp: cannot start %s\n", binary.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toServer_ = in[1];
        reader_ = std::make_unique<pelmar::LineReader>(out[0], 64 << 20);
        fromServer_ = out[0];
    }
    // The order matters: closing the server's stdin first is what tells it to end, and only then
    // can waitpid return.
    ~Server() {
        ::close(toServer_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(fromServer_);
    }

    Json request(const std::string& method, const Json& params = Json::object()) {
        // dump() without an indent escapes line breaks inside strings, so the added newline is the
        // only one and marks the end of the message.
        const std::string line = Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}.dump() + "\n";
        if (::write(toServer_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
        for (;;) {
            auto reply = reader_->next();
            if (!reply) {
                std::fprintf(stderr, "bench_mcp: the server ended\n");
                std::exit(1);
            }
            Json parsed = Json::parse(*reply);
            // Lines with another id are passed over. One with no id at all reads as null here,
            // which never equals the number.
            if (parsed["id"] == id_) return parsed["result"];
        }
    }

private:
    pid_t pid_ = 0;
    int toServer_ = -1, fromServer_ = -1;
    int id_ = 0;
    std::unique_ptr<pelmar::LineReader> reader_;
};

// Starting the process and waiting for its exit are both part of the time the caller measures.
bool runImport(const std::filesystem::path& target) {
    const std::string out = "png:" + target.string();
    char* argv[] = {const_cast<char*>("import"), const_cast<char*>("-window"), const_cast<char*>("root"),
                    const_cast<char*>(out.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "import", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_mcp: needs an X display (scripts/bench starts one)\n");
        return 1;
    }
    // Text that is not a number becomes 0 and is raised to 1 round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* given = std::getenv("PELMAR_BINARY");
    const std::string binary =
        given ? given : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "pelmar").string();

    // A private home, so the captures land in a library of their own.
    char pattern[] = "/tmp/pelmar-bench-mcp-XXXXXX";
    // Set before the server is spawned. The XDG variables go too, since they would take precedence
    // over folders derived from HOME.
    const std::filesystem::path home = ::mkdtemp(pattern);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);

    std::vector<double> listTimes, captureTimes, importTimes;
    std::string captured;
    {
        Server server(binary);
        // The spawn call has already returned, so this counts the rest of the startup up to the
        // initialize reply.
        const auto started = Clock::now();
        server.request("initialize");
        const double startup = msSince(started);
        for (int i = 0; i < rounds * 10; ++i) {
            const auto t = Clock::now();
            server.request("tools/list");
            listTimes.push_back(msSince(t));
        }
        // The pairs take turns, each round in the other order, so that
        // neither side always meets the caches the other left.
        for (int i = 0; i < rounds; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                const auto t = Clock::now();
                // Round 0 captures on turn 0 and imports on turn 1; round 1 imports first, then
                // captures.
                if ((turn == 0) == (i % 2 == 0)) {
                    const Json result = server.request("tools/call", {{"name", "capture_screen"}});
                    captureTimes.push_back(msSince(t));
                    if (result.value("isError", false)) {
                        std::fprintf(stderr, "bench_mcp: %s\n", result.dump().c_str());
                        return 1;
                    }
                    captured = result["content"][0]["text"].get<std::string>();
                } else {
                    if (!runImport(home / ("import-" + std::to_string(i) + ".png"))) {
                        std::fprintf(stderr, "bench_mcp: import failed (ImageMagick missing?)\n");
                        return 1;
                    }
                    importTimes.push_back(msSince(t));
                }
            }
        }
        std::printf("server start to first reply: %.1f ms\n", startup);
    }
    // The block above has ended, so the server has been waited for and no longer writes into this
    // folder.
    std::filesystem::remove_all(home);

    const double list = medianMs(listTimes), capture = medianMs(captureTimes), import = medianMs(importTimes);
    // Prints only the text before the saved path; if that phrase is absent, find gives npos and
    // the whole text is printed.
    std::printf("%s\n", captured.substr(0, captured.find(", saved to")).c_str());
    std::printf("tools/list round trip:        %8.3f ms (median of %zu)\n", list, listTimes.size());
    std::printf("capture_screen round trip:    %8.1f ms (median of %d)\n", capture, rounds);
    std::printf("import -window root png:      %8.1f ms (median of %d)\n", import, rounds);
    std::printf("ratio capture_screen / import: %.2f\n", capture / import);
    return 0;
}
