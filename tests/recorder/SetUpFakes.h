#pragma once

// The recording set-up's surroundings for tests: a defaults store in a
// temporary home, permissions, microphones and cameras, installed for the
// object's lifetime.
#include "platform/CaptureDevices.h"
#include "platform/Permissions.h"
#include "platform/core/Defaults.h"
#include "support/TestSupport.h"

namespace pelmar::test {

// Devices for the fakes to offer.
inline const CaptureDevice kBuiltInMicrophone{QStringLiteral("alsa_input.builtin"), QStringLiteral("Built-in Microphone"), false};
inline const CaptureDevice kUsbMicrophone{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone"), false};
inline const CaptureDevice kUsbCamera{QStringLiteral("/dev/v4l/by-id/usb-cam-video-index0"), QStringLiteral("Cam"), false};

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
