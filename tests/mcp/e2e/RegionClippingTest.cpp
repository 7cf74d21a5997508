// What the tool server answers for rectangles on, across and off the screen
// of the test X server (1920 × 1080): `capture_region` captures only what a
// screen shows, and a rectangle that no screen shows is too small.
#include "ReplyLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QProcess>
#include <map>
#include <nlohmann/json.hpp>

namespace pelmar::test {
namespace {

using Json = nlohmann::json;

// Starts one server process from the path in PELMAR_BINARY, writes a capture_region call for each
// row of the table and collects the replies in a map keyed by request id. Checking begins once
// each row has its reply and the server's input is closed. A row then passes either on the fixed
// refusal text with isError set, or on a message that names the expected size followed by the path
// of a picture of that size.
struct ClipCase {
    const char* what;
    double x, y, width, height;  // screen space: bottom-left origin, y up
    QSize captured;              // empty: refused as too small
};

// Each captured size is the overlap with a screen spanning 0 to 1920 across and 0 to 1080 up. From
// -100, a width of 300 ends at 200, and from -50, a height of 200 ends at 150, which leaves 200 by
// 150. At the top right 1920 - 1800 = 120 and 1080 - 1000 = 80 remain.
const ClipCase kCases[] = {
    {"inside", 100, 100, 200, 150, {200, 150}},
    {"partly outside, bottom left", -100, -50, 300, 200, {200, 150}},
    {"partly outside, top right", 1800, 1000, 300, 200, {120, 80}},
    {"wholly outside", 5000, 5000, 100, 100, {}},
    {"wholly below", 100, -500, 200, 200, {}},
    {"12000 by 12000", -5000, -5000, 12000, 12000, {1920, 1080}},
    {"30000 by 30000", -10000, -10000, 30000, 30000, {1920, 1080}},
};

TEST(ToolServerClipping, CaptureRegionTakesWhatTheScreenShows) {
    const char* binary = std::getenv("PELMAR_BINARY");
    ASSERT_TRUE(binary && *binary);
    TempHome home;
    QProcess server;
    server.setProgram(QString::fromUtf8(binary));
    server.setArguments({QStringLiteral("--mcp")});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    ASSERT_TRUE(server.waitForStarted());
    // The row index doubles as the request id, so the replies may come back in any order.
    for (std::size_t id = 0; id < std::size(kCases); ++id) {
        const ClipCase& c = kCases[id];
        const Json call = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                           {"params", {{"name", "capture_region"},
                                       {"arguments", {{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}}}}}};
        server.write(QByteArray::fromStdString(call.dump() + "\n"));
    }

    std::map<std::size_t, Json> replies;
    std::string buffer;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Json& reply : newReplies(server, buffer))
                if (reply.is_object() && reply["id"].is_number()) replies[reply["id"].get<std::size_t>()] = reply;
            return replies.size() == std::size(kCases);
        },
        std::chrono::minutes(3)));
    server.closeWriteChannel();
    EXPECT_TRUE(server.waitForFinished(10000));

    for (std::size_t id = 0; id < std::size(kCases); ++id) {
        const ClipCase& c = kCases[id];
        SCOPED_TRACE(c.what);
        const Json& result = replies[id]["result"];
        const std::string text = result["content"][0].value("text", "");
        // A row written with {} holds a default QSize, which is -1 by -1 and therefore counts as
        // empty.
        if (c.captured.isEmpty()) {
            EXPECT_EQ(result.value("isError", false), true);
            EXPECT_EQ(text, "That selection was too small to capture.");
            continue;
        }
        const std::string prefix = "Captured " + std::to_string(c.captured.width()) + "x" +
                                   std::to_string(c.captured.height()) + ", saved to ";
        // This has to stop the test on a mismatch: the rest of the text after the prefix is read
        // as a path, and substr throws when the text is shorter than the prefix.
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        // The library keeps the clipped picture and nothing larger.
        EXPECT_EQ(QImageReader(QString::fromStdString(text.substr(prefix.size()))).size(), c.captured);
    }
}

}  // namespace
}  // namespace pelmar::test
