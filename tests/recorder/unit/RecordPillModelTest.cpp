// The recording set-up's model: remembered choices, devices, access, the
// one warning, the meter, and the bubble's place.
#include "platform/Permissions.h"
#include "platform/core/Defaults.h"
#include "recorder/CameraPreviewBubble.h"
#include "recorder/MicLevelMeter.h"
#include "recorder/RecordPillModel.h"
#include "recorder/SetUpFakes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

namespace pelmar::test {
namespace {

using CalloutKind = RecordPillModel::Callout::Kind;

const CaptureDevice kBuiltIn{QStringLiteral("alsa_input.builtin"), QStringLiteral("Built-in Microphone"), false};
const CaptureDevice kUsb{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone"), false};
// The one device here with its last flag set; the metering test uses it as the Bluetooth
// microphone.
const CaptureDevice kHeadset{QStringLiteral("bluez_input.headset"), QStringLiteral("Headset"), true};
const CaptureDevice kCamera{QStringLiteral("/dev/v4l/by-id/usb-cam-video-index0"), QStringLiteral("Cam"), false};

// A set-up with two microphones, the built-in one as default, and one camera. Tests make the rig
// before the model, because the model reads the stored choices and the devices while it is
// constructed, and is destroyed before the rig goes.
class PillRig : public SetUpFakes {
public:
    PillRig() {
        microphones.microphones = {kBuiltIn, kUsb};
        microphones.defaultMicrophone = kBuiltIn;
        cameras.cameras = {kCamera};
    }
};

// The order of fallback is the stored id, then the default device, then the first in the list,
// then nothing.
TEST(RecordDevices, Resolve) {
    const std::vector<CaptureDevice> list{kBuiltIn, kUsb};
    // A stored device that is present wins even though another one is the default.
    EXPECT_EQ(RecordDevices::resolve(kUsb.id, list, kBuiltIn), kUsb);
    EXPECT_EQ(RecordDevices::resolve(QStringLiteral("gone"), list, kUsb), kUsb);      // the default
    EXPECT_EQ(RecordDevices::resolve(QStringLiteral("gone"), list, std::nullopt), kBuiltIn);  // the first
    EXPECT_EQ(RecordDevices::resolve(std::nullopt, list, std::nullopt), kBuiltIn);
    // A stored id alone is not enough: with an empty list and no default there is no device to
    // return.
    EXPECT_EQ(RecordDevices::resolve(kUsb.id, {}, std::nullopt), std::nullopt);
}

TEST(RecordPillModel, AnEmptyStoreStartsPlain) {
    PillRig rig;
    RecordPillModel model;
    EXPECT_EQ(model.mode(), RecordMode::screen);
    EXPECT_FALSE(model.microphoneID());
    EXPECT_FALSE(model.microphone());
    EXPECT_FALSE(model.cameraOn());
    EXPECT_FALSE(model.cameraID());
    EXPECT_FALSE(model.callout());
    EXPECT_FALSE(model.hasMeter());
    // With no microphone chosen there is no access to complain about, so the status counts as
    // authorized.
    EXPECT_EQ(model.micStatus(), RecordPillModel::Access::authorized);
    EXPECT_TRUE(rig.defaults.value(QStringLiteral("recordMode")).isNull());  // reading writes nothing
}

// The comparison is exact, capital letters included, and whatever is not the word for window falls
// back to the screen.
TEST(RecordPillModel, ModeIsWindowOnlyForExactlyWindow) {
    PillRig rig;
    for (const auto& [stored, mode] : {std::pair{QStringLiteral("window"), RecordMode::window},
                                       std::pair{QStringLiteral("Window"), RecordMode::screen},
                                       std::pair{QStringLiteral("screen"), RecordMode::screen}}) {
        ASSERT_TRUE(rig.defaults.set(QStringLiteral("recordMode"), stored));
        // A fresh model for each value, as the mode is read from the store on construction.
        EXPECT_EQ(RecordPillModel().mode(), mode) << stored.toStdString();
    }
    // The last value stored by the loop was "screen", so the value read back below can come from
    // setMode() alone.
    RecordPillModel model;
    model.setMode(RecordMode::window);
    EXPECT_EQ(rig.defaults.string(QStringLiteral("recordMode")), QStringLiteral("window"));
}

// Choosing no microphone is stored as an absent key, not as an empty id, so the next model cannot
// mistake it for a device that went missing.
TEST(RecordPillModel, NoMicrophoneRemovesTheKey) {
    PillRig rig;
    ASSERT_TRUE(rig.defaults.set(QStringLiteral("recordMicrophoneID"), kUsb.id));
    {
        RecordPillModel model;
        EXPECT_EQ(model.microphone(), kUsb);
        model.pickMicrophone(std::nullopt);
        // Checked while the model still lives: the choice is written at once, not when the model
        // is destroyed.
        EXPECT_FALSE(rig.defaults.contains(QStringLiteral("recordMicrophoneID")));
    }
    EXPECT_FALSE(RecordPillModel().microphoneID());
}

// Each step adds a cause that outranks the ones before and leaves those in place, which proves the
// order: screen, failure, microphone access, camera access, no microphone, substituted microphone.
// Putting the steps in another order would no longer show which of two causes wins.
TEST(RecordPillModel, CalloutsInTheirOrder) {
    PillRig rig;
    RecordPillModel model;
    // This id is in neither list entry, so resolving it falls through to the default, the built-in
    // microphone.
    model.pickMicrophone(QStringLiteral("unplugged"));
    model.setCamera(true);
    // Access to the camera is answered later, so its status has to settle before the callouts are
    // compared.
    ASSERT_TRUE(waitUntil([&] { return model.cameraStatus() == RecordPillModel::Access::authorized; }));

    // The chosen microphone is gone: the default one is recorded instead.
    EXPECT_EQ(model.callout(), (RecordPillModel::Callout{CalloutKind::microphoneSubstituted, kBuiltIn.name}));
    rig.microphones.microphones.clear();
    // The default has to go as well as the list, or it would still be taken as the substitute and
    // the callout would not change.
    rig.microphones.defaultMicrophone.reset();
    model.refreshAccess();
    EXPECT_EQ(model.callout(), (RecordPillModel::Callout{CalloutKind::noMicrophone, {}}));
    // The model holds on to the access it last read; the new value counts only after
    // refreshAccess().
    rig.permissions.values[Permissions::Kind::camera] = false;
    model.refreshAccess();
    EXPECT_EQ(model.callout(), (RecordPillModel::Callout{CalloutKind::camera, {}}));
    rig.permissions.values[Permissions::Kind::microphone] = false;
    model.refreshAccess();
    EXPECT_EQ(model.callout(), (RecordPillModel::Callout{CalloutKind::microphone, {}}));
    model.setFailure(QStringLiteral("pelmar cannot read that camera."));
    EXPECT_EQ(model.callout(), (RecordPillModel::Callout{CalloutKind::failure, QStringLiteral("pelmar cannot read that camera.")}));
    rig.permissions.values[Permissions::Kind::screenRecording] = false;
    model.refreshAccess();
    EXPECT_EQ(model.callout(), (RecordPillModel::Callout{CalloutKind::screen, {}}));  // before the failure
}

// Picking a camera stores its id, switches the camera on and leads to one announcement, made once
// access is known, so a listener can use the camera straight away.
TEST(RecordPillModel, APickedCameraSwitchesItOnAndIsAnnouncedOnce) {
    PillRig rig;
    RecordPillModel model;
    int changes = 0;
    bool refreshedFirst = false;
    model.onCameraChange = [&] {
        ++changes;
        // Taken inside the handler, because checking the status after the wait would not tell
        // which of the two came first.
        refreshedFirst = model.cameraStatus() == RecordPillModel::Access::authorized;
    };
    model.pickCamera(kCamera.id);
    EXPECT_TRUE(model.cameraOn());
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
    // Lets a second announcement that is already queued arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(refreshedFirst);
    EXPECT_EQ(rig.defaults.string(QStringLiteral("recordCameraID")), kCamera.id);
    EXPECT_EQ(rig.defaults.boolean(QStringLiteral("recordCameraOn")), true);
    EXPECT_TRUE(model.cameraIsLive());
    model.setCamera(false);  // off: at once
    // No wait here: switching off needs no answer about access, so the handler has run before
    // setCamera() returns.
    EXPECT_EQ(changes, 2);
}

TEST(RecordPillModel, OnlyALiveMicrophoneOffTheAirIsMetered) {
    PillRig rig;
    rig.microphones.microphones.push_back(kHeadset);
    {
        // A Bluetooth microphone is recorded but never metered.
        ASSERT_TRUE(rig.defaults.set(QStringLiteral("recordMicrophoneID"), kHeadset.id));
        RecordPillModel model;
        EXPECT_TRUE(model.micIsLive());
        // A recording that must not start gives nothing to wait for, so the meter gets a little
        // time in which it could have begun.
        QTest::qWait(100);
        EXPECT_EQ(rig.microphones.recordings, 0);
        EXPECT_EQ(model.micLevel(), 0.0f);
    }
    ASSERT_TRUE(rig.defaults.set(QStringLiteral("recordMicrophoneID"), kUsb.id));
    RecordPillModel model;
    // The meter starts by itself when a model is made with a stored microphone that can be
    // metered; no call from the test is needed.
    ASSERT_TRUE(waitUntil([&] { return rig.microphones.recordings == 1; }));
    EXPECT_EQ(rig.microphones.recordingId, kUsb.id);
    // A full-scale block shows full.
    std::vector<std::int16_t> loud(960, 32767);
    rig.microphones.recording(SoundBlock{loud.data(), loud.size(), {}});
    ASSERT_TRUE(waitUntil([&] { return model.micLevel() > 0.99f; }));
    bool stopped = false;
    // Stopping finishes later and tells so through the callback; only then may the test expect the
    // fake's handler to be gone.
    model.meter().stop([&] { stopped = true; });
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_FALSE(rig.microphones.recording);
}

// The sound server tells of every change of a source, the meter's own
// stream included: the same microphone still there keeps its recording and
// its level; only another one replaces it.
TEST(RecordPillModel, AnAnnouncementKeepsTheMeterOfAMicrophoneStillThere) {
    PillRig rig;
    ASSERT_TRUE(rig.defaults.set(QStringLiteral("recordMicrophoneID"), kUsb.id));
    RecordPillModel model;
    ASSERT_TRUE(waitUntil([&] { return rig.microphones.recordings == 1; }));
    std::vector<std::int16_t> loud(960, 32767);
    rig.microphones.recording(SoundBlock{loud.data(), loud.size(), {}});
    // The level is brought to full first, so that a restarted meter would show as a drop to 0.
    ASSERT_TRUE(waitUntil([&] { return model.micLevel() > 0.99f; }));
    // The same list told again, then another microphone coming.
    for (int i = 0; i < 3; ++i) rig.microphones.announce();
    rig.microphones.microphones.push_back(kHeadset);
    rig.microphones.announce();
    // Read directly after the announcements, before the meter is stopped below.
    EXPECT_GT(model.micLevel(), 0.99f) << "the level stays";
    // Stopping also ends the running recording. The rise to 2 further down therefore comes from
    // the built-in microphone taking over.
    const auto settled = [&] {
        bool stopped = false;
        // Everything asked of the meter before has run once this has.
        model.meter().stop([&stopped] { stopped = true; });
        return waitUntil([&] { return stopped; });
    };
    ASSERT_TRUE(settled());
    EXPECT_EQ(rig.microphones.recordings, 1) << "nothing was restarted";
    // The chosen one unplugged: the default one is metered instead.
    rig.microphones.microphones = {kBuiltIn, kHeadset};
    rig.microphones.announce();
    ASSERT_TRUE(waitUntil([&] { return rig.microphones.recordings == 2; }));
    EXPECT_EQ(rig.microphones.recordingId, kBuiltIn.id);
    // The level belongs to one microphone: the full level of the unplugged one is not carried over
    // to its replacement.
    EXPECT_EQ(model.micLevel(), 0.0f);
}

TEST(RecordPillModel, AMissingMicrophoneFailsTheMeterWithItsSentence) {
    PillRig rig;
    // Set before the model exists, because constructing the model already starts the meter. The
    // server's own word, "Invalid", does not reach the sentence shown to the user.
    rig.microphones.recordFailure = CaptureDeviceError{CaptureDeviceError::Kind::failed, 3, QStringLiteral("Invalid")};
    ASSERT_TRUE(rig.defaults.set(QStringLiteral("recordMicrophoneID"), kUsb.id));
    RecordPillModel model;
    ASSERT_TRUE(waitUntil([&] { return model.failure().has_value(); }));
    EXPECT_EQ(*model.failure(), QStringLiteral("pelmar cannot read that microphone."));
}

// The meter is used without a model here. Its failure sentence goes to the callback given to
// start(), and a microphone that is not in the list gets a different sentence from one that cannot
// be read.
TEST(RecordPillModel, AMicrophoneNotConnectedIsSaidSo) {
    PillRig rig;
    MicLevelMeter meter([](float) {});
    std::optional<QString> said;
    meter.start(QStringLiteral("nothing"), [&](const QString& s) { said = s; });
    ASSERT_TRUE(waitUntil([&] { return said.has_value(); }));
    EXPECT_EQ(*said, QStringLiteral("That microphone is no longer connected."));
}

TEST(CameraPreviewBubble, StandsInTheLowerRightOfTheVisibleFrame) {
    // The bubble is a square of 228 with 1440 - 1184 - 228 = 28 free at its right and 96 below it,
    // y counting upward.
    EXPECT_EQ(CameraPreviewBubble::frameIn(QRectF(0, 0, 1440, 875)), QRectF(1184, 96, 228, 228));
    EXPECT_EQ(CameraPreviewBubble::describe(CameraPreviewBubble::Failure::missing),
              QStringLiteral("No camera is connected."));
}

}  // namespace
}  // namespace pelmar::test
