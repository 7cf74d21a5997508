/*
 * Turns session, project and options records into JSON text and back. While a session or project
 * is parsed, its long lists are gathered straight into records; the read functions then build the
 * record from the remaining document and take those lists in. Encoding runs the write overloads
 * over a Writer, and the same overloads serve text, files and the check in encodable. Inside,
 * failures travel as exceptions, which decode and text turn into a RecordingError. A key added to
 * a record has to be added to both its read and its write function.
 */
#include "recording-model/core/RecordingStore.h"

#include "recording-model/core/PackageFiles.h"
#include "recording-model/core/RecordingJson.h"

#include <algorithm>
#include <variant>

namespace pelmar::RecordingStore {

namespace fs = std::filesystem;
namespace rj = recording_json;
using rj::Json;
using rj::Object;

namespace {

// ---- reading -----------------------------------------------------------------

template <class T, class F>
auto listOf(F read) {
    return [read](const Json& value) { return rj::list<T>(value, read); };
}

// The array is held by reference, so it must outlive the reader; callers pass named constants.
template <class E, std::size_t N>
auto caseOf(const std::array<E, N>& cases) {
    return [&cases](const Json& value) { return rj::variantCase(value, cases); };
}

const auto optionalText = [](const Json& value) { return std::optional<QString>(rj::string(value)); };

// A stored speed, kept within what the editor offers: a speed of 0.001 would
// make a two-second clip half an hour of output. Speeds that are not above 0
// stay as they are: they play at 1 wherever the project is used.
double speedWithinReach(double speed) {
    if (!(speed > 0)) return speed;
    // front and back serve as the lowest and highest speed, so the list must stay in ascending
    // order. A value between them is kept even when it is not itself in the list.
    return std::clamp(speed, ExportSettings::speeds.front(), ExportSettings::speeds.back());
}

// The stored id, or a fresh one when the key is missing or null.
QUuid idOrFresh(const Object& o) {
    // Yields an optional so that the default can be empty and a fresh id is made only when needed.
    // An entry without an id gets a different one each time the same text is decoded.
    const auto read = [](const Json& value) { return std::optional<QUuid>(rj::uuid(value)); };
    const std::optional<QUuid> stored = o.optional("id", read, std::optional<QUuid>());
    return stored ? *stored : QUuid::createUuid();
}

// The samples of a session record, read straight from the parser's events
// into CursorSample values: a million of them never exist as JSON values.
// A sample needs "time" (a number) and "position" (a point); "isClick" and
// "isKeyPress" are true or false, false when missing. As everywhere in the
// package files, null counts as missing, a key given twice keeps its last
// value and unknown keys are passed over. The first bad sample is kept to be
// told when the record reaches its "cursor", so the record's failures come
// in the same order as from a whole document.
class StreamedCursor final : public rj::ElementEvents {
public:
    void begin() override {
        samples_.clear();
        failure_.reset();
        index_ = 0;
        depth_ = 0;
    }
    // The depth decides what a scalar means: at 0 it is itself an element, and so a bad one; at 1
    // it is the value of the current member; at 2 it matters only inside a position. Under an
    // unknown key member_ is null and the value is dropped.
    void value(Json&& scalar) override {
        if (depth_ == 0) return element(notAnObject());
        if (depth_ == 1) {
            // Replaces the whole slot, so a null after a number makes the member absent again.
            if (member_) *member_ = Slot::of(scalar);
        } else if (depth_ == 2 && point_) {
            point_->add(scalar);
        }
    }
    // For {"position": [3, 4]} the brace leads to depth 1 and clears the slots, the key points
    // member_ at position_, and the bracket leads to depth 2 and starts point_. 3 and 4 are added
    // to it, and close stores the point (3, 4) and returns to depth 1.
    void open(bool object) override {
        ++depth_;
        if (depth_ == 1) {
            isObject_ = object;  // an array is told when it closes
            // The slots are reused for each element. Without this reset a sample lacking "time"
            // would take over the time of the one before it.
            time_ = position_ = isClick_ = isKeyPress_ = Slot{};
            member_ = nullptr;
        } else if (depth_ == 2) {
            // An object or array is the wrong kind for a member, unless it is a position array
            // that proves to be a point when it closes.
            if (member_) *member_ = Slot{Slot::Kind::other};
            if (!object && member_ == &position_) point_ = Point{};
        } else if (point_) {
            // Something nested in the position, as in [1, [2]], means it is no point. The inner
            // scalars arrive at depth 3 and are not added.
            point_->valid = false;
        }
    }
    void key(const std::string& name) override {
        // Keys of objects nested inside a member must not move member_.
        if (depth_ != 1) return;
        member_ = name == "time"         ? &time_
                  : name == "position"   ? &position_
                  : name == "isClick"    ? &isClick_
                  : name == "isKeyPress" ? &isKeyPress_
                                         : nullptr;
    }
    void close() override {
        // Tested before depth_ drops: an array nested inside the position closes at depth 3 and
        // must leave point_ open.
        if (depth_ == 2 && point_) {
            position_ = point_->slot();
            point_.reset();
        }
        // Back at 0 the element is complete and judged as a whole, so the order of its keys does
        // not matter.
        if (--depth_ == 0) element(isObject_ ? sample() : notAnObject());
    }

    // The streamed array's samples, for the record's "cursor" member: the
    // document holds that array empty.
    QList<CursorSample> take(const Json& value) {
        // Only arrays are streamed; something like "cursor": 5 stays in the document as it is and
        // is refused here.
        if (!value.is_array()) rj::fail(QStringLiteral("is not an array"));
        if (failure_) throw *failure_;
        return std::move(samples_);
    }

private:
    // What a member held, as far as a sample cares.
    struct Slot {
        // absent and other are kept apart because they lead to different messages, "is missing" or
        // "is not a number", and because an absent flag is simply false.
        enum class Kind { absent, number, boolean, point, other } kind = Kind::absent;
        double x = 0, y = 0;
        bool flag = false;

        static Slot of(const Json& scalar) {
            if (scalar.is_null()) return {};
            if (scalar.is_number()) return {Kind::number, scalar.get<double>()};
            if (scalar.is_boolean()) return {Kind::boolean, 0, 0, scalar.get<bool>()};
            return {Kind::other};
        }
    };
    // An array being read as [x, y].
    struct Point {
        double numbers[2] = {0, 0};
        int count = 0;
        bool valid = true;
        // Counts past two without storing, so [1, 2, 3] ends with a count of 3 and is refused
        // instead of losing its third number.
        void add(const Json& scalar) {
            if (!scalar.is_number()) valid = false;
            else if (count < 2) numbers[count] = scalar.get<double>();
            ++count;
        }
        Slot slot() const {
            if (!valid || count != 2) return {Slot::Kind::other};
            return {Slot::Kind::point, numbers[0], numbers[1]};
        }
    };
    using Outcome = std::variant<CursorSample, rj::DecodeFailure>;

    // index_ is still that of the element being judged, since element raises it only afterwards. A
    // second sample without "time" is therefore told under index 1 and the key "time".
    rj::DecodeFailure problem(const char* key, const QString& text) const { return {{index_, std::string(key)}, text}; }
    rj::DecodeFailure notAnObject() const { return {{index_}, QStringLiteral("is not an object")}; }

    // The checks run in a fixed order, so a sample with several bad members reports the first in
    // this order, not the first in the text.
    Outcome sample() const {
        const auto flag = [this](const char* key, const Slot& slot) -> std::variant<bool, rj::DecodeFailure> {
            if (slot.kind == Slot::Kind::absent) return false;
            if (slot.kind != Slot::Kind::boolean) return problem(key, QStringLiteral("is not true or false"));
            return slot.flag;
        };
        if (time_.kind == Slot::Kind::absent) return problem("time", QStringLiteral("is missing"));
        if (time_.kind != Slot::Kind::number) return problem("time", QStringLiteral("is not a number"));
        if (position_.kind == Slot::Kind::absent) return problem("position", QStringLiteral("is missing"));
        if (position_.kind != Slot::Kind::point) return problem("position", QStringLiteral("is not a point [x, y]"));
        const auto click = flag("isClick", isClick_);
        if (const auto* bad = std::get_if<rj::DecodeFailure>(&click)) return *bad;
        const auto key = flag("isKeyPress", isKeyPress_);
        if (const auto* bad = std::get_if<rj::DecodeFailure>(&key)) return *bad;
        return CursorSample{time_.x, {position_.x, position_.y}, std::get<bool>(click), std::get<bool>(key)};
    }
    // Each element ends here, good or bad. After the first failure later ones are no longer
    // stored, and the samples gathered so far are let go, since take will throw instead of handing
    // them over.
    void element(Outcome outcome) {
        ++index_;
        if (failure_) return;
        if (auto* bad = std::get_if<rj::DecodeFailure>(&outcome)) {
            failure_ = std::move(*bad);
            samples_ = {};
        } else {
            samples_.append(std::get<CursorSample>(outcome));
        }
    }

    QList<CursorSample> samples_;
    std::optional<rj::DecodeFailure> failure_;
    std::size_t index_ = 0;
    int depth_ = 0;  // 0: between elements; 1: in an element; 2: in its member
    bool isObject_ = false;
    Slot time_, position_, isClick_, isKeyPress_;
    Slot* member_ = nullptr;  // where the current member of a sample goes
    std::optional<Point> point_;
};

RecordingSession readSession(const Json& value, StreamedCursor& cursor) {
    const Object o(value);
    RecordingSession s;
    s.id = o.required("id", rj::uuid);
    s.folderName = o.required("folderName", rj::string);
    s.screenFileName = o.required("screenFileName", rj::string);
    s.micFileName = o.optional("micFileName", optionalText, std::optional<QString>());
    s.cameraFileName = o.optional("cameraFileName", optionalText, std::optional<QString>());
    s.cursor = o.required("cursor", [&cursor](const Json& v) { return cursor.take(v); });
    // Put in time order once, here: a session never changes, and everything
    // that looks up the pointer by time then shares these samples as they are.
    const auto byTime = [](const CursorSample& a, const CursorSample& b) { return a.time < b.time; };
    // The sort is stable, so samples with equal times keep their order in the file. Testing first
    // through const iterators leaves a list already in order untouched. Indexes in error messages
    // still fit the file, because take has thrown before any sorting.
    if (!std::is_sorted(s.cursor.cbegin(), s.cursor.cend(), byTime))
        std::stable_sort(s.cursor.begin(), s.cursor.end(), byTime);
    s.duration = o.required("duration", rj::number);
    s.screenSize = o.required("screenSize", rj::size);
    s.created = o.required("created", rj::date);
    return s;
}

// start and end have no default, so a segment lacking either is a failure; a missing speed means
// 1.
VideoSegment readSegment(const Object& o) {
    VideoSegment s{.id = idOrFresh(o)};
    s.start = o.required("start", rj::number);
    s.end = o.required("end", rj::number);
    s.speed = speedWithinReach(o.optional("speed", rj::number, 1.0));
    return s;
}

ZoomSegment readZoom(const Object& o) {
    // Built only to ask for default values. Its id is never used, so a null one is given.
    const ZoomSegment defaults{.id = QUuid()};
    ZoomSegment z{.id = idOrFresh(o)};
    z.start = o.required("start", rj::number);
    z.end = o.required("end", rj::number);
    z.level = o.optional("level", rj::number, defaults.level);
    z.focusPoint = o.optional("focusPoint", rj::point, defaults.focusPoint);
    z.followsCursor = o.optional("followsCursor", rj::boolean, defaults.followsCursor);
    z.isOn = o.optional("isOn", rj::boolean, defaults.isOn);
    return z;
}

// Only the kind has to be stored. The rest falls back to what a new MarkShape holds, so changing
// those defaults also changes how text without these keys is read.
MarkShape readShape(const Json& value) {
    const Object o(value);
    const MarkShape defaults;
    MarkShape m;
    m.kind = o.required("kind", caseOf(kAllMarkKinds));
    m.from = o.optional("from", rj::point, defaults.from);
    m.to = o.optional("to", rj::point, defaults.to);
    m.points = o.optional("points", listOf<QPointF>(rj::point), defaults.points);
    m.text = o.optional("text", rj::string, defaults.text);
    m.colorHex = o.optional("colorHex", rj::uint32, defaults.colorHex);
    m.width = o.optional("width", rj::number, defaults.width);
    return m;
}

TimedMark readMark(const Object& o) {
    const TimedMark defaults{.id = QUuid()};
    TimedMark m{.id = idOrFresh(o)};
    m.shape = o.required("shape", readShape);
    m.start = o.required("start", rj::number);
    m.end = o.required("end", rj::number);
    m.fadeIn = o.optional("fadeIn", rj::number, defaults.fadeIn);
    m.fadeOut = o.optional("fadeOut", rj::number, defaults.fadeOut);
    return m;
}

// Every key may be missing, so an empty object gives the default background. A stored ratio is
// looked up in kAllRatios, so a new ratio has to be listed there before it can be read.
BackgroundStyle readBackground(const Json& value) {
    const Object o(value);
    const BackgroundStyle defaults;
    return BackgroundStyle{.presetName = o.optional("presetName", rj::string, defaults.presetName),
                           .padding = o.optional("padding", rj::number, defaults.padding),
                           .cornerRadius = o.optional("cornerRadius", rj::number, defaults.cornerRadius),
                           .shadow = o.optional("shadow", rj::number, defaults.shadow),
                           .ratio = o.optional("ratio", caseOf(kAllRatios), defaults.ratio)};
}

CameraBubble readCamera(const Json& value) {
    const Object o(value);
    const CameraBubble defaults;
    return CameraBubble{.isVisible = o.optional("isVisible", rj::boolean, defaults.isVisible),
                        .shape = o.optional("shape", caseOf(CameraBubble::allShapes), defaults.shape),
                        .size = o.optional("size", rj::number, defaults.size),
                        .corner = o.optional("corner", caseOf(CameraBubble::allCorners), defaults.corner),
                        .isMirrored = o.optional("isMirrored", rj::boolean, defaults.isMirrored),
                        .filter = o.optional("filter", caseOf(kAllCameraFilters), defaults.filter)};
}

// The url is handed on as stored. Whether it may be kept is decided in
// RecordingSession::loadProject, which knows the package folder.
MusicTrack readMusic(const Json& value) {
    const Object o(value);
    return MusicTrack{.url = o.required("url", rj::url),
                      .volume = o.optional("volume", rj::number, MusicTrack{}.volume)};
}

// Music may be absent as a whole: a missing key gives no music, not a default track.
AudioMix readAudio(const Json& value) {
    const Object o(value);
    const AudioMix defaults;
    return AudioMix{
        .micGainDecibels = o.optional("micGainDecibels", rj::number, defaults.micGainDecibels),
        .isMuted = o.optional("isMuted", rj::boolean, defaults.isMuted),
        .normalizes = o.optional("normalizes", rj::boolean, defaults.normalizes),
        .music = o.optional(
            "music", [](const Json& v) { return std::optional(readMusic(v)); }, std::optional<MusicTrack>())};
}

CursorStyle readCursor(const Json& value) {
    const Object o(value);
    const CursorStyle defaults;
    return CursorStyle{.look = o.optional("look", caseOf(CursorStyle::allLooks), defaults.look),
                       .size = o.optional("size", rj::number, defaults.size),
                       .smoothsMovement = o.optional("smoothsMovement", rj::boolean, defaults.smoothsMovement),
                       .highlightsClicks = o.optional("highlightsClicks", rj::boolean, defaults.highlightsClicks)};
}

// The speed passes the same limit as that of a segment.
ExportSettings readExport(const Json& value) {
    const Object o(value);
    const ExportSettings defaults;
    return ExportSettings{.format = o.optional("format", caseOf(ExportSettings::allFormats), defaults.format),
                          .quality = o.optional("quality", caseOf(ExportSettings::allQualities), defaults.quality),
                          .speed = speedWithinReach(o.optional("speed", rj::number, defaults.speed))};
}

template <class T>
using StreamedList = rj::StreamedList<T, T (*)(const Object&)>;

// The lists of a project, read from the parser's events into the records
// themselves: a hundred thousand zooms never exist as JSON values.
struct ProjectLists {
    StreamedList<VideoSegment> segments{readSegment};
    StreamedList<ZoomSegment> zooms{readZoom};
    StreamedList<TimedMark> marks{readMark};
};

// Lets a streamed list be read like any other member. The list is held by reference and must live
// until readProject is done; decodeProjectFrom keeps it that long.
template <class T>
auto taken(StreamedList<T>& list) {
    return [&list](const Json& value) { return list.take(value); };
}

// Starts from a default project and passes each member's present value as its default, so an
// absent key leaves that member as it was.
EditorProject readProject(const Json& value, ProjectLists& lists) {
    const Object o(value);
    EditorProject p;
    p.segments = o.optional("segments", taken(lists.segments), p.segments);
    p.background = o.optional("background", readBackground, p.background);
    p.autoZoomEnabled = o.optional("autoZoomEnabled", rj::boolean, p.autoZoomEnabled);
    p.zooms = o.optional("zooms", taken(lists.zooms), p.zooms);
    p.camera = o.optional("camera", readCamera, p.camera);
    p.audio = o.optional("audio", readAudio, p.audio);
    p.cursor = o.optional("cursor", readCursor, p.cursor);
    p.marks = o.optional("marks", taken(lists.marks), p.marks);
    p.exportSettings = o.optional("export", readExport, p.exportSettings);
    return p;
}

// One object whose only key names the case, holding the payload.
RecordingSource readSource(const Json& value) {
    const Object o(value);
    int cases = 0;
    // Counts only these three names: "display" beside an unknown key gives 1 and passes, "display"
    // beside "window" gives 2 and fails, an empty object gives 0 and fails. contains looks at keys
    // alone, so a key holding null counts too.
    for (const char* name : {"display", "window", "region"}) cases += value.contains(name) ? 1 : 0;
    if (cases != 1) rj::fail(QStringLiteral("is invalid: Invalid number of keys found, expected one"));
    const auto payload = [&](const char* name, auto read) {
        // Indexing a const JSON value requires the key to exist, so payload may be called only for
        // a name known to be present.
        return rj::within(name, [&] { return read(Object(value[name])); });
    };
    if (value.contains("display"))
        return payload("display",
                       [](const Object& p) { return RecordingSource::display(p.required("id", rj::uint32)); });
    if (value.contains("window"))
        return payload("window", [](const Object& p) { return RecordingSource::window(p.required("id", rj::uint32)); });
    // The count was 1 and neither of the other two is there, so "region" must be.
    return payload("region", [](const Object& p) {
        return RecordingSource::region(p.required("displayID", rj::uint32), p.required("rect", rj::rect));
    });
}

// Only the two device ids may be missing; the other keys have no default.
RecordingOptions readOptions(const Json& value) {
    const Object o(value);
    return RecordingOptions{.source = o.required("source", readSource),
                            .microphoneID = o.optional("microphoneID", optionalText, std::optional<QString>()),
                            .cameraID = o.optional("cameraID", optionalText, std::optional<QString>()),
                            .capturesSystemAudio = o.required("capturesSystemAudio", rj::boolean),
                            .showsClicks = o.required("showsClicks", rj::boolean),
                            .countdownSeconds = o.required("countdownSeconds", rj::int32),
                            .framesPerSecond = o.required("framesPerSecond", rj::int32)};
}

// Runs read and turns its exceptions into a damaged error naming file. Only the two kinds caught
// here are turned; others, such as running out of memory, pass through to the caller. The type of
// the result follows from what read returns.
template <class Input, class Read>
auto decode(Input&& input, Read read, std::string_view file)
    -> std::expected<decltype(read(std::forward<Input>(input))), RecordingError> {
    try {
        return read(std::forward<Input>(input));
    } catch (const rj::DecodeFailure& failure) {
        return std::unexpected(RecordingError{RecordingError::Kind::damaged, fs::path(file), failure.message()});
    } catch (const Json::exception&) {
        return std::unexpected(
            RecordingError{RecordingError::Kind::damaged, fs::path(file), QStringLiteral("it is not valid JSON")});
    }
}

// ---- writing -----------------------------------------------------------------
// Each record writes its keys in ascending order; the writer checks it.

using rj::Writer;

// Callers wrap write in a lambda because it is overloaded: its bare name would not tell the
// compiler which function F is.
template <class T, class F>
void list(Writer& w, const QList<T>& values, F write) {
    w.beginArray();
    for (const T& each : values) write(w, each);
    w.endArray();
}

void write(Writer& w, const CursorSample& s) {
    w.beginObject();
    w.key("isClick").boolean(s.isClick);
    w.key("isKeyPress").boolean(s.isKeyPress);
    w.key("position").point(s.position);
    w.key("time").number(s.time);
    w.endObject();
}

// A missing camera or microphone name leaves its key out, which reads back as a take without that
// track.
void write(Writer& w, const RecordingSession& s) {
    w.beginObject();
    if (s.cameraFileName) w.key("cameraFileName").text(*s.cameraFileName);
    w.key("created").date(s.created);
    list(w.key("cursor"), s.cursor, [](Writer& w, const CursorSample& c) { write(w, c); });
    w.key("duration").number(s.duration);
    w.key("folderName").text(s.folderName);
    w.key("id").uuid(s.id);
    if (s.micFileName) w.key("micFileName").text(*s.micFileName);
    w.key("screenFileName").text(s.screenFileName);
    w.key("screenSize").size(s.screenSize);
    w.endObject();
}

// The speed is written as it is; speedWithinReach applies only on reading.
void write(Writer& w, const VideoSegment& s) {
    w.beginObject();
    w.key("end").number(s.end);
    w.key("id").uuid(s.id);
    w.key("speed").number(s.speed);
    w.key("start").number(s.start);
    w.endObject();
}

// The keys sort by their text: "focusPoint" comes before "followsCursor" because c precedes l, and
// "id" before "isOn" because d precedes s.
void write(Writer& w, const ZoomSegment& z) {
    w.beginObject();
    w.key("end").number(z.end);
    w.key("focusPoint").point(z.focusPoint);
    w.key("followsCursor").boolean(z.followsCursor);
    w.key("id").uuid(z.id);
    w.key("isOn").boolean(z.isOn);
    w.key("level").number(z.level);
    w.key("start").number(z.start);
    w.endObject();
}

void write(Writer& w, const MarkShape& m) {
    w.beginObject();
    w.key("colorHex").integer(m.colorHex);
    w.key("from").point(m.from);
    // This text is what caseOf has to recognise on reading, so changing it for a kind would leave
    // stored marks of that kind unreadable.
    w.key("kind").text(rawValue(m.kind));
    list(w.key("points"), m.points, [](Writer& w, QPointF p) { w.point(p); });
    w.key("text").text(m.text);
    w.key("to").point(m.to);
    w.key("width").number(m.width);
    w.endObject();
}

void write(Writer& w, const TimedMark& m) {
    w.beginObject();
    w.key("end").number(m.end);
    w.key("fadeIn").number(m.fadeIn);
    w.key("fadeOut").number(m.fadeOut);
    w.key("id").uuid(m.id);
    w.key("shape");
    write(w, m.shape);
    w.key("start").number(m.start);
    w.endObject();
}

// Values equal to the defaults are written too, so a stored background keeps its look when the
// defaults of the type change.
void write(Writer& w, const BackgroundStyle& b) {
    w.beginObject();
    w.key("cornerRadius").number(b.cornerRadius);
    w.key("padding").number(b.padding);
    w.key("presetName").text(b.presetName);
    w.key("ratio").text(rawValue(b.ratio));
    w.key("shadow").number(b.shadow);
    w.endObject();
}

void write(Writer& w, const CameraBubble& c) {
    w.beginObject();
    w.key("corner").text(rawValue(c.corner));
    w.key("filter").text(rawValue(c.filter));
    w.key("isMirrored").boolean(c.isMirrored);
    w.key("isVisible").boolean(c.isVisible);
    w.key("shape").text(rawValue(c.shape));
    w.key("size").number(c.size);
    w.endObject();
}

void write(Writer& w, const AudioMix& a) {
    w.beginObject();
    w.key("isMuted").boolean(a.isMuted);
    w.key("micGainDecibels").number(a.micGainDecibels);
    // Without music the key is left out, never written as null.
    if (a.music) {
        // The nested object has its own key order: "url" and "volume" may come before the outer
        // "normalizes".
        w.key("music").beginObject();
        w.key("url").url(a.music->url);
        w.key("volume").number(a.music->volume);
        w.endObject();
    }
    w.key("normalizes").boolean(a.normalizes);
    w.endObject();
}

void write(Writer& w, const CursorStyle& c) {
    w.beginObject();
    w.key("highlightsClicks").boolean(c.highlightsClicks);
    w.key("look").text(rawValue(c.look));
    w.key("size").number(c.size);
    w.key("smoothsMovement").boolean(c.smoothsMovement);
    w.endObject();
}

void write(Writer& w, const ExportSettings& e) {
    w.beginObject();
    w.key("format").text(rawValue(e.format));
    w.key("quality").text(rawValue(e.quality));
    w.key("speed").number(e.speed);
    w.endObject();
}

// The stored key sets the order, not the member's name: exportSettings is written as "export" and
// so comes before "marks".
void write(Writer& w, const EditorProject& p) {
    w.beginObject();
    w.key("audio");
    write(w, p.audio);
    w.key("autoZoomEnabled").boolean(p.autoZoomEnabled);
    w.key("background");
    write(w, p.background);
    w.key("camera");
    write(w, p.camera);
    w.key("cursor");
    write(w, p.cursor);
    w.key("export");
    write(w, p.exportSettings);
    list(w.key("marks"), p.marks, [](Writer& w, const TimedMark& m) { write(w, m); });
    list(w.key("segments"), p.segments, [](Writer& w, const VideoSegment& s) { write(w, s); });
    list(w.key("zooms"), p.zooms, [](Writer& w, const ZoomSegment& z) { write(w, z); });
    w.endObject();
}

// Writes the form readSource expects, such as {"display":{"id":7}}. Each branch leaves its inner
// object open; the two endObject calls at the end close first that one, then the outer one.
void write(Writer& w, const RecordingSource& source) {
    w.beginObject();
    if (const auto* d = std::get_if<RecordingSource::Display>(&source.value)) {
        w.key("display").beginObject();
        w.key("id").integer(d->id);
    } else if (const auto* r = std::get_if<RecordingSource::Region>(&source.value)) {
        w.key("region").beginObject();
        w.key("displayID").integer(r->displayID);
        w.key("rect").rect(r->rect);
    } else {
        w.key("window").beginObject();
        // std::get throws for anything but a Window, so a new kind of source needs a branch of its
        // own.
        w.key("id").integer(std::get<RecordingSource::Window>(source.value).id);
    }
    w.endObject();
    w.endObject();
}

void write(Writer& w, const RecordingOptions& o) {
    w.beginObject();
    if (o.cameraID) w.key("cameraID").text(*o.cameraID);
    w.key("capturesSystemAudio").boolean(o.capturesSystemAudio);
    w.key("countdownSeconds").integer(o.countdownSeconds);
    w.key("framesPerSecond").integer(o.framesPerSecond);
    if (o.microphoneID) w.key("microphoneID").text(*o.microphoneID);
    w.key("showsClicks").boolean(o.showsClicks);
    w.key("source");
    write(w, o.source);
    w.endObject();
}

// The record as JSON text with a final newline; partial output is dropped when a value cannot be
// encoded. The error's path stays empty for writeFile to fill in. The write overload for T must be
// declared above this template, since argument-dependent lookup on the record types does not reach
// this namespace.
template <class T>
std::expected<std::string, RecordingError> text(const T& value) {
    std::string out;
    try {
        Writer writer(out);
        write(writer, value);
        out += '\n';
    } catch (const rj::EncodeFailure& failure) {
        return std::unexpected(RecordingError{RecordingError::Kind::notEncodable, {}, failure.message});
    }
    return out;
}

template <class T>
std::expected<QByteArray, RecordingError> bytes(const T& value) {
    std::expected<std::string, RecordingError> out = text(value);
    if (!out) return std::unexpected(out.error());
    return QByteArray::fromStdString(*out);
}

// The whole text is made before the file is touched, so a record that cannot be encoded leaves an
// existing file as it is.
template <class T>
std::expected<void, RecordingError> writeFile(const T& value, const fs::path& file) {
    std::expected<std::string, RecordingError> out = text(value);
    if (!out) {
        out.error().path = file;
        return std::unexpected(out.error());
    }
    if (std::expected<void, int> written = package_files::replaceAtomically(file, *out); !written)
        return std::unexpected(
            RecordingError{RecordingError::Kind::unwritable, file, RecordingError::reason(written.error())});
    return {};
}

}  // namespace

// Walks the whole project through the same write as encode, with a Writer that is given no output,
// so the two cannot drift apart when a key is added.
bool encodable(const EditorProject& project) {
    try {
        Writer checking;
        write(checking, project);
    } catch (const rj::EncodeFailure&) {
        return false;
    }
    return true;
}

std::expected<QByteArray, RecordingError> encode(const RecordingSession& session) { return bytes(session); }
std::expected<QByteArray, RecordingError> encode(const EditorProject& project) { return bytes(project); }
std::expected<QByteArray, RecordingError> encode(const RecordingOptions& options) { return bytes(options); }

std::expected<void, RecordingError> write(const RecordingSession& session, const fs::path& file) {
    return writeFile(session, file);
}
std::expected<void, RecordingError> write(const EditorProject& project, const fs::path& file) {
    return writeFile(project, file);
}

// The order matters: parseStreaming fills cursor and returns the rest as a document, and only then
// does readSession take the samples out. The array entry merely points to cursor, which therefore
// lives outside the lambda.
std::expected<RecordingSession, RecordingError> decodeSession(QByteArrayView data) {
    StreamedCursor cursor;
    const auto read = [&cursor](QByteArrayView bytes) {
        const rj::StreamedArray arrays[] = {{"cursor", &cursor}};
        return readSession(rj::parseStreaming(bytes, arrays), cursor);
    };
    return decode(data, read, RecordingSession::sessionName);
}
namespace {

// Takes the input by reference, since the caller still needs its own stream afterwards:
// loadProject asks its reader whether reading failed.
template <class Input>
std::expected<EditorProject, RecordingError> decodeProjectFrom(Input& input) {
    ProjectLists lists;
    const auto read = [&lists](Input& text) {
        // These names must match the keys readProject asks for. A list left out here would not
        // reach its StreamedList.
        const rj::StreamedArray arrays[] = {{"segments", &lists.segments},
                                            {"zooms", &lists.zooms},
                                            {"marks", &lists.marks}};
        return readProject(rj::parseStreaming(text, arrays), lists);
    };
    return decode(input, read, RecordingSession::projectName);
}

}  // namespace

std::expected<EditorProject, RecordingError> decodeProject(QByteArrayView data) { return decodeProjectFrom(data); }
std::expected<EditorProject, RecordingError> decodeProject(std::streambuf& json) { return decodeProjectFrom(json); }
std::expected<RecordingOptions, RecordingError> decodeOptions(QByteArrayView data) {
    // The options hold no long list, so they are parsed into one document. The error's path stays
    // empty, as no file name is known here.
    return decode(data, [](QByteArrayView bytes) { return readOptions(rj::parse(bytes)); }, {});
}

}  // namespace pelmar::RecordingStore
