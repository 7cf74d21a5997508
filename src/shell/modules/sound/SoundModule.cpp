// The screenshot sound with libcanberra, opened on first use.
#include "platform/core/Modules.h"
#include "shell/modules/sound/SoundModule.h"

#include <canberra.h>
#include <mutex>

namespace pelmar {
namespace {

// One context serves the whole process.
void playShutter() {
    static std::mutex mutex;
    static ca_context* context = nullptr;
    static bool tried = false;
    const std::lock_guard lock(mutex);
    if (!tried) {
        tried = true;
        if (ca_context_create(&context) != CA_SUCCESS) context = nullptr;
    }
    if (context)
        ca_context_play(context, 0, CA_PROP_EVENT_ID, "screen-capture", CA_PROP_EVENT_DESCRIPTION, "Screenshot taken",
                        nullptr);
}

}  // namespace

PELMAR_MODULE(SoundModule, {&playShutter})

}  // namespace pelmar
