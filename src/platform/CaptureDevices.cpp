/*
 * Finds cameras through the video nodes in /dev, reports when nodes come and go, and supplies the
 * microphone and camera services behind `shared`. That call hands out the installed service, or
 * else a built-in one: the V4L2 cameras, or microphones that list nothing. A camera listing joins
 * the numbered nodes, the card names they report and their by-id links; `nodeOf` later turns a
 * listed device id back into a node. A watch is a QObject token whose destruction ends it. The
 * fakes keep devices and callbacks in memory and are driven through `announce`.
 */
#include "platform/CaptureDevices.h"

#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pelmar {

namespace fs = std::filesystem;

namespace {

// No sound server known: nothing to list, nothing refuses.
class NoMicrophones final : public Microphones {
public:
    std::vector<CaptureDevice> list() override { return {}; }
    std::optional<CaptureDevice> systemDefault() override { return std::nullopt; }
    bool allowed() override { return true; }
    // The list here cannot change, so the callback is dropped; the caller still gets a token to
    // hold, as from any other watch.
    std::unique_ptr<QObject> watch(std::function<void()>) override { return std::make_unique<QObject>(); }
    std::expected<std::unique_ptr<QObject>, CaptureDeviceError> record(const QString&, std::chrono::milliseconds,
                                                                       BlockHandler, EndHandler) override {
        return std::unexpected(CaptureDeviceError{CaptureDeviceError::Kind::gone, 0,
                                                  QStringLiteral("There is no sound server.")});
    }
};

std::atomic<Microphones*> installedMicrophones{nullptr};
std::atomic<Cameras*> installedCameras{nullptr};

// A node that can capture video, with its card's name; errno otherwise.
std::expected<QString, int> captureCard(const std::string& node) {
    // A permission error from this open is what `allowed` looks for. O_NONBLOCK keeps the probe
    // from waiting on the device, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    v4l2_capability caps{};
    const int asked = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    // Kept before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (asked != 0) return std::unexpected(error);
    // A node's own capabilities; a device's include those of its other nodes.
    const std::uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    // ENODEV marks a node that opens but does not capture video, such as a webcam's metadata node.
    // `allowed` can so tell it apart from a node it may not open.
    if (!(own & V4L2_CAP_VIDEO_CAPTURE)) return std::unexpected(ENODEV);
    const auto* card = reinterpret_cast<const char*>(caps.card);
    // The length is bounded by the field, so a name that fills it without a terminating zero is
    // not read past its end.
    return QString::fromUtf8(card, int(strnlen(card, sizeof caps.card)));
}

std::vector<std::string> videoNodes() {
    std::vector<std::string> nodes;
    std::error_code ec;
    // The error_code forms keep the scan from throwing: an unreadable directory gives an empty
    // list, and an error midway ends it with the nodes found so far.
    for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test rejects a bare "video", for which all_of over no characters would be true.
        if (name.starts_with("video") && name.size() > 5 &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            nodes.push_back(it->path().string());
    }
    // All paths share the prefix "/dev/video", so the shorter one has the smaller number. This
    // order carries through `list` and decides the default camera.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;  // video2 before video10
    });
    return nodes;
}

// The stable name of each node: the /dev/v4l/by-id link that points at it.
std::vector<std::pair<std::string, std::string>> byIdLinks() {
    std::vector<std::pair<std::string, std::string>> links;  // (link, node)
    std::error_code ec;
    for (fs::directory_iterator it("/dev/v4l/by-id", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code resolved;
        const fs::path target = fs::canonical(it->path(), resolved);
        // A link whose target is gone cannot be resolved and is skipped.
        if (!resolved) links.emplace_back(it->path().string(), target.string());
    }
    // Several links may point at one node; sorting makes `list` settle on the same one whatever
    // order the directory is read in.
    std::sort(links.begin(), links.end());
    return links;
}

// Watches /dev for nodes coming and going; one per watch.
class DevWatch final : public QObject {
public:
    explicit DevWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // If setting up fails here or on the next step, the object still serves as a token but
        // does not call back.
        if (fd_ < 0) return;
        // IN_ATTRIB matters because a new node may get its permissions only after it is created;
        // without it a camera could become usable unannounced.
        if (inotify_add_watch(fd_, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) return;
        auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            // The buffer is aligned because event headers are read in place. The descriptor does
            // not block, so the loop reads until nothing is left.
            alignas(inotify_event) char buffer[4096];
            bool video = false;
            for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
                for (char* p = buffer; p < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    if (event->len > 0 && std::strncmp(event->name, "video", 5) == 0) video = true;
                    // Events vary in size, as `len` counts the name with its padding: a 16-byte
                    // header with a `len` of 16 moves on by 32.
                    p += sizeof(inotify_event) + event->len;
                }
            // One call covers the whole batch, however many nodes changed; the callback has to
            // list the cameras again to learn what did.
            if (video) {
                auto callback = changed_;  // the call may end this watch
                callback();
            }
        });
    }
    ~DevWatch() override {
        // Closing the descriptor also removes its watch on /dev.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    std::function<void()> changed_;
    int fd_ = -1;
};

V4l2Cameras& v4l2Cameras() {
    static V4l2Cameras cameras;
    return cameras;
}

NoMicrophones& noMicrophones() {
    static NoMicrophones none;
    return none;
}

// A watch of a fake: removed from its list when the token goes.
std::unique_ptr<QObject> fakeWatch(std::vector<std::pair<QObject*, std::function<void()>>>& watches,
                                   std::function<void()> changed) {
    auto token = std::make_unique<QObject>();
    QObject* raw = token.get();
    watches.emplace_back(raw, std::move(changed));
    // The address serves only as a key for finding the entry and is not followed. The list is held
    // by reference, so it has to outlive the token.
    QObject::connect(raw, &QObject::destroyed, [&watches, raw] {
        std::erase_if(watches, [raw](const auto& w) { return w.first == raw; });
    });
    return token;
}

void announceTo(const std::vector<std::pair<QObject*, std::function<void()>>>& watches) {
    // A callback may drop its token or add a watch, which changes the list; going through a copy
    // keeps the loop valid.
    const auto copy = watches;
    for (const auto& [token, changed] : copy) changed();
}

}  // namespace

Microphones& Microphones::shared() {
    Microphones* m = installedMicrophones.load();
    return m ? *m : noMicrophones();
}

// Only the pointer is stored, so the caller keeps ownership and the object has to stay alive while
// installed. Passing null brings back the built-in service.
void Microphones::install(Microphones* microphones) { installedMicrophones.store(microphones); }

Cameras& Cameras::shared() {
    Cameras* c = installedCameras.load();
    return c ? *c : v4l2Cameras();
}

void Cameras::install(Cameras* cameras) { installedCameras.store(cameras); }

namespace TestCamera {

bool enabled() {
    const char* value = std::getenv("PELMAR_TEST_CAMERA");
    // Either the exact value "1" or a well-formed "gone-after:" value turns the test camera on; a
    // malformed one leaves it off.
    return value && (std::strcmp(value, "1") == 0 || goneAfter().has_value());
}

std::optional<double> goneAfter() {
    const char* value = std::getenv("PELMAR_TEST_CAMERA");
    if (!value || std::strncmp(value, "gone-after:", 11) != 0) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(value + 11, &end);
    // "gone-after:2.5" gives 2.5, while an empty number, trailing characters as in "3s" and
    // negative values give nothing. The negated comparison also rejects NaN.
    if (end == value + 11 || *end != '\0' || !(seconds >= 0)) return std::nullopt;
    return seconds;
}

}  // namespace TestCamera

std::vector<CaptureDevice> V4l2Cameras::list() {
    std::vector<CaptureDevice> cameras;
    const auto links = byIdLinks();
    for (const std::string& node : videoNodes()) {
        const std::expected<QString, int> card = captureCard(node);
        if (!card) continue;
        // The node path is the fallback id; a by-id link replaces it where there is one, since
        // node numbers can change when devices are plugged in again.
        QString id = QString::fromStdString(node);
        for (const auto& [link, target] : links)
            if (target == node) {
                id = QString::fromStdString(link);
                break;
            }
        cameras.push_back({id, card->isEmpty() ? QString::fromStdString(node) : *card, false});
    }
    // Added last, so `systemDefault` picks it only when no real camera was listed.
    if (TestCamera::enabled()) cameras.push_back({QString::fromLatin1(TestCamera::id), QString::fromLatin1(TestCamera::name), false});
    return cameras;
}

std::optional<CaptureDevice> V4l2Cameras::systemDefault() {
    const auto all = list();
    if (all.empty()) return std::nullopt;
    return all.front();
}

bool V4l2Cameras::allowed() {
    if (TestCamera::enabled()) return true;
    // The first node that settles the question ends the loop. If video0 gives ENODEV and video1
    // gives EACCES, the first is passed over and the second means refused.
    for (const std::string& node : videoNodes()) {
        const std::expected<QString, int> card = captureCard(node);
        if (card) return true;
        if (card.error() == EACCES || card.error() == EPERM) return false;
    }
    return true;  // no camera at all: nothing refuses
}

std::unique_ptr<QObject> V4l2Cameras::watch(std::function<void()> changed) {
    // The notifier inside needs a running event loop on the calling thread to deliver changes.
    return std::make_unique<DevWatch>(std::move(changed));
}

std::optional<std::string> V4l2Cameras::nodeOf(const QString& id) {
    if (!id.startsWith(QLatin1String("/dev/"))) return std::nullopt;
    std::error_code ec;
    // Resolves a by-id link, or a plain node path, to the node it names now. Requiring the result
    // to be among the numbered video nodes turns away other paths that begin with /dev/, such as
    // /dev/null.
    const fs::path node = fs::canonical(id.toStdString(), ec);
    if (ec) return std::nullopt;
    const std::string text = node.string();
    const auto nodes = videoNodes();
    if (std::find(nodes.begin(), nodes.end(), text) == nodes.end()) return std::nullopt;
    // Asked again at this moment, because the device may have changed since it was listed.
    if (!captureCard(text)) return std::nullopt;
    return text;
}

std::unique_ptr<QObject> FakeMicrophones::watch(std::function<void()> changed) {
    return fakeWatch(watches_, std::move(changed));
}

void FakeMicrophones::announce() { announceTo(watches_); }

std::expected<std::unique_ptr<QObject>, CaptureDeviceError> FakeMicrophones::record(const QString& id,
                                                                                    std::chrono::milliseconds,
                                                                                    BlockHandler block,
                                                                                    EndHandler ended) {
    // A failure set by the test comes before the id check, and both leave the recorded state and
    // the count untouched.
    if (recordFailure) return std::unexpected(*recordFailure);
    if (std::none_of(microphones.begin(), microphones.end(), [&](const CaptureDevice& d) { return d.id == id; }))
        return std::unexpected(CaptureDeviceError{CaptureDeviceError::Kind::gone, 0, QStringLiteral("No such source")});
    // The handlers are kept so that a test can deliver blocks or an end itself; `recordings`
    // counts successful starts and is not lowered when one stops.
    recording = std::move(block);
    recordingEnded = std::move(ended);
    recordingId = id;
    ++recordings;
    auto token = std::make_unique<QObject>();
    // Dropping the token stops the recording by clearing its handlers and id. The lambda uses
    // `this`, so the fake has to outlive the token.
    QObject::connect(token.get(), &QObject::destroyed, [this] {
        recording = {};
        recordingEnded = {};
        recordingId.clear();
    });
    return token;
}

std::unique_ptr<QObject> FakeCameras::watch(std::function<void()> changed) {
    return fakeWatch(watches_, std::move(changed));
}

void FakeCameras::announce() { announceTo(watches_); }

}  // namespace pelmar
