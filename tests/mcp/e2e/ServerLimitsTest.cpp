// `pelmar --mcp` where things are not as they should be: no display or a
// Wayland session, a client that floods it, a closed standard output.
#include "PelmarVersion.h"
#include "ReplyLines.h"
#include "shell/core/CaptureFailure.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelmar::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const char* binary() {
    const char* path = std::getenv("PELMAR_BINARY");
    return path ? path : "";
}

// A child process with pipes on its standard descriptors; standard output
// can be left closed instead.
class Child {
public:
    Child(const std::vector<std::string>& argv, bool withOutput, const std::vector<std::string>& extraEnv = {}) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (withOutput) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else posix_spawn_file_actions_addclose(&actions, 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStrings(extraEnv);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& extra : extraEnv) replaced |= extra.starts_with(name + "=");
            if (!replaced) envStrings.push_back(entry);
        }
        std::vector<char*> env;
        for (std::string& entry : envStrings) env.push_back(entry.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        closeInput();
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    bool started() const { return pid_ > 0; }
    int input() const { return in_; }
    int output() const { return out_; }
    int errors() const { return err_; }
    void closeInput() {
        if (in_ >= 0) ::close(std::exchange(in_, -1));
    }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t wrote = ::write(in_, bytes.data(), bytes.size());
            if (wrote <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    }

    // The exit status once the child has ended, or nothing after the time-out.
    std::optional<int> exitCode(std::chrono::milliseconds timeout) {
        waitUntil(
            [&] {
                int status = 0;
                if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            timeout);
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::optional<int> status_;
};

std::string readAll(int fd) {
    std::string all;
    char chunk[65536];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(got));
    return all;
}

// --- no screen access -------------------------------------------------------

struct AccessCase {
    const char* name;
    bool display;             // keep the test's X display
    const char* sessionType;  // XDG_SESSION_TYPE, or nothing
    ScreenDenial denial;
};

class NoScreenAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(NoScreenAccess, ListsFilesAndRefusesCaptures) {
    const AccessCase& c = GetParam();
    TempHome home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    if (!c.display) env.remove(QStringLiteral("DISPLAY"));
    if (c.sessionType) env.insert(QStringLiteral("XDG_SESSION_TYPE"), QString::fromLatin1(c.sessionType));
    QProcess server;
    server.setProcessEnvironment(env);  // QT_QPA_PLATFORM stays "xcb"
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QString::fromLocal8Bit(binary()), {QStringLiteral("--mcp")});
    ASSERT_TRUE(server.waitForStarted());

    const std::vector<std::string> captures = {"capture_screen", "capture_region", "capture_interactive",
                                               "read_screen_text"};
    std::string requests = R"({"jsonrpc":"2.0","id":"init","method":"initialize"})" "\n"
                           R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})" "\n"
                           R"({"jsonrpc":"2.0","id":"recent","method":"tools/call","params":{"name":"list_recent"}})" "\n";
    for (const std::string& tool : captures)
        requests += Json{{"jsonrpc", "2.0"}, {"id", tool}, {"method", "tools/call"},
                         {"params", {{"name", tool}, {"arguments", {{"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}}}}}}
                        .dump() + "\n";
    server.write(QByteArray::fromStdString(requests));

    std::map<std::string, Json> replies;
    std::string buffer;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Json& reply : newReplies(server, buffer)) {
                EXPECT_TRUE(reply.is_object()) << "stray output";
                if (reply.is_object()) replies[reply["id"].get<std::string>()] = reply["result"];
            }
            return replies.size() == 3 + captures.size();
        },
        std::chrono::seconds(60)));

    EXPECT_EQ(replies["init"]["serverInfo"], Json({{"name", "pelmar"}, {"version", kVersion}}));
    EXPECT_EQ(replies["list"]["tools"].size(), 5u);
    EXPECT_EQ(replies["recent"]["content"][0]["text"], "No files yet.");
    EXPECT_FALSE(replies["recent"].contains("isError"));
    const std::string refusal = Capture::describe(c.denial).toStdString();
    for (const std::string& tool : captures) {
        EXPECT_EQ(replies[tool]["isError"], true) << tool;
        EXPECT_EQ(replies[tool]["content"][0]["text"], refusal) << tool;
    }

    server.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return server.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_FALSE(fs::exists(home / "Pictures/pelmar") && !fs::is_empty(home / "Pictures/pelmar"));
}

INSTANTIATE_TEST_SUITE_P(Sessions, NoScreenAccess,
                         ::testing::Values(AccessCase{"NoDisplay", false, nullptr, ScreenDenial::noDisplay},
                                           AccessCase{"WaylandSession", true, "wayland", ScreenDenial::waylandSession}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a flood of calls ---------------------------------------------------------

// 256 MiB of list_recent calls, each carrying padding in its arguments (so
// unbounded queueing shows at once and the run stays short: without the
// bound this peaks at 250 MB and leaves half the calls unanswered at the end
// of input). Memory stays flat and every call that was read is answered.
TEST(ToolServerFlood, MemoryStaysFlat) {
    ASSERT_TRUE(fs::exists("/usr/bin/time")) << "install the Debian package time";
    std::signal(SIGPIPE, SIG_IGN);  // a server that died shows as a failed write
    TempHome home;
    // The sanitizer keeps freed memory in quarantine, which no user build has.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
    // A library of some size makes each call cost the main thread more than
    // reading it costs the reader, so calls would pile up without a bound.
    const fs::path library = home / "Pictures/pelmar";
    fs::create_directories(library);
    for (int i = 0; i < 300; ++i) writeFile(library / ("pelmar " + std::to_string(i) + ".png"), "");
    // What the server holds when it answers nothing: the flood may add a
    // bounded amount on top, never a share of the 256 MB sent.
    const auto peakKilobytes = [](const std::string& report) -> long {
        const auto at = report.find("Maximum resident set size (kbytes): ");
        return at == std::string::npos ? -1 : std::atol(report.c_str() + at + 36);
    };
    long idle = -1;
    {
        Child quiet({"/usr/bin/time", "-v", binary(), "--mcp"}, true, {"ASAN_OPTIONS=" + asan});
        ASSERT_TRUE(quiet.started());
        quiet.closeInput();
        EXPECT_EQ(quiet.exitCode(std::chrono::seconds(60)), 0);
        idle = peakKilobytes(readAll(quiet.errors()));
        ASSERT_GT(idle, 0);
    }
    Child server({"/usr/bin/time", "-v", binary(), "--mcp"}, true, {"ASAN_OPTIONS=" + asan});
    ASSERT_TRUE(server.started());

    constexpr std::size_t kTotalBytes = 256u << 20;
    const std::string pad(32000, 'p');
    std::size_t sent = 0;
    std::thread writer([&] {
        std::string batch;
        for (std::size_t bytes = 0; bytes < kTotalBytes; ++sent) {
            batch = R"({"jsonrpc":"2.0","id":)" + std::to_string(sent) +
                    R"(,"method":"tools/call","params":{"name":"list_recent","arguments":{"limit":1,"pad":")" + pad +
                    "\"}}}\n";
            if (!server.send(batch)) break;
            bytes += batch.size();
        }
        server.closeInput();
    });
    std::vector<int> answered;
    std::size_t strays = 0;
    std::thread reader([&] {
        std::string buffer;
        char chunk[65536];
        for (ssize_t got; (got = ::read(server.output(), chunk, sizeof chunk)) > 0;) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string_view line(buffer.data() + start, end - start);
                if (line.starts_with(R"({"id":)") && line.find("/pelmar ") != std::string_view::npos)
                    answered.push_back(std::atoi(line.data() + 6));
                else
                    ++strays;
            }
            buffer.erase(0, start);
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(server.exitCode(std::chrono::seconds(60)), 0);
    const std::string report = readAll(server.errors());

    const long kilobytes = peakKilobytes(report);
    ASSERT_GT(kilobytes, 0) << report;
    std::printf("peak resident set: %ld kB for %zu calls, %ld kB idle\n", kilobytes, sent, idle);
    EXPECT_LT(kilobytes - idle, 40 * 1024);

    EXPECT_EQ(strays, 0u);
    ASSERT_EQ(answered.size(), sent) << "every call read is answered";
    std::sort(answered.begin(), answered.end());
    for (std::size_t i = 0; i < answered.size(); ++i) ASSERT_EQ(answered[i], static_cast<int>(i));

}

// --- a closed standard output -------------------------------------------------

// Started with descriptor 1 closed, the X connection must not take it: the
// capture is still made and saved, and the end of input still ends the process.
TEST(ToolServerClosedOutput, StillCapturesAndExits) {
    TempHome home;
    Child server({binary(), "--mcp"}, false);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"capture_screen"}})" "\n"));
    const fs::path library = home / "Pictures/pelmar";
    const auto saved = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(library, ec))
            if (entry.path().extension() == ".png" && entry.file_size(ec) > 0) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(saved, std::chrono::seconds(60)));
    server.closeInput();
    EXPECT_EQ(server.exitCode(std::chrono::seconds(10)), 0);
}

// A client that never reads its replies and then closes our input: the
// reply writes stay blocked, yet the process ends soon after the end of input.
TEST(ToolServerUnreadOutput, EndOfInputStillEnds) {
    TempHome home;
    Child server({binary(), "--mcp"}, true);
    ASSERT_TRUE(server.started());
    std::string requests;
    for (int i = 0; i < 3000; ++i) requests += R"({"id":)" + std::to_string(i) + R"(,"method":"tools/list"})" "\n";
    ASSERT_TRUE(server.send(requests)) << "replies beyond the pipe and the queue hold the reader back, not the client";
    server.closeInput();
    EXPECT_EQ(server.exitCode(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace pelmar::test
