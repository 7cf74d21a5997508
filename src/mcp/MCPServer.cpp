// The transport of the tool server: newline-delimited JSON-RPC 2.0 on standard
// input and output. The reader thread answers "initialize", "tools/list" and
// unknown methods itself and hands tool calls to the main thread; one writer
// thread writes every reply line.
#include "mcp/MCPServer.h"

#include "PelmarVersion.h"
#include "mcp/JsonReader.h"
#include "mcp/LineReader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pelmar::MCPServer {

namespace {

using namespace std::chrono_literals;

// How long the process outlives the end of its input, and how long a reply
// write may then make no progress before the process ends regardless.
constexpr auto kGrace = 500ms;
constexpr auto kStall = 100ms;
// Written in pieces so that progress shows while a long line goes out.
constexpr std::size_t kWriteChunk = 16 * 1024;

struct Line {
    std::string bytes;
    std::shared_ptr<CallInFlight> inFlight;  // the call this line answers, if any
};

// Everything the reader, the writer and the repliers share.
struct Output {
    std::mutex mutex;
    std::condition_variable changed;  // the queue, the room or the writer changed
    int fd = -1;                      // chosen on first write
    std::function<void(std::string_view)> sink;
    std::deque<Line> queue;
    std::size_t queuedBytes = 0;  // in the queue or being written
    bool writerStarted = false;
    bool writing = false;
    bool closing = false;  // past the end of input: no more lines
    int callsInFlight = 0;
};

// Never destroyed: the writer thread waits on it until the process ends.
Output& output() {
    static Output& instance = *new Output;
    return instance;
}

std::atomic<int> reservedFd{-1};
std::atomic<std::uint64_t> bytesWritten{0};

// Ends the process at once: unfinished tool calls are abandoned.
[[noreturn]] void endProcess() {
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace

// Claimed by one tool call when it is read and given up when its reply is
// written, or when the call is dropped unanswered.
class CallInFlight {
public:
    CallInFlight() {
        std::lock_guard lock(output().mutex);
        ++output().callsInFlight;
    }
    ~CallInFlight() { release(); }
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;

    // Makes room for the reader; takes the output lock.
    void release() {
        if (released_.exchange(true)) return;
        Output& out = output();
        {
            std::lock_guard lock(out.mutex);
            --out.callsInFlight;
        }
        out.changed.notify_all();
    }

private:
    std::atomic<bool> released_{false};
};

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), std::min(bytes.size(), kWriteChunk));
        if (wrote >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            bytesWritten.fetch_add(static_cast<std::uint64_t>(wrote));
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

void writerLoop() {
    Output& out = output();
    std::unique_lock lock(out.mutex);
    for (;;) {
        out.changed.wait(lock, [&] { return !out.queue.empty(); });
        Line line = std::move(out.queue.front());
        out.queue.pop_front();
        out.writing = true;
        const int fd = out.fd;
        lock.unlock();
        writeAll(fd, line.bytes);
        if (line.inFlight) line.inFlight->release();
        const std::size_t size = line.bytes.size();
        line = {};
        lock.lock();
        out.writing = false;
        out.queuedBytes -= size;
        out.changed.notify_all();
    }
}

void writeLine(std::string bytes, std::shared_ptr<CallInFlight> inFlight) {
    Output& out = output();
    std::unique_lock lock(out.mutex);
    if (out.sink) {
        out.sink(bytes);
    } else if (!out.closing) {
        if (out.fd < 0) {
            const int reserved = reservedFd.load();
            out.fd = reserved >= 0 ? reserved : STDOUT_FILENO;
        }
        out.queuedBytes += bytes.size();
        out.queue.push_back({std::move(bytes), std::move(inFlight)});
        if (!std::exchange(out.writerStarted, true)) std::thread(writerLoop).detach();
        out.changed.notify_all();
        return;
    }
    lock.unlock();
    if (inFlight) inFlight->release();  // answered, or dropped past the end of input
}

// Whether the client has closed its end of our input.
bool hungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP));
}

// Blocks the reader while too much work is in flight. Once the client has
// closed its end, what is left in the pipe is all there is (bounded by the
// pipe's size), so it is read without waiting, up to the end of input, which
// ends the process even while calls stay open or replies stay unread.
// Answers false then.
bool waitForRoom(int fd) {
    Output& out = output();
    std::unique_lock lock(out.mutex);
    const auto room = [&] { return out.callsInFlight < kMaxCallsInFlight && out.queuedBytes <= kMaxQueuedBytes; };
    while (!out.changed.wait_for(lock, kStall, room))
        if (hungUp(fd)) return false;
    return true;
}

// After the end of input: the grace time, then the replies already queued go
// out while the client takes them; a write that makes no progress ends it.
[[noreturn]] void finish() {
    std::this_thread::sleep_for(kGrace);
    Output& out = output();
    std::unique_lock lock(out.mutex);
    out.closing = true;
    std::uint64_t seen = bytesWritten.load();
    while (!out.changed.wait_for(lock, kStall, [&] { return out.queue.empty() && !out.writing; })) {
        const std::uint64_t now = bytesWritten.load();
        if (now == seen) break;
        seen = now;
    }
    endProcess();
}

Json initializeResult() {
    static const Json result = {
        {"protocolVersion", "2024-11-05"},
        {"capabilities", {{"tools", Json::object()}}},
        {"serverInfo", {{"name", "pelmar"}, {"version", kVersion}}},
    };
    return result;
}

}  // namespace

std::string Id::text() const {
    return numberText.empty() ? value.dump(-1, ' ', false, Json::error_handler_t::replace) : numberText;
}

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
        finish();
    }).detach();
}

void serve(int fd) {
    LineReader reader(fd, kMaxLineLength);
    bool draining = false;
    for (;;) {
        if (!draining) draining = !waitForRoom(fd);
        const auto line = reader.next();
        if (!line) return;
        handleLine(*line);
    }
}

void handleLine(std::string_view line) {
    if (line.empty() || line.size() > kMaxLineLength) return;
    auto document = JsonReader::read(line, kMaxDepth);
    // Also a parse error, an array (batch) or a bare value.
    if (!document || !document->value.is_object()) return;
    handle(document->value, std::move(document->idNumber));
}

void handle(const Json& message, std::string idNumber) {
    const auto idMember = message.find("id");
    Id id = idMember != message.end() ? *idMember : Json(nullptr);
    const bool hasId = idMember != message.end();
    if (id.value.is_number()) id.numberText = std::move(idNumber);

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
        id.inFlight = std::make_shared<CallInFlight>();
        QMetaObject::invokeMethod(
            app, [name = std::move(name), arguments = std::move(arguments), id] { call(name, arguments, id); },
            Qt::QueuedConnection);
    } else if (hasId) {
        fail(id, QStringLiteral("Unknown method: ") + QString::fromStdString(method));
    }
}

void reply(const Id& id, Json result) {
    // Built by hand so the id goes out exactly as it came in. Invalid UTF-8
    // (a file name, say) becomes U+FFFD rather than losing the reply.
    std::string line = R"({"id":)" + id.text() + R"(,"jsonrpc":"2.0","result":)";
    try {
        line += result.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return;
    }
    line += "}\n";
    writeLine(std::move(line), id.inFlight);
}

void fail(const Id& id, const QString& message) {
    Json text = {{"type", "text"}, {"text", message.toStdString()}};
    reply(id, Json{{"isError", true}, {"content", Json::array({std::move(text)})}});
}

}  // namespace pelmar::MCPServer
