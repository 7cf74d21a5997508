// The transport of the tool server: newline-delimited JSON-RPC 2.0 on standard
// input and output. The reader thread answers "initialize", "tools/list" and
// unknown methods itself and hands tool calls to the main thread.
#include "mcp/MCPServer.h"

#include "mcp/LineReader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pelmar::MCPServer {

namespace {

// Replies come from the reader thread and the main thread; the lock keeps
// each line whole.
struct Output {
    std::mutex mutex;
    int fd = -1;  // chosen on first write
    std::function<void(std::string_view)> sink;
};

Output& output() {
    static Output instance;
    return instance;
}

std::atomic<int> reservedFd{-1};

// Ends the process at once: unfinished tool calls are abandoned. Called with
// the output lock held, so no reply is cut off half-way.
[[noreturn]] void endProcess() {
    std::fflush(stderr);
    std::_Exit(0);
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A client may have made the shared pipe non-blocking.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        // The client closed its end: nobody is left to answer.
        if (errno == EPIPE) endProcess();
        return;  // any other failure loses this line only
    }
}

void writeLine(const Json& envelope) {
    std::string line;
    try {
        // Invalid UTF-8 (a file name, say) becomes U+FFFD rather than losing the reply.
        line = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return;
    }
    line.push_back('\n');
    Output& out = output();
    std::lock_guard lock(out.mutex);
    if (out.sink) {
        out.sink(line);
        return;
    }
    if (out.fd < 0) {
        const int reserved = reservedFd.load();
        out.fd = reserved >= 0 ? reserved : STDOUT_FILENO;
    }
    writeAll(out.fd, line);
}

std::string appVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? std::string("dev") : version.toStdString();
}

Json initializeResult() {
    static const Json result = {
        {"protocolVersion", "2024-11-05"},
        {"capabilities", {{"tools", Json::object()}}},
        {"serverInfo", {{"name", "pelmar"}, {"version", appVersion()}}},
    };
    return result;
}

}  // namespace

void reserveStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;
    reservedFd.store(saved);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No standard error to borrow: stray output goes nowhere.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
}

void setOutput(int fd) {
    Output& out = output();
    std::lock_guard lock(out.mutex);
    out.sink = nullptr;
    out.fd = fd;
}

void setOutput(std::function<void(std::string_view)> sink) {
    Output& out = output();
    std::lock_guard lock(out.mutex);
    out.sink = std::move(sink);
}

void start() {
    std::thread([] {
        serve(STDIN_FILENO);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::lock_guard lock(output().mutex);
        endProcess();
    }).detach();
}

void serve(int fd) {
    LineReader reader(fd, kMaxLineLength);
    while (const auto line = reader.next()) handleLine(*line);
}

void handleLine(std::string_view line) {
    if (line.empty() || line.size() > kMaxLineLength) return;
    if (!nestsWithin(line, kMaxDepth)) return;
    const Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return;  // also a parse error, an array (batch) or a bare value
    handle(message);
}

void handle(const Json& message) {
    const auto idMember = message.find("id");
    const bool hasId = idMember != message.end();
    const Json id = hasId ? *idMember : Json(nullptr);

    const auto methodMember = message.find("method");
    if (methodMember == message.end() || !methodMember->is_string()) return;
    const std::string& method = methodMember->get_ref<const std::string&>();

    if (method == "initialize") {
        reply(id, initializeResult());
    } else if (method == "tools/list") {
        reply(id, Json{{"tools", tools()}});
    } else if (method == "tools/call") {
        std::string name;
        Json arguments = Json::object();
        const auto params = message.find("params");
        if (params != message.end() && params->is_object()) {
            const auto nameMember = params->find("name");
            if (nameMember != params->end() && nameMember->is_string())
                name = nameMember->get<std::string>();
            const auto argumentsMember = params->find("arguments");
            if (argumentsMember != params->end() && argumentsMember->is_object())
                arguments = *argumentsMember;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app, [name = std::move(name), arguments = std::move(arguments), id] { call(name, arguments, id); },
            Qt::QueuedConnection);
    } else if (hasId) {
        fail(id, QStringLiteral("Unknown method: ") + QString::fromStdString(method));
    }
}

void reply(const Json& id, Json result) {
    writeLine(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void fail(const Json& id, const QString& message) {
    Json text = {{"type", "text"}, {"text", message.toStdString()}};
    reply(id, Json{{"isError", true}, {"content", Json::array({std::move(text)})}});
}

}  // namespace pelmar::MCPServer
