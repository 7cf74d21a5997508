/*
 * Holds one process-wide controller pointer that falls back to a do-nothing object, so shared()
 * can be used before a controller is installed.
 */
#include "shell/LiveAnnotate.h"

namespace pelmar {

namespace {

class NoAnnotation final : public LiveAnnotate {
public:
    bool isActive() const override { return false; }
    void start() override {}
    void stop() override {}
};

LiveAnnotate* noLiveAnnotate() {
    static NoAnnotation none;
    return &none;
}

LiveAnnotate*& installedLiveAnnotate() {
    static LiveAnnotate* controller = noLiveAnnotate();
    return controller;
}

}  // namespace

LiveAnnotate& LiveAnnotate::shared() { return *installedLiveAnnotate(); }

void LiveAnnotate::install(LiveAnnotate* controller) { installedLiveAnnotate() = controller ? controller : noLiveAnnotate(); }

// Compares addresses with the one static fallback, so installing nullptr makes this false again.
bool LiveAnnotate::isAvailable() { return installedLiveAnnotate() != noLiveAnnotate(); }

}  // namespace pelmar
