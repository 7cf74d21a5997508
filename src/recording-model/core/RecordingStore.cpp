#include "recording-model/core/RecordingStore.h"

#include "recording-model/core/PackageFiles.h"
#include "recording-model/core/RecordingJson.h"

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

template <class E, std::size_t N>
auto caseOf(const std::array<E, N>& cases) {
    return [&cases](const Json& value) { return rj::variantCase(value, cases); };
}

const auto optionalText = [](const Json& value) { return std::optional<QString>(rj::string(value)); };

CursorSample readSample(const Json& value) {
    const Object o(value);
    return CursorSample{.time = o.required("time", rj::number),
                        .position = o.required("position", rj::point),
                        .isClick = o.optional("isClick", rj::boolean, false),
                        .isKeyPress = o.optional("isKeyPress", rj::boolean, false)};
}

RecordingSession readSession(const Json& value) {
    const Object o(value);
    RecordingSession s;
    s.id = o.required("id", rj::uuid);
    s.folderName = o.required("folderName", rj::string);
    s.screenFileName = o.required("screenFileName", rj::string);
    s.micFileName = o.optional("micFileName", optionalText, std::optional<QString>());
    s.cameraFileName = o.optional("cameraFileName", optionalText, std::optional<QString>());
    s.cursor = o.required("cursor", listOf<CursorSample>(readSample));
    s.duration = o.required("duration", rj::number);
    s.screenSize = o.required("screenSize", rj::size);
    s.created = o.required("created", rj::date);
    return s;
}

VideoSegment readSegment(const Json& value) {
    const Object o(value);
    VideoSegment s{.id = o.optional("id", rj::uuid, QUuid())};
    if (s.id.isNull()) s.id = QUuid::createUuid();
    s.start = o.required("start", rj::number);
    s.end = o.required("end", rj::number);
    s.speed = o.optional("speed", rj::number, 1.0);
    return s;
}

ZoomSegment readZoom(const Json& value) {
    const Object o(value);
    const ZoomSegment defaults{.id = QUuid()};
    ZoomSegment z{.id = o.optional("id", rj::uuid, QUuid())};
    if (z.id.isNull()) z.id = QUuid::createUuid();
    z.start = o.required("start", rj::number);
    z.end = o.required("end", rj::number);
    z.level = o.optional("level", rj::number, defaults.level);
    z.focusPoint = o.optional("focusPoint", rj::point, defaults.focusPoint);
    z.followsCursor = o.optional("followsCursor", rj::boolean, defaults.followsCursor);
    z.isOn = o.optional("isOn", rj::boolean, defaults.isOn);
    return z;
}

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

TimedMark readMark(const Json& value) {
    const Object o(value);
    const TimedMark defaults{.id = QUuid()};
    TimedMark m{.id = o.optional("id", rj::uuid, QUuid())};
    if (m.id.isNull()) m.id = QUuid::createUuid();
    m.shape = o.required("shape", readShape);
    m.start = o.required("start", rj::number);
    m.end = o.required("end", rj::number);
    m.fadeIn = o.optional("fadeIn", rj::number, defaults.fadeIn);
    m.fadeOut = o.optional("fadeOut", rj::number, defaults.fadeOut);
    return m;
}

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

MusicTrack readMusic(const Json& value) {
    const Object o(value);
    return MusicTrack{.url = o.required("url", rj::url), .volume = o.optional("volume", rj::number, 0.3)};
}

AudioMix readAudio(const Json& value) {
    const Object o(value);
    const AudioMix defaults;
    return AudioMix{.micGainDecibels = o.optional("micGainDecibels", rj::number, defaults.micGainDecibels),
                    .isMuted = o.optional("isMuted", rj::boolean, defaults.isMuted),
                    .normalizes = o.optional("normalizes", rj::boolean, defaults.normalizes),
                    .music = o.optional("music", [](const Json& v) { return std::optional(readMusic(v)); },
                                        std::optional<MusicTrack>())};
}

CursorStyle readCursor(const Json& value) {
    const Object o(value);
    const CursorStyle defaults;
    return CursorStyle{.look = o.optional("look", caseOf(CursorStyle::allLooks), defaults.look),
                       .size = o.optional("size", rj::number, defaults.size),
                       .smoothsMovement = o.optional("smoothsMovement", rj::boolean, defaults.smoothsMovement),
                       .highlightsClicks = o.optional("highlightsClicks", rj::boolean, defaults.highlightsClicks)};
}

ExportSettings readExport(const Json& value) {
    const Object o(value);
    const ExportSettings defaults;
    return ExportSettings{.format = o.optional("format", caseOf(ExportSettings::allFormats), defaults.format),
                          .quality = o.optional("quality", caseOf(ExportSettings::allQualities), defaults.quality),
                          .speed = o.optional("speed", rj::number, defaults.speed)};
}

EditorProject readProject(const Json& value) {
    const Object o(value);
    EditorProject p;
    p.segments = o.optional("segments", listOf<VideoSegment>(readSegment), p.segments);
    p.background = o.optional("background", readBackground, p.background);
    p.autoZoomEnabled = o.optional("autoZoomEnabled", rj::boolean, p.autoZoomEnabled);
    p.zooms = o.optional("zooms", listOf<ZoomSegment>(readZoom), p.zooms);
    p.camera = o.optional("camera", readCamera, p.camera);
    p.audio = o.optional("audio", readAudio, p.audio);
    p.cursor = o.optional("cursor", readCursor, p.cursor);
    p.marks = o.optional("marks", listOf<TimedMark>(readMark), p.marks);
    p.exportSettings = o.optional("export", readExport, p.exportSettings);
    return p;
}

// One object whose only key names the case, holding the payload.
RecordingSource readSource(const Json& value) {
    const Object o(value);
    int cases = 0;
    for (const char* name : {"display", "window", "region"}) cases += value.contains(name) ? 1 : 0;
    if (cases != 1) rj::fail(QStringLiteral("is invalid: Invalid number of keys found, expected one"));
    const auto payload = [&](const char* name, auto read) {
        return rj::within(name, [&] { return read(Object(value[name])); });
    };
    if (value.contains("display"))
        return payload("display", [](const Object& p) { return RecordingSource::display(p.required("id", rj::uint32)); });
    if (value.contains("window"))
        return payload("window", [](const Object& p) { return RecordingSource::window(p.required("id", rj::uint32)); });
    return payload("region", [](const Object& p) {
        return RecordingSource::region(p.required("displayID", rj::uint32), p.required("rect", rj::rect));
    });
}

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

template <class T>
std::expected<T, RecordingError> decode(QByteArrayView bytes, T (*read)(const Json&), std::string_view file) {
    try {
        return read(rj::parse(bytes));
    } catch (const rj::DecodeFailure& failure) {
        return std::unexpected(RecordingError{RecordingError::Kind::damaged, fs::path(file), failure.message()});
    } catch (const Json::exception&) {
        return std::unexpected(RecordingError{RecordingError::Kind::damaged, fs::path(file),
                                              QStringLiteral("it is not valid JSON")});
    }
}

// ---- writing -----------------------------------------------------------------

Json json(const CursorSample& s) {
    return Json{{"time", s.time}, {"position", rj::toJson(s.position)}, {"isClick", s.isClick},
                {"isKeyPress", s.isKeyPress}};
}

Json json(const RecordingSession& s) {
    Json o{{"id", rj::toJson(s.id)},
           {"folderName", rj::toJson(s.folderName)},
           {"screenFileName", rj::toJson(s.screenFileName)},
           {"cursor", rj::listJson(s.cursor, [](const CursorSample& c) { return json(c); })},
           {"duration", s.duration},
           {"screenSize", rj::toJson(s.screenSize)},
           {"created", rj::dateJson(s.created)}};
    if (s.micFileName) o["micFileName"] = rj::toJson(*s.micFileName);
    if (s.cameraFileName) o["cameraFileName"] = rj::toJson(*s.cameraFileName);
    return o;
}

Json json(const VideoSegment& s) {
    return Json{{"id", rj::toJson(s.id)}, {"start", s.start}, {"end", s.end}, {"speed", s.speed}};
}

Json json(const ZoomSegment& z) {
    return Json{{"id", rj::toJson(z.id)},         {"start", z.start},
                {"end", z.end},                   {"level", z.level},
                {"focusPoint", rj::toJson(z.focusPoint)}, {"followsCursor", z.followsCursor},
                {"isOn", z.isOn}};
}

Json json(const MarkShape& m) {
    return Json{{"kind", rj::toJson(rawValue(m.kind))},
                {"from", rj::toJson(m.from)},
                {"to", rj::toJson(m.to)},
                {"points", rj::listJson(m.points, [](QPointF p) { return rj::toJson(p); })},
                {"text", rj::toJson(m.text)},
                {"colorHex", std::uint64_t(m.colorHex)},
                {"width", m.width}};
}

Json json(const TimedMark& m) {
    return Json{{"id", rj::toJson(m.id)}, {"shape", json(m.shape)},   {"start", m.start},
                {"end", m.end},           {"fadeIn", m.fadeIn},       {"fadeOut", m.fadeOut}};
}

Json json(const BackgroundStyle& b) {
    return Json{{"presetName", rj::toJson(b.presetName)}, {"padding", b.padding}, {"cornerRadius", b.cornerRadius},
                {"shadow", b.shadow}, {"ratio", rj::toJson(rawValue(b.ratio))}};
}

Json json(const CameraBubble& c) {
    return Json{{"isVisible", c.isVisible},
                {"shape", rj::toJson(rawValue(c.shape))},
                {"size", c.size},
                {"corner", rj::toJson(rawValue(c.corner))},
                {"isMirrored", c.isMirrored},
                {"filter", rj::toJson(rawValue(c.filter))}};
}

Json json(const AudioMix& a) {
    Json o{{"micGainDecibels", a.micGainDecibels}, {"isMuted", a.isMuted}, {"normalizes", a.normalizes}};
    // Without music the key is left out, never written as null.
    if (a.music) o["music"] = Json{{"url", rj::toJson(a.music->url)}, {"volume", a.music->volume}};
    return o;
}

Json json(const CursorStyle& c) {
    return Json{{"look", rj::toJson(rawValue(c.look))}, {"size", c.size}, {"smoothsMovement", c.smoothsMovement},
                {"highlightsClicks", c.highlightsClicks}};
}

Json json(const ExportSettings& e) {
    return Json{{"format", rj::toJson(rawValue(e.format))}, {"quality", rj::toJson(rawValue(e.quality))},
                {"speed", e.speed}};
}

Json json(const EditorProject& p) {
    return Json{{"segments", rj::listJson(p.segments, [](const VideoSegment& s) { return json(s); })},
                {"background", json(p.background)},
                {"autoZoomEnabled", p.autoZoomEnabled},
                {"zooms", rj::listJson(p.zooms, [](const ZoomSegment& z) { return json(z); })},
                {"camera", json(p.camera)},
                {"audio", json(p.audio)},
                {"cursor", json(p.cursor)},
                {"marks", rj::listJson(p.marks, [](const TimedMark& m) { return json(m); })},
                {"export", json(p.exportSettings)}};
}

Json json(const RecordingSource& source) {
    if (const auto* d = std::get_if<RecordingSource::Display>(&source.value))
        return Json{{"display", Json{{"id", std::uint64_t(d->id)}}}};
    if (const auto* w = std::get_if<RecordingSource::Window>(&source.value))
        return Json{{"window", Json{{"id", std::uint64_t(w->id)}}}};
    const auto& r = std::get<RecordingSource::Region>(source.value);
    return Json{{"region", Json{{"displayID", std::uint64_t(r.displayID)}, {"rect", rj::toJson(r.rect)}}}};
}

Json json(const RecordingOptions& o) {
    Json j{{"source", json(o.source)},
           {"capturesSystemAudio", o.capturesSystemAudio},
           {"showsClicks", o.showsClicks},
           {"countdownSeconds", o.countdownSeconds},
           {"framesPerSecond", o.framesPerSecond}};
    if (o.microphoneID) j["microphoneID"] = rj::toJson(*o.microphoneID);
    if (o.cameraID) j["cameraID"] = rj::toJson(*o.cameraID);
    return j;
}

template <class T>
std::expected<std::string, RecordingError> text(const T& value) {
    std::string out;
    try {
        rj::dump(json(value), out);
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

std::expected<QByteArray, RecordingError> encode(const RecordingSession& session) { return bytes(session); }
std::expected<QByteArray, RecordingError> encode(const EditorProject& project) { return bytes(project); }
std::expected<QByteArray, RecordingError> encode(const RecordingOptions& options) { return bytes(options); }

std::expected<void, RecordingError> write(const RecordingSession& session, const fs::path& file) {
    return writeFile(session, file);
}
std::expected<void, RecordingError> write(const EditorProject& project, const fs::path& file) {
    return writeFile(project, file);
}

std::expected<RecordingSession, RecordingError> decodeSession(QByteArrayView data) {
    return decode(data, readSession, RecordingSession::sessionName);
}
std::expected<EditorProject, RecordingError> decodeProject(QByteArrayView data) {
    return decode(data, readProject, RecordingSession::projectName);
}
std::expected<RecordingOptions, RecordingError> decodeOptions(QByteArrayView data) {
    return decode(data, readOptions, {});
}

}  // namespace pelmar::RecordingStore
