/*
 * One process-wide pointer names the current flow. It starts at, and falls back to, a flow that
 * does nothing, so shared() needs no null check and isAvailable() merely compares two addresses.
 */
#include "shell/RecordingFlow.h"

namespace pelmar {

namespace {

class NoRecording final : public RecordingFlow {
public:
    Phase phase() const override { return Phase::idle; }
    void toggle() override {}
};

RecordingFlow* noFlow() {
    static NoRecording none;
    return &none;
}

RecordingFlow*& installedFlow() {
    static RecordingFlow* flow = noFlow();
    return flow;
}

}  // namespace

RecordingFlow& RecordingFlow::shared() { return *installedFlow(); }

void RecordingFlow::install(RecordingFlow* flow) { installedFlow() = flow ? flow : noFlow(); }

bool RecordingFlow::isAvailable() { return installedFlow() != noFlow(); }

}  // namespace pelmar
