#include "recorder/Recorder.h"

#include "recorder/ScreenRecordingFlow.h"
#include "recorder/PulseMicrophones.h"
#include "recorder/core/SideThreads.h"
#include "recorder/core/TakeJournal.h"
#include "shell/core/CaptureLibrary.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace pelmar::Recorder {

namespace {

constexpr auto kQuitWait = std::chrono::seconds(5);

int termPipe[2] = {-1, -1};

void onTerm(int) {
    const char byte = 1;
    (void)!::write(termPipe[1], &byte, 1);
}

// SIGTERM during a take quits through the event loop, so that the take is
// finished; at any other time it ends the program as it always did.
void followTerm(bool recording) {
    struct sigaction action {};
    action.sa_handler = recording ? &onTerm : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

// Takes a previous run left unfinished (a crash, kill -9, a full disk).
// The list is taken now, before any take of this run exists; the work runs
// on `background`, which the quit waits for.
void recoverUnfinished(const RecorderServices& services, SideThreads& background) {
    const std::filesystem::path library = services.library();
    std::vector<std::filesystem::path> packages = TakeJournal::unfinished(library);
    if (packages.empty()) return;
    background.run([packages = std::move(packages), library, length = services.readableLength] {
        for (const TakeJournal::Recovery& r : TakeJournal::recover(packages, library, length)) {
            const QByteArray line = (r.removed ? QByteArrayLiteral("pelmar: removed unplayable recording ")
                                               : QByteArrayLiteral("pelmar: recovered recording ")) +
                                    r.name.toUtf8();
            std::fprintf(stderr, "%s\n", line.constData());
            syslog(LOG_NOTICE, "%s", line.constData());
        }
    });
}

}  // namespace

void install() {
    static ScreenRecordingFlow* flow = nullptr;
    if (flow) return;
    // The sound server's microphones, for the set-up and the recorder.
    static PulseMicrophones microphones;
    Microphones::install(&microphones);
    flow = new ScreenRecordingFlow(ScreenRecordingFlow::Parts::system(), QCoreApplication::instance());
    RecordingFlow::install(flow);
    // Lives until the process ends; emptied at quit.
    static SideThreads background;
    recoverUnfinished(RecorderServices::system(), background);

    // A file grown past its size limit is a full disk to the recorder, not
    // the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);

    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, flow);
        QObject::connect(notifier, &QSocketNotifier::activated, flow, [] {
            char bytes[16];
            while (::read(termPipe[0], bytes, sizeof bytes) > 0) {
            }
            QCoreApplication::quit();
        });
        QObject::connect(flow, &ScreenRecordingFlow::phaseChanged, flow, [] {
            const auto phase = flow->phase();
            followTerm(phase != RecordingFlow::Phase::idle);
        });
    }
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, flow,
                     [] {
                         flow->finishBeforeQuit(kQuitWait);
                         // A recovery under way completes rather than being cut off mid-write.
                         background.wait();
                     });
}

}  // namespace pelmar::Recorder
