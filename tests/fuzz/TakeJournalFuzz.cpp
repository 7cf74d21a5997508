// A take cut short, as the next start finds it: its journal and the tracks a
// crash left. The journal is refused with a reason or read to a session that
// writes back to itself; a track is cut back to whole boxes, never grown, and
// a second cut keeps it; and recovery either finishes the package (its
// "session.json" loads as the journal's take, cut to what plays) or, when no
// picture plays, removes it, or leaves it as it was.
#include "FuzzHarness.h"

#include "recorder/core/TakeJournal.h"
#include "recording-model/core/RecordingStore.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using pelmar::fuzz::expect;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) pelmar::fuzz::broken("a scratch file can be written");
}

std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (const char c : bytes) v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

// Whether `bytes` is a run of whole top-level boxes.
bool wholeBoxes(std::string_view bytes) {
    while (bytes.size() >= 8) {
        std::uint64_t size = bigEndian(bytes.substr(0, 4));
        if (size == 1) {
            if (bytes.size() < 16) return false;
            size = bigEndian(bytes.substr(8, 8));
            if (size < 16) return false;
        } else if (size == 0) {
            return true;  // to the end
        } else if (size < 8) {
            return false;
        }
        if (size > bytes.size()) return false;
        bytes.remove_prefix(size);
    }
    return bytes.empty();
}

// Cuts `bytes` as a track file and checks the cut; the bytes kept.
std::string trimmed(std::string_view bytes) {
    const fs::path file = pelmar::fuzz::scratchFile("track", bytes);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    expect(fd >= 0, "the scratch track opens");
    const auto kept = pelmar::TakeJournal::trimToWholeBoxes(fd);
    expect(kept.has_value(), "a track file can be cut");
    struct stat st {};
    ::fstat(fd, &st);
    const auto again = pelmar::TakeJournal::trimToWholeBoxes(fd);
    ::close(fd);
    expect(*kept >= 0 && std::uint64_t(*kept) <= bytes.size(), "a cut never grows a track");
    expect(st.st_size == *kept, "the file keeps what the cut says");
    const std::string left = contents(file);
    expect(left == bytes.substr(0, left.size()), "a cut keeps the front of the track");
    expect(wholeBoxes(left), "what a cut keeps is whole boxes");
    expect(again && *again == *kept, "a second cut keeps the track as it is");
    return left;
}

}  // namespace

PELMAR_FUZZ_HARNESS(take_journal) {
    using namespace pelmar;
    // Which tracks the package holds, then the journal, and after a NUL
    // byte the bytes of each track.
    if (bytes.empty()) return;
    const unsigned flags = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    const std::size_t split = bytes.find('\0');
    const std::string_view journal = bytes.substr(0, split);
    const std::string_view track = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);

    const auto session = TakeJournal::decodeSession(QByteArrayView(journal.data(), qsizetype(journal.size())));
    if (!session) {
        expect(!session.error().isEmpty(), "a refused journal says why");
    } else {
        const auto written = TakeJournal::encode(RecordingOptions{}, *session);
        expect(written.has_value(), "a journal's session can be written again");
        const auto reread = TakeJournal::decodeSession(QByteArrayView(*written));
        expect(reread && *reread == *session, "a written journal reads back the same session",
               written->toStdString());
    }
    const std::string screen = trimmed(track);

    // Recovery of the package in a library of its own.
    const fs::path library = fuzz::scratch() / "library";
    const fs::path package = library / "Take.pelmarproj";
    std::error_code ec;
    fs::remove_all(library, ec);
    fs::create_directories(package);
    put(package / TakeJournal::fileName, journal);
    if (flags & 1) put(package / RecordingSession::screenName, track);
    if (flags & 2) put(package / RecordingSession::micName, track.substr(0, track.size() / 2));
    if (flags & 4) put(package / RecordingSession::cameraName, {});
    // A track plays a millisecond per byte; an empty one does not play.
    const TakeJournal::LengthReader length = [](int fd) -> std::expected<MediaTime, PlatformError> {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size == 0) return std::unexpected(PlatformError{});
        return std::chrono::milliseconds(st.st_size);
    };
    expect(TakeJournal::unfinished(library) == std::vector<fs::path>{package}, "an unfinished take is found");
    const auto done = TakeJournal::recover({package}, library, length);

    if (!session) {
        expect(done.empty(), "a take with an unreadable journal is left alone");
        expect(contents(package / TakeJournal::fileName) == journal, "an unreadable journal is kept");
        return;
    }
    if (!(flags & 1) || screen.empty()) {
        expect(done.size() == 1 && done.front().removed && !fs::exists(package),
               "a take without a picture that plays is removed");
        return;
    }
    if (done.empty()) {
        expect(contents(package / TakeJournal::fileName) == journal, "a take that could not be finished keeps its journal");
        return;
    }
    expect(done.size() == 1 && !done.front().removed && done.front().name == QLatin1String("Take"),
           "a take whose picture plays is finished");
    expect(!fs::exists(package / TakeJournal::fileName), "a finished take drops its journal");
    auto loaded = RecordingSession::load(package);
    expect(loaded.has_value(), "a finished take loads", loaded ? "" : loaded.error().description().toStdString());
    RecordingSession want = *session;
    want.folderName = QStringLiteral("Take");
    want.packageURL = package;
    want.duration = seconds(std::chrono::milliseconds(screen.size()));
    want.cursor.removeIf([&](const CursorSample& s) { return s.time > want.duration; });
    const std::string mic = (flags & 2) ? trimmed(track.substr(0, track.size() / 2)) : std::string();
    if (mic.empty()) want.micFileName.reset();
    want.cameraFileName.reset();  // none, or one that plays nothing
    expect(*loaded == want, "a finished take is the journal's, cut to what plays");
}
