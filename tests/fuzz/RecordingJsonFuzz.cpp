// Session, project and options JSON through the recording store: refused with
// a reason, or accepted, and then written, read and written again to the same
// bytes and the same record (the writer is deterministic and loses nothing).
#include "FuzzHarness.h"

#include "recording-model/core/RecordingStore.h"

namespace {

using pelmar::fuzz::expect;

template <class Decode>
void recordingRoundTrip(std::string_view bytes, Decode decode) {
    const auto first = decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!first) {
        expect(!first.error().detail.isEmpty(), "a refusal says why");
        return;
    }
    const auto written = pelmar::RecordingStore::encode(*first);
    // A record read from JSON holds only finite numbers, so it can be written.
    expect(written.has_value(), "an accepted record can be written",
           written ? "" : written.error().detail.toStdString());
    const auto second = decode(QByteArrayView(*written));
    expect(second.has_value(), "a written record reads back",
           second ? written->toStdString() : second.error().detail.toStdString() + "\n" + written->toStdString());
    expect(*second == *first, "a written record reads back equal", written->toStdString());
    const auto again = pelmar::RecordingStore::encode(*second);
    expect(again && *again == *written, "writing it again gives the same bytes", written->toStdString());
}

}  // namespace

PELMAR_FUZZ_HARNESS(recording_json) {
    if (bytes.empty()) return;
    const char kind = bytes.front();
    bytes.remove_prefix(1);
    if (kind % 3 == 0)
        recordingRoundTrip(bytes, [](QByteArrayView json) { return pelmar::RecordingStore::decodeSession(json); });
    else if (kind % 3 == 1)
        recordingRoundTrip(bytes, [](QByteArrayView json) { return pelmar::RecordingStore::decodeProject(json); });
    else
        recordingRoundTrip(bytes, [](QByteArrayView json) { return pelmar::RecordingStore::decodeOptions(json); });
}
