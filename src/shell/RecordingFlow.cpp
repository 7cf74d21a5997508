#include "shell/RecordingFlow.h"

namespace pelmar {

namespace {

class NoRecording final : public RecordingFlow {
public:
    Phase phase() const override { return Phase::idle; }
    void toggle() override {}
};

RecordingFlow* fallback() {
    static NoRecording none;
    return &none;
}

RecordingFlow*& installed() {
    static RecordingFlow* flow = fallback();
    return flow;
}

}  // namespace

RecordingFlow& RecordingFlow::shared() { return *installed(); }

void RecordingFlow::install(RecordingFlow* flow) { installed() = flow ? flow : fallback(); }

bool RecordingFlow::isAvailable() { return installed() != fallback(); }

}  // namespace pelmar
