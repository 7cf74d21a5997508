#pragma once

#include "mcp/ToolBackend.h"

#include <QImage>
#include <QString>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pelmar::MCPServer {

using Json = nlohmann::json;

// Lines longer than this, or nesting deeper, are dropped unread.
inline constexpr std::size_t kMaxLineLength = 8 * 1024 * 1024;
inline constexpr int kMaxDepth = 64;
// Longer side of the images sent back; the library keeps the full size.
inline constexpr int kMaxImageSide = 1568;
// The reader stops reading while this many tool calls are unanswered (their
// replies not yet written) or this many reply bytes wait to be written, so a
// client that floods us or stops reading is held back by its own pipe.
inline constexpr int kMaxCallsInFlight = 64;
inline constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

// One tool call's claim on the room for calls in flight; see kMaxCallsInFlight.
class CallInFlight;

// A request's "id" as the client sent it. A number keeps its text, so an id
// beyond 64 bits (or any double) comes back exactly as sent.
struct Id {
    Id(Json value = nullptr) : value(std::move(value)) {}  // NOLINT: ids are made from JSON values
    Json value;
    std::string numberText;          // a number as written; empty otherwise
    std::shared_ptr<CallInFlight> inFlight;  // a tool call's, given up when its reply is written
    // The id's JSON text in the reply.
    std::string text() const;
};

// Call first in tool-server mode, before anything can print: replies keep a
// private copy of standard output and descriptor 1 becomes standard error, so
// stray prints from libraries never corrupt the reply stream. Also ignores
// SIGPIPE: a client that closes its end ends the process instead.
void reserveStandardOutput();

// The capture services the tools use. Must be set before the first tool call.
void install(ToolBackend* backend);

// Starts the detached reader thread on standard input and returns at once. At
// the end of input it waits 0.5 s and ends the process with status 0.
void start();

// Reads requests from `fd` until its end; each line is handled before the next
// is read. Waits while too much work is in flight, so it must not run on the
// main thread, which answers the tool calls. `start` runs this on standard input.
void serve(int fd);

// One input line without its line feed: blank, invalid, over-deep and
// non-object lines are dropped; objects go to `handle`.
void handleLine(std::string_view line);

// Dispatches one request. Tool calls are posted to the main thread.
// `idNumber` is the text of a number "id" as sent (see Id).
void handle(const Json& message, std::string idNumber = {});

// Write one whole reply line; callable from any thread and never blocks on
// the client: one writer thread writes the lines in order.
void reply(const Id& id, Json result);
void fail(const Id& id, const QString& message);

// Where reply lines go: a descriptor (the default is the one reserved above,
// else 1) or, for tests, a function that receives each line with its line feed.
void setOutput(int fd);
void setOutput(std::function<void(std::string_view)> sink);

// The five tools, in the order "tools/list" lists them.
const Json& tools();

// Runs one tool call on the main thread; answers through `reply` or `fail`
// exactly once, at once or later.
void call(const std::string& name, const Json& arguments, const Id& id);

// Grab, save the full-size PNG, answer with a scaled copy. Returns at once.
using Grab = std::function<std::expected<QImage, QString>(ToolBackend&)>;
void capture(const Id& id, Grab grab);

// Limits the longer side to kMaxImageSide, keeping at least one pixel a side.
QImage downscale(const QImage& image);

}  // namespace pelmar::MCPServer
