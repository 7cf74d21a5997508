// The entry point: reads the command line once and decides, before any window
// exists, which kind of run this is.
#include "app/CaptureSelfTest.h"
#include "app/DemoFrames.h"
#include "app/DmgBackground.h"
#include "annotate/Editor.h"
#include "annotate/LiveAnnotation.h"
#include "annotate/core/Backdrop.h"
#include "compress/CompressionBridge.h"
#include "compress/core/MediaSelfTest.h"
#include "design/FileActionBar.h"
#include "design/StockWidgets.h"
#include "design/Toast.h"
#include "design/core/Theme.h"
#include "design/core/Typeface.h"
#include "mcp/CaptureToolBackend.h"
#include "mcp/MCPServer.h"
#include "platform/Permissions.h"
#include "platform/Workspace.h"
#include "platform/XThreads.h"
#include "platform/core/QuitSignals.h"
#include "platform/core/UsableCpus.h"
#include "recorder/RecordCard.h"
#include "recorder/Recorder.h"
#include "recording-model/core/PackageServices.h"
#include "recording-model/core/RecordingSession.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "settings/OnboardingPresenter.h"
#include "settings/SettingsPresenter.h"
#include "settings/SnapshotMode.h"
#include "shell/AppDelegate.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"
#include "shell/core/Launch.h"
#include "shell/RegionOverlay.h"
#include "shell/SingleInstance.h"
#include "shell/VideoClips.h"
#include "shell/core/Stitcher.h"
#include "video-editor/VideoEditorController.h"
#include "shelf/DropReceiver.h"
#include "shelf/DropShelfBridge.h"
#include "shelf/ShelfView.h"
// The notch shelf's developer modes.
#include "shelf/ShelfController.h"
#include "shelf/core/ShelfFrame.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/prctl.h>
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

// The recording model behind the shell's package seam, its library the
// capture library; every opened package gets a renderer of its own.
void installRecordingModel() {
    static pelmar::PackageServices packages(
        {.makeRenderer = [] { return std::make_unique<pelmar::CoreImageVideoRenderer>(); },
         .openEditor = [](std::shared_ptr<const pelmar::RecordingSession> session,
                          std::unique_ptr<pelmar::VideoRenderer> renderer) {
             pelmar::VideoEditorController::open(std::move(session), std::move(renderer));
         }});
    pelmar::RecordingSession::setLibraryProvider(&pelmar::Capture::libraryFolder);
    pelmar::RecordingPackages::install(&packages);
}

// "Show in Folder" on a desktop where nothing shows folders says so.
void installUnshownToast() {
    pelmar::Workspace::setUnshown([](const std::filesystem::path& folder) {
        QString shown = QFile::decodeName(folder.c_str());
        const QString home = QDir::homePath();
        if (home != QLatin1String("/") && shown.startsWith(home + u'/')) shown = u'~' + shown.mid(home.size());
        pelmar::Toast::show(QStringLiteral("Nothing could show the folder"), shown,
                            QStringLiteral("exclamationmark.triangle"), 4);
    });
}

// Qt's X11 platform aborts when it finds no display.
bool displayMissing() {
    return pelmar::usesX11(qgetenv("QT_QPA_PLATFORM").toStdString()) && !pelmar::xDisplayOpens();
}

// A run that needs a screen says in one line that there is none.
std::optional<int> refuseWithoutScreen(pelmar::LaunchMode mode) {
    if (!displayMissing()) return std::nullopt;
    const pelmar::NoScreen refusal = pelmar::withoutScreen(mode, std::getenv("DISPLAY"));
    std::fprintf(refusal.toStandardError ? stderr : stdout, "%s\n", refusal.line.c_str());
    std::fflush(nullptr);
    return refusal.status;
}

}  // namespace

int main(int argc, char** argv) {
    // The front ran this file: tools that look for "pelmar" by name find it.
    ::prctl(PR_SET_NAME, pelmar::kFrontFileName);
    pelmar::XThreads::initialize();  // before any Xlib call: threads of ours talk to the server
    pelmar::reserveStandardDescriptors();  // before anything opens a file or a connection
    std::vector<std::string> args(argv, argv + argc);
    const pelmar::LaunchPlan plan = pelmar::dispatch(args);
    // Once for the whole process, before any thread decodes a picture.
    pelmar::Capture::setDecodeLimits();
    // Background work runs on the CPUs this process may use, not on every core.
    QThreadPool::globalInstance()->setMaxThreadCount(pelmar::usableCpus());

    switch (plan.mode) {
    case pelmar::LaunchMode::selfTest: {
        // The layout self-tests need widgets, never a visible window.
        if (displayMissing()) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        pelmar::Capture::selfTest();
        pelmar::DropReceiver::selfTest();
        pelmar::ShelfFrame::selfTest();  // the shelf's window frames
        pelmar::FileActionBar::layoutSelfTest();
        pelmar::ShelfView::layoutSelfTest();
        std::optional<QString> preview;
        if (!plan.values.empty()) preview = QFile::decodeName(plan.values.front().c_str());
        pelmar::Backdrop::selfTest(preview);
        return 0;
    }
    case pelmar::LaunchMode::dragCycle: {
        // The application object first: the shelf's windows need one.
        if (const auto status = refuseWithoutScreen(plan.mode)) return *status;
        QApplication app(argc, argv);
        return pelmar::ShelfController::dragCycle();
    }
    case pelmar::LaunchMode::stitchTest: return pelmar::Stitcher::selfTest() ? 0 : 1;
    case pelmar::LaunchMode::mediaTest: {
        QCoreApplication app(argc, argv);  // no display needed
        return pelmar::Capture::runMediaTest(plan.values) ? 0 : 1;
    }
    case pelmar::LaunchMode::overlayCycle: {
        if (const auto status = refuseWithoutScreen(plan.mode)) return *status;
        QApplication app(argc, argv);
        pelmar::RegionOverlay::drawCycle();
        return 0;
    }
    case pelmar::LaunchMode::demoFrames: {
        // Pictures only: without a display they are drawn off screen.
        if (displayMissing()) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const auto path = [](const std::string& value) { return std::filesystem::path(value); };
        return pelmar::DemoFrames::exportTo(path(plan.values.at(0)), path(plan.values.at(1))) ? 0 : 1;
    }
    case pelmar::LaunchMode::snapshot: {
        // Pictures only: without a display they are drawn off screen.
        if (displayMissing()) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        pelmar::VideoClips::install();
        return pelmar::SnapshotMode::exportTo(plan.values.at(0));
    }
    case pelmar::LaunchMode::exportDmgBackground: {
        // Pictures only: without a display they are drawn off screen.
        if (displayMissing()) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        pelmar::Typeface::registerFonts();
        return pelmar::DmgBackground::exportTo(plan.values.at(0)) ? 0 : 1;
    }
    case pelmar::LaunchMode::exportIcon: return pelmar::Theme::exportIcon(plan.values.at(0)) ? 0 : 1;
    case pelmar::LaunchMode::mcp: {
        // Standard output carries replies only, from before anything can print.
        pelmar::MCPServer::reserveStandardOutput();
        // Without a display the server still lists files and refuses captures.
        if (displayMissing()) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);  // the region picker's windows come and go
        static pelmar::CaptureToolBackend backend;
        pelmar::MCPServer::install(&backend);
        pelmar::MCPServer::start();
        app.exec();
        return 0;
    }
    case pelmar::LaunchMode::menuBar: {
        // The front answers these before it runs this program; the same when started directly.
        if (const pelmar::OptionsAnswer answer = pelmar::answerOptions(args); !answer.run) {
            std::fputs(answer.output.c_str(), stdout);
            std::fputs(answer.error.c_str(), stderr);
            return answer.status;
        }
        std::error_code ec;
        const pelmar::LaunchRequest request = pelmar::LaunchRequest::read(args, std::filesystem::current_path(ec));
        // One instance per user: the front (src/front) has handed a later
        // start's request over before this program was loaded.
        if (const auto status = refuseWithoutScreen(plan.mode)) return *status;
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);  // a tray application outlives its windows
        pelmar::StockWidgets::install();        // Qt's menus and dialogs in the dark look
        pelmar::QuitSignals::install();         // a logout quits cleanly, so open editors save
        // Two starts at once: the one that lost the name still hands over.
        pelmar::SingleInstance instance;
        if (instance.claim() == pelmar::SingleInstance::Role::secondary) {
            if (auto sent = instance.forward(request.toArguments()); !sent) {
                std::fprintf(stderr, "pelmar: the running instance did not answer: %s\n", qPrintable(sent.error()));
                return 1;
            }
            return 0;
        }
        pelmar::CompressionBridge::install();
        installUnshownToast();
        installRecordingModel();
        pelmar::SettingsPresenter::install();
        pelmar::OnboardingPresenter::install();
        pelmar::VideoClips::install();
        pelmar::Editor::installBridge();
        pelmar::LiveAnnotation::install();
        pelmar::DropShelfBridge::install();
        pelmar::Recorder::install();
        // Movies that Copy put on the clipboard days ago, once the calls waiting at start are answered.
        instance.afterWaitingCalls([] { pelmar::FileWork::run([] { pelmar::RecordCard::removeOldCopies(); }); });
        pelmar::AppDelegate delegate;
        QObject::connect(&instance, &pelmar::SingleInstance::requested, &delegate,
                         &pelmar::AppDelegate::handleForwarded);
        delegate.setDeferral([&instance](std::function<void()> work) { instance.afterWaitingCalls(std::move(work)); });
        delegate.open(request.packages);
        delegate.applicationDidFinishLaunching(request);
        return app.exec();
    }
    default:
        return notBuilt(plan.mode);
    }
}
