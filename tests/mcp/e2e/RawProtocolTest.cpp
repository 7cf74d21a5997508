// Talks to `pelmar --mcp` line by line, without a client library, to check
// what a library would hide: stdout carries nothing but replies, replies
// overtake a waiting region picker, and the end of input ends the process.
#include "ReplyLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <nlohmann/json.hpp>

namespace pelmar::test {
namespace {

using Json = nlohmann::json;

class ToolServer {
public:
    ToolServer() {
        process_.setProgram(QString::fromUtf8(std::getenv("PELMAR_BINARY")));
        process_.setArguments({QStringLiteral("--mcp")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~ToolServer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    void send(const std::string& line) { process_.write(QByteArray::fromStdString(line + "\n")); }

    // Every line the server has written so far, each parsed; a line that is
    // not a JSON object fails the test.
    const std::vector<Json>& replies() {
        for (Json& reply : newReplies(process_, buffer_)) {
            EXPECT_TRUE(reply.is_object() && reply["jsonrpc"] == "2.0") << "stray output";
            replies_.push_back(std::move(reply));
        }
        return replies_;
    }

    std::optional<Json> replyTo(const Json& id) {
        for (const Json& reply : replies())
            if (reply["id"] == id) return reply;
        return std::nullopt;
    }

    QProcess& process() { return process_; }

private:
    QProcess process_;
    std::string buffer_;
    std::vector<Json> replies_;
};

bool pickerIsOpen() {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--classname"), QStringLiteral("pelmar")});
    search.waitForFinished();
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
}

void pressEscape() {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
}

std::string text(const Json& reply) {
    return reply["result"]["content"][0].value("text", "");
}

TEST(RawProtocol, PickerRepliesAndEndOfInput) {
    ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr);
    TempHome home;
    ToolServer server;
    ASSERT_TRUE(server.process().waitForStarted());

    // Noise first: none of it is answered.
    server.send("");
    server.send("not json");
    server.send(R"([{"jsonrpc":"2.0","id":"batch","method":"tools/list"}])");
    server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    server.send(R"({"jsonrpc":"2.0","id":"pick","method":"tools/call","params":{"name":"capture_interactive"}})");
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_recent"}})");

    // The quick call overtakes the picker that is waiting for the user.
    ASSERT_TRUE(waitUntil([&] { return server.replyTo(2).has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(text(*server.replyTo(2)), "No files yet.");
    EXPECT_FALSE(server.replyTo("pick"));

    ASSERT_TRUE(waitUntil(pickerIsOpen, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil(
        [&] {
            if (server.replyTo("pick")) return true;
            pressEscape();
            return false;
        },
        std::chrono::seconds(30)));
    const Json cancelled = *server.replyTo("pick");
    EXPECT_EQ(cancelled["result"]["isError"], true);
    EXPECT_EQ(text(cancelled), "The user cancelled the selection.");

    // The end of input ends the process even while a picker is open.
    server.send(R"({"jsonrpc":"2.0","id":"open","method":"tools/call","params":{"name":"capture_interactive"}})");
    ASSERT_TRUE(waitUntil(pickerIsOpen, std::chrono::seconds(30)));
    QElapsedTimer timer;
    timer.start();
    server.process().closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return server.process().state() == QProcess::NotRunning; },
                          std::chrono::seconds(10)));
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
    EXPECT_GE(seconds, 0.4);
    EXPECT_LE(seconds, 3.0);

    server.replies();
    EXPECT_FALSE(server.replyTo("open")) << "an unfinished call gets no reply";
    EXPECT_FALSE(server.replyTo("batch"));
    EXPECT_EQ(server.replies().size(), 2u);
}

}  // namespace
}  // namespace pelmar::test
