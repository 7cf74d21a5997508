#include "compress/core/EnginePlaces.h"

#include <mutex>

namespace pelmar::Capture {

namespace {

std::mutex& placesMutex() {
    static std::mutex mutex;
    return mutex;
}

EnginePlaces& installed() {
    static EnginePlaces places;
    return places;
}

}  // namespace

void installEnginePlaces(EnginePlaces places) {
    const std::lock_guard lock(placesMutex());
    installed() = std::move(places);
}

EnginePlaces enginePlaces() {
    const std::lock_guard lock(placesMutex());
    return installed();
}

}  // namespace pelmar::Capture
