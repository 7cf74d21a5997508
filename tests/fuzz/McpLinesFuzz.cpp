// Bytes split into lines and handed to the tool server as a client's
// requests, with a capture backend that refuses to capture: every request
// gets exactly one reply, a well-formed JSON object carrying the request's
// id, and nothing else is written.
#include "FuzzHarness.h"

#include "mcp/JsonReader.h"
#include "mcp/MCPServer.h"

#include <QCoreApplication>
#include <string>

namespace {

using pelmar::fuzz::expect;
using McpJson = pelmar::MCPServer::Json;

// Captures are refused before any grab; the picker is cancelled at once.
class RefusingToolBackend final : public pelmar::ToolBackend {
public:
    std::optional<QString> refusal() const override { return QStringLiteral("No screen here."); }
    std::vector<pelmar::ScreenInfo> screens() const override { return {}; }
    std::optional<pelmar::ScreenInfo> mainScreen() const override { return std::nullopt; }
    std::expected<QImage, QString> fullScreen(const pelmar::ScreenInfo&) override { return std::unexpected(QString()); }
    std::expected<QImage, QString> region(const QRectF&) override { return std::unexpected(QString()); }
    std::expected<std::filesystem::path, QString> save(const QImage&) override { return std::unexpected(QString()); }
    std::expected<QString, QString> recognizeText(const QImage&) override { return std::unexpected(QString()); }
    std::vector<std::filesystem::path> recent(int limit) override {
        std::vector<std::filesystem::path> files;
        for (int i = 0; i < std::min(limit, 3); ++i) files.push_back("/home/u/Pictures/pelmar/shot " + std::to_string(i) + ".png");
        return files;
    }
    void pickRegion(std::function<void(std::optional<QRectF>)> completion) override { completion(std::nullopt); }
};

// Whether the server owes `line` a reply: an object with a string method
// that it answers, or any other method sent with an id.
bool owesReply(std::string_view line) {
    if (line.empty()) return false;
    const auto document = pelmar::JsonReader::read(line, pelmar::MCPServer::kMaxDepth);
    if (!document || !document->value.is_object()) return false;
    const McpJson& message = document->value;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return false;
    const std::string& name = method->get_ref<const std::string&>();
    return name == "initialize" || name == "tools/list" || name == "tools/call" || message.contains("id");
}

}  // namespace

PELMAR_FUZZ_HARNESS(mcp_lines) {
    static RefusingToolBackend backend;
    static std::vector<std::string> replies;
    static const bool installed = [] {
        pelmar::MCPServer::install(&backend);
        pelmar::MCPServer::setOutput([](std::string_view line) { replies.emplace_back(line); });
        return true;
    }();
    (void)installed;

    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;

        replies.clear();
        pelmar::MCPServer::handleLine(line);
        QCoreApplication::sendPostedEvents();
        const bool owed = owesReply(line);
        expect(replies.size() == (owed ? 1u : 0u), "one reply for each request, none otherwise", line);
        if (!owed) continue;

        const std::string& reply = replies.front();
        expect(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1,
               "a reply is one line", reply);
        // Read as strictly as the grammar goes: a number id beyond a double's
        // range (1e400) is sent back as it came.
        const auto document = pelmar::JsonReader::read(reply, pelmar::MCPServer::kMaxDepth + 4);
        expect(document.has_value(), "a reply is JSON", reply);
        const McpJson& parsed = document->value;
        expect(parsed.is_object() && parsed.value("jsonrpc", "") == "2.0" && parsed.contains("id") &&
                   (parsed.contains("result") != parsed.contains("error")),
               "a reply is a well-formed JSON-RPC object", reply);
        const auto request = pelmar::JsonReader::read(line, pelmar::MCPServer::kMaxDepth);
        const McpJson id = request->value.value("id", McpJson(nullptr));
        if (!id.is_number()) {
            expect(parsed["id"].dump(-1, ' ', false, McpJson::error_handler_t::replace) ==
                       id.dump(-1, ' ', false, McpJson::error_handler_t::replace),
                   "the reply carries the request's id", reply);
        } else {
            const std::string sent = request->idNumber;
            expect(reply.compare(0, 6 + sent.size(), "{\"id\":" + sent) == 0, "a number id comes back as sent", reply);
        }
    }
}
