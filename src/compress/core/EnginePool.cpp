#include "compress/core/EnginePool.h"

#include "platform/core/UsableCpus.h"
#include "shell/core/ImageFiles.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace pelmar::Capture {

namespace {

// The nice value of utility threads: ten steps below the program's own.
int utilityNice() {
    static const int value = std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10);
    return value;
}

}  // namespace

QThreadPool& enginePool(TaskPriority priority) {
    // Destroyed at exit, after waiting for the jobs still running.
    static QThreadPool user;
    static QThreadPool utility;
    static const bool configured = [] {
        (void)utilityNice();  // read once, from the program's own priority
        user.setMaxThreadCount(usableCpus());
        utility.setMaxThreadCount(std::max(1, usableCpus() / 2));
        return true;
    }();
    (void)configured;
    return priority == TaskPriority::utility ? utility : user;
}

DecodeBudget& engineDecodeBudget() {
    static DecodeBudget budget(decodeAllocationLimit);
    return budget;
}

void detail::enterPriority(TaskPriority priority) {
    if (priority != TaskPriority::utility) return;
    // Per thread on Linux; a thread is only ever made nicer, never less nice.
    const auto thread = static_cast<id_t>(::gettid());
    if (::getpriority(PRIO_PROCESS, thread) < utilityNice()) ::setpriority(PRIO_PROCESS, thread, utilityNice());
}

}  // namespace pelmar::Capture
