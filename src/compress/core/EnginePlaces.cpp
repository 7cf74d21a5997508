/*
 * Keeps one set of places for the whole process behind a mutex; readers receive a copy, so its
 * functions run outside the lock and a later install leaves that copy unchanged.
 */
#include "compress/core/EnginePlaces.h"

#include <mutex>

namespace pelmar::Capture {

namespace {

std::mutex& placesMutex() {
    static std::mutex mutex;
    return mutex;
}

EnginePlaces& installedPlaces() {
    static EnginePlaces places;
    return places;
}

}  // namespace

void installEnginePlaces(EnginePlaces places) {
    const std::lock_guard lock(placesMutex());
    installedPlaces() = std::move(places);
}

EnginePlaces enginePlaces() {
    const std::lock_guard lock(placesMutex());
    return installedPlaces();
}

}  // namespace pelmar::Capture
