#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar {

// One microphone or camera as the set-up lists it.
struct CaptureDevice {
    QString id;    // microphones: the sound server's source name; cameras: the /dev/v4l/by-id link, else the node
    QString name;  // what the user reads
    bool isBluetooth = false;

    bool operator==(const CaptureDevice&) const = default;
};

// Why a capture device could not be used, or stopped.
struct CaptureDeviceError {
    enum class Kind {
        gone,     // the device (or the sound server) is not there, or went away
        refused,  // the account may not use it (the sound server said no; not in the "video" group)
        failed,   // it is there but would not work
    };
    Kind kind = Kind::failed;
    int code = 0;          // the library's own code (PulseAudio) or errno
    QString description;   // the library's sentence
};

// A block of sound from a microphone: signed 16-bit, 48 kHz, mono.
struct SoundBlock {
    const std::int16_t* samples = nullptr;
    std::size_t frames = 0;
    // How long ago the block's first sample was taken, as the sound server
    // reports it when the block is read.
    std::chrono::nanoseconds latency{};
};

// The microphones of the sound server: its sources less the monitors of its
// outputs (system audio is never recorded). Main thread, but for the blocks
// of a recording.
class Microphones {
public:
    virtual ~Microphones() = default;

    virtual std::vector<CaptureDevice> list() = 0;
    // The server's default source, unless it is a monitor.
    virtual std::optional<CaptureDevice> systemDefault() = 0;
    // False only when the sound server refuses this program; with no server
    // at all nothing refuses (and there is no microphone).
    virtual bool allowed() = 0;
    // Calls `changed` on the main thread when sources come or go, the default
    // changes or the server comes or goes, while the token lives.
    virtual std::unique_ptr<QObject> watch(std::function<void()> changed) = 0;

    // Records the microphone `id` in blocks of about `fragment`: `block` on a
    // thread of the sound server's connection; `ended` once, on that thread,
    // when the recording stops by itself (the source removed, the server gone).
    // Recording lasts while the returned token lives; destroying it waits
    // for a running callback.
    using BlockHandler = std::function<void(const SoundBlock&)>;
    using EndHandler = std::function<void(const CaptureDeviceError&)>;
    virtual std::expected<std::unique_ptr<QObject>, CaptureDeviceError> record(const QString& id,
                                                                               std::chrono::milliseconds fragment,
                                                                               BlockHandler block, EndHandler ended) = 0;

    static Microphones& shared();
    // The recorder installs the sound server's; tests a fake; nullptr
    // restores the one that finds none.
    static void install(Microphones* microphones);
};

// The cameras: V4L2 video-capture nodes, and the test camera when
// PELMAR_TEST_CAMERA asks for it. Main thread.
class Cameras {
public:
    virtual ~Cameras() = default;

    virtual std::vector<CaptureDevice> list() = 0;
    // The first camera.
    virtual std::optional<CaptureDevice> systemDefault() = 0;
    // Whether the account may open the cameras: false when a video node
    // exists that opening refuses (EACCES, EPERM: not in the "video" group).
    virtual bool allowed() = 0;
    // Calls `changed` on the main thread when cameras come or go.
    virtual std::unique_ptr<QObject> watch(std::function<void()> changed) = 0;

    static Cameras& shared();
    // Tests install a fake; nullptr restores the V4L2 cameras.
    static void install(Cameras* cameras);
};

// The test camera: PELMAR_TEST_CAMERA=1, or "gone-after:SECONDS" for one
// that ends after that long as an unplugged camera does.
namespace TestCamera {
inline constexpr const char* id = "test:testsrc2";
inline constexpr const char* name = "Test camera";
bool enabled();
// Seconds until it is gone, when it is the one that ends.
std::optional<double> goneAfter();
}  // namespace TestCamera

// /dev/video* nodes that can capture video, found with plain ioctls, named
// after their card; the /dev/v4l/by-id link is the id when there is one.
// inotify on /dev tells when nodes come and go.
class V4l2Cameras final : public Cameras {
public:
    std::vector<CaptureDevice> list() override;
    std::optional<CaptureDevice> systemDefault() override;
    bool allowed() override;
    std::unique_ptr<QObject> watch(std::function<void()> changed) override;

    // The device node of a listed camera's id ("/dev/video2"); nothing for
    // an id that is not a capture node (or the test camera's).
    static std::optional<std::string> nodeOf(const QString& id);
};

class FakeMicrophones final : public Microphones {
public:
    std::vector<CaptureDevice> list() override { return microphones; }
    std::optional<CaptureDevice> systemDefault() override { return defaultMicrophone; }
    bool allowed() override { return isAllowed; }
    std::unique_ptr<QObject> watch(std::function<void()> changed) override;
    std::expected<std::unique_ptr<QObject>, CaptureDeviceError> record(const QString& id, std::chrono::milliseconds,
                                                                       BlockHandler block, EndHandler ended) override;
    // Announces a change to every watch.
    void announce();

    std::vector<CaptureDevice> microphones;
    std::optional<CaptureDevice> defaultMicrophone;
    bool isAllowed = true;
    // The recording in progress (its handlers), for the test to feed.
    BlockHandler recording;
    EndHandler recordingEnded;
    QString recordingId;
    std::optional<CaptureDeviceError> recordFailure;
    int recordings = 0;

private:
    std::vector<std::pair<QObject*, std::function<void()>>> watches_;
};

class FakeCameras final : public Cameras {
public:
    std::vector<CaptureDevice> list() override { return cameras; }
    std::optional<CaptureDevice> systemDefault() override {
        return cameras.empty() ? std::nullopt : std::optional(cameras.front());
    }
    bool allowed() override { return isAllowed; }
    std::unique_ptr<QObject> watch(std::function<void()> changed) override;
    void announce();

    std::vector<CaptureDevice> cameras;
    bool isAllowed = true;

private:
    std::vector<std::pair<QObject*, std::function<void()>>> watches_;
};

}  // namespace pelmar
