// The entry point: reads the command line once and decides, before any window
// exists, which kind of run this is.
#include "design/Theme.h"
#include "mcp/CaptureToolBackend.h"
#include "mcp/MCPServer.h"
#include "shell/Launch.h"
#include "shell/RegionOverlay.h"
#include "shell/Stitcher.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Rows whose modes are not part of this build yet.
int notBuilt(pelmar::LaunchMode mode) {
    const char* what = mode == pelmar::LaunchMode::menuBar ? "the tray application"
                                                            : pelmar::modeFlag(mode);
    std::printf("pelmar: %s is not built yet\n", what);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const pelmar::LaunchPlan plan = pelmar::dispatch(args);

    switch (plan.mode) {
    case pelmar::LaunchMode::stitchTest: return pelmar::Stitcher::selfTest() ? 0 : 1;
    case pelmar::LaunchMode::overlayCycle: {
        QApplication app(argc, argv);
        pelmar::RegionOverlay::drawCycle();
        return 0;
    }
    case pelmar::LaunchMode::exportIcon: return pelmar::Theme::exportIcon(plan.values.at(0)) ? 0 : 1;
    case pelmar::LaunchMode::mcp: {
        // Standard output carries replies only, from before anything can print.
        pelmar::MCPServer::reserveStandardOutput();
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);  // the region picker's windows come and go
        static pelmar::CaptureToolBackend backend;
        pelmar::MCPServer::install(&backend);
        pelmar::MCPServer::start();
        app.exec();
        return 0;
    }
    default:
        return notBuilt(plan.mode);
    }
}
