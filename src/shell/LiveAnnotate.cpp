#include "shell/LiveAnnotate.h"

namespace pelmar {

namespace {

class NoAnnotation final : public LiveAnnotate {
public:
    bool isActive() const override { return false; }
    void start() override {}
    void stop() override {}
};

LiveAnnotate* fallback() {
    static NoAnnotation none;
    return &none;
}

LiveAnnotate*& installed() {
    static LiveAnnotate* controller = fallback();
    return controller;
}

}  // namespace

LiveAnnotate& LiveAnnotate::shared() { return *installed(); }

void LiveAnnotate::install(LiveAnnotate* controller) { installed() = controller ? controller : fallback(); }

bool LiveAnnotate::isAvailable() { return installed() != fallback(); }

}  // namespace pelmar
