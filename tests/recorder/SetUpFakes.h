#pragma once

// The recording set-up's surroundings for tests: a defaults store in a
// temporary home, permissions, microphones and cameras, installed for the
// object's lifetime.
#include "platform/CaptureDevices.h"
#include "platform/Permissions.h"
#include "platform/core/Defaults.h"
#include "support/TestSupport.h"

namespace pelmar::test {

class SetUpFakes {
public:
    SetUpFakes() {
        Defaults::install(&defaults);
        Permissions::install(&permissions);
        Microphones::install(&microphones);
        Cameras::install(&cameras);
    }
    ~SetUpFakes() {
        Defaults::install(nullptr);
        Permissions::install(nullptr);
        Microphones::install(nullptr);
        Cameras::install(nullptr);
    }
    SetUpFakes(const SetUpFakes&) = delete;
    SetUpFakes& operator=(const SetUpFakes&) = delete;

    TempHome home;
    Defaults defaults{home / "defaults.json"};
    FakePermissions permissions;
    FakeMicrophones microphones;
    FakeCameras cameras;
};

}  // namespace pelmar::test
