// Drives `pelmar --mcp` with the reference client library (tests/mcp/client,
// a node script), against the test X server, with a window of large text on
// screen for the text-recognition tool to read.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <nlohmann/json.hpp>

namespace pelmar::test {
namespace {

using Json = nlohmann::json;

// Runs the node client as a child process, which starts the binary, makes the calls and prints one
// JSON report; the test then checks that report field by field. The sign has to be on screen
// before the client starts, and the client has to have ended before its output is parsed. The
// client folder is found from PELMAR_SOURCE_DIR, or from the working directory when that is unset.
std::filesystem::path clientFolder() {
    const char* source = std::getenv("PELMAR_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests" / "mcp" / "client";
}

TEST(ReferenceClient, DrivesEveryNonInteractiveTool) {
    const char* binary = std::getenv("PELMAR_BINARY");
    ASSERT_TRUE(binary && *binary) << "PELMAR_BINARY is not set";
    const std::filesystem::path client = clientFolder();
    ASSERT_TRUE(std::filesystem::exists(client / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run scripts/install-deps (npm ci in " << client << ")";

    // Large black text on white near the top-left corner of the screen.
    QLabel sign(QStringLiteral("PELMAR READS THIS"));
    sign.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    sign.setStyleSheet(QStringLiteral("background: white; color: black; padding: 40px;"));
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the letters equally tall whatever DPI the X server reports.
    font.setPixelSize(72);
    font.setBold(true);
    sign.setFont(font);
    sign.move(0, 0);
    sign.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sign));
    // The condition never holds, so this waits out the full 300 ms, and the result is ignored on
    // purpose.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));  // let the X server paint it

    // Made before the client starts, because a child process takes its environment at start and
    // the capture is later expected under this home.
    TempHome home;
    QProcess node;
    node.setProgram(QStringLiteral("node"));
    node.setArguments({QString::fromStdString((client / "client.mjs").string()), QString::fromUtf8(binary),
                       QString::fromStdString(outputDir().string())});
    // Standard error passes straight through, which leaves standard output with the client's
    // report alone.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start();
    ASSERT_TRUE(node.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return node.state() == QProcess::NotRunning; }, std::chrono::minutes(8)))
        << "the client did not finish";
    // The exit code means something only after a normal exit, so the status is checked first.
    ASSERT_EQ(node.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(node.exitCode(), 0);
    // With exceptions off, malformed output becomes a discarded value, which is not an object and
    // fails the next assertion instead of throwing.
    const Json report = Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
    ASSERT_TRUE(report.is_object());

    EXPECT_EQ(report["server"]["name"], "pelmar");
    EXPECT_TRUE(report["capabilities"].contains("tools"));
    // JSON arrays compare in order, so this fixes the order of the tools as well as their names.
    EXPECT_EQ(report["tools"], Json::parse(R"(["capture_screen","capture_region","capture_interactive",)"
                                           R"("list_recent","read_screen_text"])"));
    EXPECT_EQ(report["required"]["capture_region"], Json::parse(R"(["x","y","width","height"])"));

    // The whole 1920×1080 screen, kept at full size, sent at 1568 px wide.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt gives geometry in device-independent pixels. Multiplying by the ratio gives real ones:
    // 960×540 at ratio 2 would be 1920×1080.
    const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
    ASSERT_EQ(pixels, QSize(1920, 1080)) << "the test X server's screen";
    const Json& shot = report["captureScreen"];
    ASSERT_FALSE(shot["isError"].get<bool>()) << shot.dump();
    const std::string shotText = shot["texts"][0];
    const std::string prefix = "Captured 1920x1080, saved to ";
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix. It must hold before the rest of the text is taken as the path.
    ASSERT_EQ(shotText.rfind(prefix, 0), 0u) << shotText;
    const std::filesystem::path saved = shotText.substr(prefix.size());
    EXPECT_EQ(saved.parent_path(), home / "Pictures" / "pelmar");
    EXPECT_TRUE(std::filesystem::is_regular_file(saved));
    // An image that cannot be loaded has size 0×0, so this also proves the saved file decodes.
    EXPECT_EQ(QImage(QString::fromStdString(saved.string())).size(), QSize(1920, 1080));
    ASSERT_EQ(shot["images"].size(), 1u);
    EXPECT_EQ(shot["images"][0]["mimeType"], "image/png");
    EXPECT_TRUE(shot["images"][0]["strictBase64"].get<bool>());
    // The height follows the width: 1080 × 1568 / 1920 = 882.
    EXPECT_EQ(shot["images"][0]["size"], Json::parse(R"({"width":1568,"height":882})"));

    const Json& region = report["captureRegion"];
    ASSERT_FALSE(region["isError"].get<bool>()) << region.dump();
    EXPECT_EQ(std::string(region["texts"][0]).rfind("Captured ", 0), 0u);
    EXPECT_FALSE(region["images"][0]["size"].is_null());

    EXPECT_TRUE(report["tooSmall"]["isError"].get<bool>());
    EXPECT_EQ(report["tooSmall"]["texts"], Json::array({"That selection was too small to capture."}));
    EXPECT_EQ(report["missingArgument"]["texts"], Json::array({"capture_region needs x, y, width and height."}));
    EXPECT_EQ(report["unknownTool"]["texts"], Json::array({"Unknown tool: no_such_tool"}));

    // Both captures are in the library, newest first.
    const std::string recent = report["listRecent"]["texts"][0];
    // One line feed means two lines with none at the end; a third entry would raise the count.
    EXPECT_EQ(std::count(recent.begin(), recent.end(), '\n'), 1) << recent;
    EXPECT_NE(recent.find(saved.string()), std::string::npos) << recent;

    const Json& read = report["readScreenText"];
    ASSERT_FALSE(read["isError"].get<bool>()) << read.dump();
    // A search rather than an equality, since other text on the screen may be read too.
    EXPECT_NE(std::string(read["texts"][0]).find("PELMAR READS THIS"), std::string::npos) << read.dump();

    // End of input: a half-second pause, then status 0.
    EXPECT_EQ(report["exit"]["code"], 0) << report["exit"].dump();
    EXPECT_TRUE(report["exit"]["signal"].is_null());
    const double seconds = report["exit"]["seconds"];
    // An exit before 0.4 s would mean the pause was skipped; the upper bound catches a server that
    // lingers.
    EXPECT_GE(seconds, 0.4);
    EXPECT_LE(seconds, 3.0);
}

}  // namespace
}  // namespace pelmar::test
