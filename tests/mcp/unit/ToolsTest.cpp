/*
 * Sends JSON-RPC lines to MCPServer and checks both what its tools answer and what they ask of a
 * fake backend. The fixture installs the backend, and call() hands one tools/call line to the
 * server, waits until the log has grown and returns the result, which errorText() and text() then
 * take apart. Tests set the backend's image, screens, files or errors before the call and look at
 * its records of grabs, saves and limits afterwards. Parameterized suites pass arguments as raw
 * JSON text, so extreme numbers get to the server unchanged. The scaling of images is also tested
 * directly, without a backend.
 */
#include "McpTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

namespace pelmar::test {
namespace {

// The backend is a member, so it outlives TearDown(), which uninstalls it first. The server is
// thus not left with a pointer to a destroyed fixture.
class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        // Wider than the 1568 pixels an answer may carry, so a capture with the default image goes
        // through scaling. The fill is needed because a new QImage has uninitialized pixels.
        backend.image = QImage(2880, 1800, QImage::Format_RGB32);
        backend.image.fill(Qt::darkCyan);
        MCPServer::install(&backend);
    }
    void TearDown() override { MCPServer::install(nullptr); }

    // Sends one tool call the way a client does and waits for its answer.
    Json call(const std::string& name, const Json& arguments = Json::object()) { return call(name, arguments.dump()); }
    // Arguments as JSON text, so they may hold what a JSON value cannot (1e400).
    Json call(const std::string& name, const std::string& arguments) {
        // The log keeps the replies of earlier calls in the same test, so a new answer shows as
        // growth past this count, not as a nonempty log.
        const std::size_t before = log.count();
        // The name goes through Json so that it is quoted and escaped, while the arguments are
        // pasted in as they are. They must therefore be complete JSON text; 1e400 would not
        // survive a trip through a Json value.
        MCPServer::handleLine(R"({"jsonrpc":"2.0","id":41,"method":"tools/call","params":{"name":)" +
                              Json(name).dump() + R"(,"arguments":)" + arguments + "}}");
        EXPECT_TRUE(waitUntil([&] { return log.count() > before; }));
        // A timeout has already been recorded as a failure above. Returning null here keeps back()
        // from being called on a log that may be empty.
        if (log.count() <= before) return Json();
        const Json reply = log.replies().back();
        EXPECT_EQ(reply["id"], 41);
        return reply["result"];
    }

    // Expects a failed call: isError is true and the content is a single text item. Any other
    // number of items gives an empty string, which then fails the caller's comparison.
    static std::string errorText(const Json& result) {
        EXPECT_EQ(result.value("isError", false), true) << result.dump().substr(0, 200);
        return result["content"].size() == 1 ? result["content"][0].value("text", "") : "";
    }
    // A successful result leaves isError out altogether instead of setting it to false, so the
    // mere presence of the key is a failure here. Only the first content item is read; captures
    // carry an image as the second.
    static std::string text(const Json& result) {
        EXPECT_FALSE(result.contains("isError")) << result.dump().substr(0, 200);
        return result["content"][0].value("text", "");
    }

    FakeToolBackend backend;
    ReplyLog log;
};

// Turns an image item of a result back into a QImage. A failed decode gives a null image of size
// 0x0, so the callers' size comparisons catch it.
QImage decodePng(const Json& item) {
    EXPECT_EQ(item["type"], "image");
    EXPECT_EQ(item["mimeType"], "image/png");
    const QByteArray base64 = QByteArray::fromStdString(item["data"].get<std::string>());
    EXPECT_FALSE(base64.contains('\n'));
    QByteArray bytes = QByteArray::fromBase64(base64);
    // fromBase64() skips characters it does not know by default, so decoding alone would accept
    // sloppy input. Encoding the bytes again and comparing shows up wrong padding or a foreign
    // alphabet.
    EXPECT_EQ(bytes.toBase64(), base64) << "standard padded base64";
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

TEST_F(Tools, ListsTheFiveToolsInOrder) {
    MCPServer::handleLine(R"({"id":1,"method":"tools/list"})");
    // There is no wait here: tools/list is answered before handleLine() returns, unlike the tool
    // calls, whose work is finished later.
    const Json listed = log.replies().at(0)["result"]["tools"];
    ASSERT_EQ(listed.size(), 5u);
    const char* names[] = {"capture_screen", "capture_region", "capture_interactive", "list_recent",
                           "read_screen_text"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(listed[i]["name"], names[i]);
        EXPECT_EQ(listed[i]["inputSchema"]["type"], "object");
        // The count of three keys keeps extra fields from slipping in: name, inputSchema and one
        // more, which for the first tool is checked below to be the description.
        EXPECT_EQ(listed[i].size(), 3u);
        EXPECT_EQ(listed[i]["inputSchema"].contains("required"), i == 1) << names[i];
    }
    EXPECT_EQ(listed[1]["inputSchema"]["required"], Json::parse(R"(["x","y","width","height"])"));
    EXPECT_EQ(listed[1]["inputSchema"]["properties"]["x"], Json::parse(R"({"type":"number"})"));
    EXPECT_EQ(listed[0]["description"],
              "Capture an entire display and return the image. Saves a full-resolution PNG into pelmar's library.");
    EXPECT_EQ(listed[0]["inputSchema"]["properties"]["display"],
              Json::parse(R"({"type":"integer","description":"Display index, 0 is the primary. Defaults to 0."})"));
    // A tool without arguments still has a properties object, an empty one, not null and not a
    // missing key.
    EXPECT_EQ(listed[2]["inputSchema"]["properties"], Json::object());
    EXPECT_EQ(listed[3]["inputSchema"]["properties"]["limit"]["description"], "Default 10.");
}

TEST_F(Tools, CaptureScreenSavesFullSizeAndSendsScaledPng) {
    const Json result = call("capture_screen");
    ASSERT_EQ(result["content"].size(), 2u);
    EXPECT_EQ(text(result), "Captured 2880x1800, saved to " + backend.savePath.string());
    // The scale is 1568/2880 = 0.5444, which on paper gives 1568x980. The expected size is one
    // less each way, as when products just below a whole number are cut off rather than rounded.
    EXPECT_EQ(decodePng(result["content"][1]).size(), QSize(1567, 979));
    ASSERT_EQ(backend.savedSizes.size(), 1u);
    EXPECT_EQ(backend.savedSizes[0], QSize(2880, 1800));
    EXPECT_EQ(backend.grabbedScreens, std::vector<QString>{"primary"});
}

TEST_F(Tools, SmallCaptureComesBackAtFullSize) {
    // The longer side is exactly at the limit, so the image has to come back unscaled. The
    // premultiplied alpha format also takes the encoder through something other than RGB32.
    backend.image = QImage(1568, 1000, QImage::Format_ARGB32_Premultiplied);
    backend.image.fill(Qt::red);
    const Json result = call("capture_screen");
    EXPECT_EQ(decodePng(result["content"][1]).size(), QSize(1568, 1000));
}

struct DisplayCase {
    const char* arguments;
    const char* grabbed;  // nullptr: "No display found."
    bool twoScreens = true;
    bool hasMain = true;
};

class DisplayChoice : public Tools, public ::testing::WithParamInterface<DisplayCase> {};

// A missing display, or one that is not a whole number, means index 0, "primary". A whole number
// outside the list falls back to the backend's main screen, "main". The two have different names
// in the fake so that the test can tell these paths apart.
TEST_P(DisplayChoice, PicksTheScreen) {
    const DisplayCase& c = GetParam();
    if (!c.twoScreens) backend.screenList.resize(c.twoScreens ? 2 : 1);
    if (!c.hasMain) {
        // Both have to go: with only the list emptied, the fallback to the main screen would still
        // find something to grab.
        backend.screenList.clear();
        backend.main.reset();
    }
    for (const char* tool : {"capture_screen", "read_screen_text"}) {
        // Both tools run against the same backend, so without this the second would be compared
        // with a list that also holds the first one's grab.
        backend.grabbedScreens.clear();
        // The explicit std::string selects the overload that takes JSON text. As a Json value the
        // arguments would be sent as one quoted string instead of an object.
        const Json result = call(tool, std::string(c.arguments));
        if (!c.grabbed) {
            EXPECT_EQ(errorText(result), "No display found.");
            EXPECT_TRUE(backend.grabbedScreens.empty());
        } else {
            EXPECT_EQ(backend.grabbedScreens, std::vector<QString>{QString::fromLatin1(c.grabbed)}) << tool;
        }
    }
}

// 1.0 counts as the integer 1, while 1.5, "1" and true count as no display given. Numbers too big
// for 64 bits, or even for a double, are still whole numbers out of range and so give "main", as
// does 1 when there is one screen.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DisplayChoice,
    ::testing::Values(DisplayCase{"{}", "primary"}, DisplayCase{R"({"display":0})", "primary"},
                      DisplayCase{R"({"display":1})", "second"}, DisplayCase{R"({"display":1.0})", "second"},
                      DisplayCase{R"({"display":1})", "main", false}, DisplayCase{R"({"display":-1})", "main"},
                      DisplayCase{R"({"display":2})", "main"}, DisplayCase{R"({"display":"1"})", "primary"},
                      DisplayCase{R"({"display":1.5})", "primary"}, DisplayCase{R"({"display":true})", "primary"},
                      DisplayCase{R"({"display":1e300})", "main"}, DisplayCase{R"({"display":-1e300})", "main"},
                      DisplayCase{R"({"display":18446744073709551615})", "main"},
                      DisplayCase{R"({"display":1e400})", "main"}, DisplayCase{R"({"display":-1e400})", "main"},
                      DisplayCase{R"({"display":123456789012345678901234567890})", "main"},
                      DisplayCase{R"({"display":-9223372036854775808})", "main"},
                      DisplayCase{"{}", nullptr, true, false}));

struct RegionCase {
    const char* arguments;
    std::optional<QRectF> rect;  // nothing: the call is refused
};

class RegionArguments : public Tools, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionArguments, ReadsTheRectangle) {
    const RegionCase& c = GetParam();
    // The size differs from the rectangles asked for, so the "40x30" in the answer shows that the
    // text reports the grabbed image and not the request.
    backend.image = QImage(40, 30, QImage::Format_RGB32);
    backend.image.fill(Qt::white);
    const Json result = call("capture_region", std::string(c.arguments));
    if (!c.rect) {
        EXPECT_EQ(errorText(result), "capture_region needs x, y, width and height.");
        EXPECT_TRUE(backend.grabbedRegions.empty());
        return;
    }
    EXPECT_EQ(text(result).rfind("Captured 40x30, saved to ", 0), 0u);
    ASSERT_EQ(backend.grabbedRegions.size(), 1u);
    EXPECT_EQ(backend.grabbedRegions[0], *c.rect);
}

// Coordinates are clamped to plus or minus 1e6, so 1e300 and 1e400 both become 1e6, and 1e-400
// reads as 0. Unknown keys are ignored. A missing, null, Boolean or quoted number refuses the
// whole call; there are no defaults.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RegionArguments,
    ::testing::Values(RegionCase{R"({"x":10,"y":20,"width":300,"height":200})", QRectF(10, 20, 300, 200)},
                      RegionCase{R"({"x":-10.5,"y":0.25,"width":3,"height":2e2,"other":1})",
                                 QRectF(-10.5, 0.25, 3, 200)},
                      RegionCase{R"({"x":1e300,"y":-1e300,"width":1e300,"height":5})",
                                 QRectF(1e6, -1e6, 1e6, 5)},
                      RegionCase{R"({"x":-1e400,"y":1e-400,"width":1e400,"height":5})",
                                 QRectF(-1e6, 0, 1e6, 5)},
                      RegionCase{R"({"x":"10","y":20,"width":300,"height":200})", std::nullopt},
                      RegionCase{R"({"x":10,"y":20,"width":300})", std::nullopt},
                      RegionCase{R"({"x":10,"y":20,"width":300,"height":null})", std::nullopt},
                      RegionCase{R"({"x":10,"y":20,"width":true,"height":4})", std::nullopt},
                      RegionCase{"{}", std::nullopt}));

// The screen list is read on the main thread before the grab leaves it.
TEST_F(Tools, ScreensAreReadOnTheMainThread) {
    backend.image = QImage(40, 30, QImage::Format_RGB32);
    backend.image.fill(Qt::white);
    call("capture_region", Json{{"x", 0}, {"y", 0}, {"width", 40}, {"height", 30}});
    ASSERT_EQ(backend.regionThreads.size(), 1u);
    EXPECT_NE(backend.regionThreads[0], std::this_thread::get_id()) << "the grab runs on a worker";
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(backend.screenReads.empty());
    for (const auto& thread : backend.screenReads) EXPECT_EQ(thread, std::this_thread::get_id());
}

// Takes the stages of a capture in turn: grab, save, then encoding the copy for the answer. Each
// error is reset before the next one is set, since an earlier stage's failure would hide the later
// one.
TEST_F(Tools, CaptureFailuresAreErrorResults) {
    backend.grabError = QStringLiteral("That selection was too small to capture.");
    EXPECT_EQ(errorText(call("capture_region", Json::parse(R"({"x":0,"y":0,"width":3,"height":50})"))),
              "That selection was too small to capture.");
    EXPECT_TRUE(backend.savedSizes.empty());

    backend.grabError.reset();
    backend.saveError = QStringLiteral("Could not encode the screenshot as PNG.");
    EXPECT_EQ(errorText(call("capture_screen")), "Could not encode the screenshot as PNG.");

    backend.saveError.reset();
    backend.image = QImage();  // grabbed nothing drawable: the scaled copy cannot be encoded
    EXPECT_EQ(errorText(call("capture_screen")), "Could not encode the screenshot.");
}

struct LimitCase {
    const char* arguments;
    // The limit the backend is expected to receive, after defaulting and clamping.
    int asked;
};

class ListRecent : public Tools, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ListRecent, ClampsTheLimit) {
    // More files than the cap of 500, so a limit of 1000 visibly returns 500 lines and not simply
    // everything there is.
    for (int i = 0; i < 600; ++i) backend.files.push_back("/lib/pelmar " + std::to_string(i) + ".png");
    const Json result = call("list_recent", std::string(GetParam().arguments));
    ASSERT_EQ(backend.limits, std::vector<int>{GetParam().asked});
    const std::string listed = text(result);
    if (GetParam().asked == 0) {
        EXPECT_EQ(listed, "No files yet.");
    } else {
        // Line feeds separate the paths and do not end the last one: a limit of 3 gives three
        // paths and two line feeds.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), GetParam().asked - 1);
        EXPECT_EQ(listed.rfind("/lib/pelmar 0.png\n/lib/pelmar 1.png", 0), 0u);
    }
}

// Limits are clamped to 0 through 500. 2.5 and "3" are not whole numbers and give the default of
// 10, while 7.0 counts as 7. 1e400 clamps to 500 and 1e-400 reads as 0, which answers "No files
// yet." even though files exist.
INSTANTIATE_TEST_SUITE_P(Arguments, ListRecent,
                         ::testing::Values(LimitCase{"{}", 10}, LimitCase{R"({"limit":3})", 3},
                                           LimitCase{R"({"limit":0})", 0}, LimitCase{R"({"limit":-4})", 0},
                                           LimitCase{R"({"limit":1000})", 500}, LimitCase{R"({"limit":2.5})", 10},
                                           LimitCase{R"({"limit":7.0})", 7}, LimitCase{R"({"limit":"3"})", 10},
                                           LimitCase{R"({"limit":1e300})", 500},
                                           LimitCase{R"({"limit":-1e300})", 0},
                                           LimitCase{R"({"limit":18446744073709551615})", 500},
                                           LimitCase{R"({"limit":1e400})", 500},
                                           LimitCase{R"({"limit":-1e400})", 0},
                                           LimitCase{R"({"limit":1e-400})", 0}));

TEST_F(Tools, ListRecentOnEmptyLibrary) {
    EXPECT_EQ(text(call("list_recent")), "No files yet.");
}

TEST_F(Tools, ReadScreenText) {
    backend.text = QStringLiteral("Hello\nWorld");
    EXPECT_EQ(text(call("read_screen_text")), "Hello\nWorld");
    // Text made up of white space alone counts as nothing found, so the client gets a message
    // instead of a blank answer.
    backend.text = QStringLiteral("  \n");
    EXPECT_EQ(text(call("read_screen_text")), "(no text found)");
    backend.textError = QStringLiteral("Text recognition failed.");
    EXPECT_EQ(errorText(call("read_screen_text")), "Text recognition failed.");
    backend.textError.reset();
    backend.grabError = QStringLiteral("Could not identify the display to capture.");
    EXPECT_EQ(errorText(call("read_screen_text")), "Could not identify the display to capture.");
    EXPECT_TRUE(backend.savedSizes.empty()) << "the screenshot is not kept";
}

TEST_F(Tools, InteractiveWaitsForTheSelection) {
    backend.image = QImage(200, 100, QImage::Format_RGB32);
    backend.image.fill(Qt::black);
    // Sent by hand because call() would wait for an answer, and none comes until a selection is
    // made or cancelled.
    MCPServer::handleLine(R"({"id":"a","method":"tools/call","params":{"name":"capture_interactive"}})");
    ASSERT_TRUE(waitUntil([&] { return bool(backend.pending); }));
    EXPECT_EQ(log.count(), 0u) << "the call stays open";

    // A second picker cancels the first.
    MCPServer::handleLine(R"({"id":"b","method":"tools/call","params":{"name":"capture_interactive"}})");
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    EXPECT_EQ(log.replies()[0]["id"], "a");
    EXPECT_EQ(errorText(log.replies()[0]["result"]), "The user cancelled the selection.");

    // Takes the callback out of the backend before running it, so the picker no longer counts as
    // pending while its selection is being handled. By now it belongs to call "b".
    std::exchange(backend.pending, nullptr)(QRectF(5, 6, 200, 100));
    ASSERT_TRUE(waitUntil([&] { return log.count() == 2; }));
    const Json second = log.replies()[1];
    EXPECT_EQ(second["id"], "b");
    EXPECT_EQ(text(second["result"]).rfind("Captured 200x100, saved to ", 0), 0u);
    EXPECT_EQ(backend.grabbedRegions, std::vector<QRectF>{QRectF(5, 6, 200, 100)});
}

// Without screen access every capture tool and text reading refuse with the
// reason, before choosing a display or showing a picker; listing still works.
TEST_F(Tools, RefusedScreenAccess) {
    backend.refusalText = QStringLiteral("pelmar cannot capture the screen: no X display could be opened.");
    backend.screenList.clear();
    backend.main.reset();  // no display either: the refusal still comes first
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
             {"capture_screen", Json::object()},
             {"capture_screen", Json{{"display", 3}}},
             {"capture_region", Json{{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}},
             {"capture_interactive", Json::object()},
             {"read_screen_text", Json::object()}}) {
        EXPECT_EQ(errorText(call(tool, arguments)), backend.refusalText->toStdString()) << tool;
    }
    EXPECT_FALSE(backend.pending) << "no picker was shown";
    EXPECT_TRUE(backend.grabbedScreens.empty());
    EXPECT_TRUE(backend.grabbedRegions.empty());
    // Arguments are checked before screen access, so an incomplete rectangle gets its own message
    // even while access is refused.
    EXPECT_EQ(errorText(call("capture_region", Json{{"x", 0}})), "capture_region needs x, y, width and height.");
    backend.files = {"/lib/pelmar 1.png"};
    EXPECT_EQ(text(call("list_recent")), "/lib/pelmar 1.png");
}

TEST_F(Tools, UnknownToolNames) {
    EXPECT_EQ(errorText(call("")), "Unknown tool: ");
    // Names are matched with their case, and the unknown name is echoed as the client wrote it.
    EXPECT_EQ(errorText(call("Capture_Screen")), "Unknown tool: Capture_Screen");
}

TEST_F(Tools, CallsInFlightAnswerIndependently) {
    constexpr int kCalls = 8;
    for (int i = 0; i < kCalls; ++i)
        MCPServer::handleLine(Json{{"id", i}, {"method", "tools/call"}, {"params", {{"name", "capture_screen"}}}}.dump());
    ASSERT_TRUE(waitUntil([&] { return log.count() == kCalls; }, std::chrono::seconds(60)));
    std::set<int> ids;
    for (const Json& reply : log.replies()) ids.insert(reply["id"].get<int>());
    // Eight replies with eight different ids mean that no call was answered twice or left out. The
    // order is not checked, since the calls may finish in any order.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

struct ScaleCase {
    QSize in, out;
};

class Downscale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Downscale, LimitsTheLongerSide) {
    QImage image(GetParam().in, QImage::Format_RGB32);
    image.fill(Qt::gray);
    EXPECT_EQ(MCPServer::downscale(image).size(), GetParam().out);
}

// The longer side is limited to 1568 and the other follows: 1569x1000 gives 1000 * 1568 / 1569 =
// 999.4, cut to 999. For 100000x10 the short side would be 0.16, so it is held at 1 to keep the
// image from vanishing.
INSTANTIATE_TEST_SUITE_P(Sizes, Downscale,
                         ::testing::Values(ScaleCase{{2880, 1800}, {1567, 979}}, ScaleCase{{3024, 1964}, {1568, 1018}},
                                           ScaleCase{{1569, 1000}, {1568, 999}}, ScaleCase{{1000, 1569}, {999, 1568}},
                                           ScaleCase{{1568, 1568}, {1568, 1568}}, ScaleCase{{1, 1}, {1, 1}},
                                           ScaleCase{{100000, 10}, {1568, 1}}));

}  // namespace
}  // namespace pelmar::test
