// Each table row is what a client writes on standard input and the reply lines
// it must get back, in order (none for the lines that are dropped).
#include "McpTestSupport.h"
#include "PelmarVersion.h"
#include "mcp/JsonReader.h"
#include "mcp/LineReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <set>

namespace pelmar::test {
namespace {

// The protocol version is fixed: the requests below ask for 2025-06-18 and still get this one
// back.
const std::string kInitResult =
    std::string(R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"pelmar","version":")") +
    kVersion + "\"}}";

// Builds an expected line from pieces that are already JSON text, so a string id has to come with
// its quotes.
std::string reply(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

std::string errorReply(const std::string& id, const std::string& text) {
    return reply(id, R"({"isError":true,"content":[{"type":"text","text":")" + text + R"("}]})");
}

// nested(3) is "[[[]]]". The object around it counts as a level too, so kMaxDepth - 1 arrays
// inside a request are exactly at the limit and kMaxDepth arrays are one too many.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

struct Case {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::string input;
    std::vector<std::string> replies;
};

std::vector<Case> cases() {
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
    // As long as a whole line may be, so any request wrapped around it is over the limit.
    const std::string huge(MCPServer::kMaxLineLength, 'x');
    return {
        {"Initialize", init + "\n", {reply("1", kInitResult)}},
        {"InitializeWithoutIdRepliesWithNullId", R"({"jsonrpc":"2.0","method":"initialize"})" "\n",
         {reply("null", kInitResult)}},
        {"InitializeTwiceSameAnswer", init + "\n" + init + "\n", {reply("1", kInitResult), reply("1", kInitResult)}},
        {"StringIdEchoed", R"({"jsonrpc":"2.0","id":"abc-7","method":"ping"})" "\n",
         {errorReply(R"("abc-7")", "Unknown method: ping")}},
        {"FractionalAndLargeIdsEchoed",
         R"({"id":2.5,"method":"x"})" "\n" R"({"id":12345678901234567,"method":"x"})" "\n",
         {errorReply("2.5", "Unknown method: x"), errorReply("12345678901234567", "Unknown method: x")}},
        {"ObjectIdEchoed", R"({"id":{"k":[1]},"method":"x"})" "\n", {errorReply(R"({"k":[1]})", "Unknown method: x")}},
        {"NullIdStillCountsAsPresent", R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n",
         {errorReply("null", "Unknown method: ping")}},
        {"MethodCaseMatters", R"({"id":3,"method":"Initialize"})" "\n", {errorReply("3", "Unknown method: Initialize")}},
        {"NotificationIgnored", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", {}},
        {"BatchDropped", "[" + init + "]\n", {}},
        {"BareValueDropped", "42\n\"initialize\"\nnull\n", {}},
        {"PlainTextDropped", "hello there\n", {}},
        {"InvalidJsonDropped", R"({"id":1,"method":"initialize")" "\n", {}},
        // Bytes that are not UTF-8, lone surrogates and numbers beyond a
        // double's range still get their answer.
        {"InvalidUtf8Replaced", "{\"id\":1,\"method\":\"a\xff\xc0\xafz\"}\n",
         {errorReply("1", "Unknown method: a\\ufffd\\ufffd\\ufffdz")}},
        {"InvalidUtf8OutsideStringsDropped", "{\"id\":1,\"method\":\"x\"}\xff\n", {}},
        {"LoneSurrogatesReplaced", R"({"id":2,"method":"\ud800-\udfff-\ud83d\ude00"})" "\n",
         {errorReply("2", R"(Unknown method: \ufffd-\ufffd-\ud83d\ude00)")}},
        {"LoneSurrogateAnywhere", R"({"id":2,"method":"initialize","params":{"clientInfo":{"name":"\udbff"}}})" "\n",
         {reply("2", kInitResult)}},
        {"OverflowingNumberAnywhere", R"({"id":3,"method":"initialize","params":{"n":[1e400,-1e400,1e-400]}})" "\n",
         {reply("3", kInitResult)}},
        {"NoMethodDropped", R"({"jsonrpc":"2.0","id":4})" "\n", {}},
        {"MethodNotStringDropped", R"({"id":4,"method":7})" "\n", {}},
        {"BlankLinesSkipped", "\n\n\r\n" + init + "\n\n", {reply("1", kInitResult)}},
        {"CrLfLine", init + "\r\n" + R"({"id":2,"method":"tools/list"})" "\r\n",
         {reply("1", kInitResult), reply("2", R"({"tools":)" + MCPServer::tools().dump() + "}")}},
        {"LastLineWithoutLineFeed", init, {reply("1", kInitResult)}},
        {"ToolsListBeforeInitialize", R"({"id":"t","method":"tools/list"})" "\n",
         {reply(R"("t")", R"({"tools":)" + MCPServer::tools().dump() + "}")}},
        {"OverLongLineDroppedNextLineServed",
         R"({"id":9,"method":"initialize","pad":")" + huge + "\"}\n" + init + "\n", {reply("1", kInitResult)}},
        {"LineAtLengthLimitServed",
         [] {
             std::string line = R"({"id":9,"method":"initialize","pad":")";
             // Makes the line exactly kMaxLineLength long. The prefix has 37 characters and the
             // closing quote and brace take 2, so kMaxLineLength - 39 are filled in. The line feed
             // added afterwards does not count towards the limit.
             line += std::string(MCPServer::kMaxLineLength - line.size() - 2, 'x') + "\"}";
             return line + "\n";
         }(),
         {reply("9", kInitResult)}},
        {"DeepestAllowedNestingServed",
         R"({"id":5,"method":"initialize","p":)" + nested(MCPServer::kMaxDepth - 1) + "}\n", {reply("5", kInitResult)}},
        {"OverDeepLineDropped",
         R"({"id":5,"method":"initialize","p":)" + nested(MCPServer::kMaxDepth) + "}\n" + init + "\n",
         {reply("1", kInitResult)}},
        {"BracketsInStringsDoNotCount",
         R"({"id":6,"method":"initialize","p":")" + nested(200) + "\"}\n", {reply("6", kInitResult)}},
        {"MassivelyDeepLineDropped", std::string(100000, '[') + "\n", {}},
        // Tool calls are answered by the tool layer, with fallbacks for bad params.
        {"ToolCallWithoutParams", R"({"id":7,"method":"tools/call"})" "\n", {errorReply("7", "Unknown tool: ")}},
        {"ToolCallParamsNotObject", R"({"id":7,"method":"tools/call","params":[1]})" "\n",
         {errorReply("7", "Unknown tool: ")}},
        {"ToolCallNameNotString", R"({"id":7,"method":"tools/call","params":{"name":5}})" "\n",
         {errorReply("7", "Unknown tool: ")}},
        {"ToolCallArgumentsNotObject",
         R"({"id":8,"method":"tools/call","params":{"name":"list_recent","arguments":"limit=3"}})" "\n",
         {reply("8", R"({"content":[{"type":"text","text":"No files yet."}]})")}},
        {"ToolCallWithoutIdRepliesWithNullId", R"({"method":"tools/call","params":{"name":"nope"}})" "\n",
         {errorReply("null", "Unknown tool: nope")}},
    };
}

class Transport : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { MCPServer::install(&backend); }
    void TearDown() override { MCPServer::install(nullptr); }
    FakeToolBackend backend;
};

TEST_P(Transport, RepliesLineForLine) {
    const Case& c = GetParam();
    // Local to the test body, so it starts recording after SetUp() has installed the backend and
    // is gone before TearDown() removes it.
    ReplyLog log;
    serveBytes(c.input);
    // Tool calls were posted to the main thread; let them run.
    waitUntil([&] { return log.count() >= c.replies.size(); }, std::chrono::seconds(5));
    // With no replies expected the wait above ends at once. This still gives posted work a chance
    // to run, so a reply that should not exist can show up in the count.
    QCoreApplication::processEvents();

    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), c.replies.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one reply, one line";
        const Json got = Json::parse(line);
        EXPECT_EQ(got.dump() + "\n", line) << "compact JSON";
        // Compared as parsed values because the key order differs: the table writes jsonrpc first,
        // while the server's lines start with the id.
        EXPECT_EQ(got, Json::parse(c.replies[i])) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, Transport, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransportReply, TextWithLineFeedsStaysOnOneLine) {
    ReplyLog log;
    MCPServer::fail(Json("x"), QStringLiteral("first\nsecond\r\nthird"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The first line feed is also the last byte, so those inside the text were escaped. A raw one
    // would split the reply into two lines for the client.
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
    EXPECT_EQ(Json::parse(lines[0])["result"]["content"][0]["text"], "first\nsecond\r\nthird");
}

TEST(TransportReply, RepliesFromManyThreadsStayWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    MCPServer::setOutput(fds[1]);
    const std::string big(200000, 'y');  // larger than the pipe's atomic write size
    // Ids are t * 100 + i, which stay distinct as long as kEach is at most 100: the last thread's
    // last reply has id 309.
    constexpr int kThreads = 4, kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) MCPServer::fail(Json(t * 100 + i), QString::fromStdString(big));
        });
    std::vector<std::string> lines;
    // The replies add up to about 8 MB, far more than a pipe holds, so something has to drain it
    // while they are being written. Until the join this thread alone touches the list of lines.
    std::thread reader([&] {
        LineReader in(fds[0], 1 << 20);
        // Stops at the expected count instead of waiting for the end of input. The write end stays
        // open until after the join, so one more next() would block for good.
        while (lines.size() < kThreads * kEach) {
            auto line = in.next();
            if (!line) break;
            lines.push_back(*line);
        }
    });
    for (auto& thread : threads) thread.join();
    reader.join();
    // The output goes back to standard output before the pipe is closed, or later replies would be
    // written to a closed descriptor.
    MCPServer::setOutput(STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);

    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<int> ids;
    for (const auto& line : lines) {
        // Parsing without exceptions gives a discarded value for a broken line, so replies mixed
        // into one another fail the check below instead of throwing.
        const Json reply = Json::parse(line, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << line.substr(0, 80);
        EXPECT_EQ(reply["result"]["content"][0]["text"], big);
        ids.insert(reply["id"].get<int>());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(TransportReplyDeathTest, ClosedOutputEndsTheProcessCleanly) {
    // This style runs the test binary anew for the child instead of only forking, which matters
    // because other threads may exist in this process by now.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The read end is closed before the output is set, so the write fails with EPIPE; the signal
    // that would otherwise kill the process is ignored. Exit code 2 means the pipe could not be
    // made and 3 that nothing ended the process in time, so neither passes for the expected 0.
    EXPECT_EXIT(
        {
            MCPServer::reserveStandardOutput();  // ignores SIGPIPE
            int fds[2];
            if (::pipe(fds) != 0) std::_Exit(2);
            ::close(fds[0]);
            MCPServer::setOutput(fds[1]);
            MCPServer::reply(Json(1), Json::object());
            std::this_thread::sleep_for(std::chrono::seconds(30));  // the writer thread ends it first
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Ids come back exactly as sent, numbers beyond 64 bits or a double's range included.
TEST(TransportReply, IdsComeBackAsSent) {
    const char* const ids[] = {"123456789012345678901234567890", "-98765432109876543210987", "18446744073709551616",
                               "1e400", "-1E-400", "1.50", "0", "-0", "2.5e3", "\"\\ud800\"", "[1e400]"};
    // Bare numbers keep their spelling: 1.50 is not shortened and -0 keeps its sign. The last two
    // do change: a lone surrogate becomes U+FFFD in UTF-8, and a number inside an array that
    // overflows a double comes back as null.
    const char* const echoed[] = {"123456789012345678901234567890", "-98765432109876543210987", "18446744073709551616",
                                  "1e400", "-1E-400", "1.50", "0", "-0", "2.5e3", "\"\xef\xbf\xbd\"", "[null]"};
    ReplyLog log;
    std::string input;
    for (const char* id : ids) input += std::string(R"({"method":"ping","id":)") + id + "}\n";
    serveBytes(input);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), std::size(ids));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Compared as text, since parsing would make 1.50 and 1.5 equal and hide the very
        // difference this test looks for.
        EXPECT_EQ(lines[i].rfind(std::string(R"({"id":)") + echoed[i] + R"(,"jsonrpc":"2.0","result":{)", 0), 0u)
            << lines[i];
        // Uses the project's reader because a plain Json::parse() rejects 1e400 as out of range.
        EXPECT_TRUE(JsonReader::read(lines[i], MCPServer::kMaxDepth)) << "a JSON line: " << lines[i];
    }
}

// A client that sends more calls than are allowed in flight is read no
// further until answers make room; once it closes its end, the rest of the
// pipe is read regardless (it can hold no more), and every call is answered.
TEST(TransportFlow, ReaderWaitsWhileTooManyCallsAreOpen) {
    FakeToolBackend backend;
    // Makes the fake keep the callback of each picker in picks, so many interactive calls can be
    // open at once and be answered one by one.
    backend.stackPicks = true;
    MCPServer::install(&backend);
    ReplyLog log;
    constexpr int kMax = MCPServer::kMaxCallsInFlight;
    constexpr int kTotal = kMax + 16;
    std::string input;
    for (int i = 0; i < kTotal; ++i)
        input += Json{{"id", i}, {"method", "tools/call"}, {"params", {{"name", "capture_interactive"}}}}.dump() + "\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));  // fits the pipe
    std::atomic<bool> ended{false};
    // serve() blocks while the room is full, so it needs its own thread; this one has to stay free
    // to run the calls posted to it and to answer them.
    std::thread reader([&] {
        MCPServer::serve(fds[0]);
        ended = true;
    });
    const auto picks = [&] { return static_cast<int>(backend.picks.size()); };

    ASSERT_TRUE(waitUntil([&] { return picks() == kMax; }));
    // Proves an absence, so it has to sit out the full 300 ms. That time is spent on each
    // successful run.
    EXPECT_FALSE(waitUntil([&] { return picks() > kMax; }, std::chrono::milliseconds(300)))
        << "no call is read while the room is full";
    backend.picks.front()(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return picks() == kMax + 1; })) << "one answer lets one more in";
    EXPECT_EQ(log.count(), 1u);

    ::close(fds[1]);
    // Fifteen calls are still unread at this point, and no further answers are given. Reaching
    // kTotal therefore shows that the limit no longer applies once the writer has hung up.
    ASSERT_TRUE(waitUntil([&] { return ended && picks() == kTotal; })) << "the rest is read after the hang-up";
    reader.join();
    ::close(fds[0]);
    // Starts at 1 because the first pick was already answered above; answering it again would run
    // its callback a second time.
    for (std::size_t i = 1; i < backend.picks.size(); ++i) backend.picks[i](std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return log.count() == kTotal; }));
    std::set<int> answered;
    for (const Json& line : log.replies()) answered.insert(line["id"].get<int>());
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(kTotal));
    // The backend is a local variable, so it has to be uninstalled before it goes out of scope.
    MCPServer::install(nullptr);
}

}  // namespace
}  // namespace pelmar::test
