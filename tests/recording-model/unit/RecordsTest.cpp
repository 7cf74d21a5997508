// The project records: defaults, stored strings, what reads and what makes a
// project unreadable, round trips, equality and the conversions to the
// annotation types.
#include "RecordingFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pelmar::test {
namespace {

// Feeds short JSON texts and hand-built projects through RecordingStore and compares the results
// with literal values. read() hands a text to decodeProject and returns either the project or the
// error. Tests that expect success call .value(), which throws and so fails the test if the text
// was rejected; the test of unreadable projects checks the error's sentence instead.
// everythingChanged() supplies one filled-in project to the round-trip and equality tests. The
// tests share no mutable state, but a segment without an id gets a random one, so comparisons must
// start from copies or from stored ids.
std::expected<EditorProject, RecordingError> read(const std::string& json) {
    return RecordingStore::decodeProject(QByteArray::fromStdString(json));
}

// A project with every key off its default, music included.
EditorProject everythingChanged() {
    // Ids are left to their generated defaults, so two calls return unequal projects; a test that
    // compares must hold on to one result and copy or encode that.
    EditorProject p;
    // The speed stays between 0.25 and 2 because decoding limits positive speeds to that range,
    // and a value outside it would break the round trip. The second segment runs backwards, from
    // 20 to 18, and must come back that way.
    p.segments = {VideoSegment{.start = 1.5, .end = 12.25, .speed = 2}, VideoSegment{.start = 20, .end = 18}};
    p.background = {.presetName = QStringLiteral("Ember"),
                    .padding = 0.1,
                    .cornerRadius = 0.05,
                    .shadow = 0,
                    .ratio = Backdrop::Ratio::social};
    p.autoZoomEnabled = false;
    p.zooms = {ZoomSegment{
        .start = 3.2, .end = 6.8, .level = 3.5, .focusPoint = {0.95, 0.05}, .followsCursor = false, .isOn = false}};
    p.camera = {.isVisible = false,
                .shape = CameraBubble::Shape::rounded,
                .size = 300,
                .corner = CameraBubble::Corner::topLeft,
                .isMirrored = true,
                .filter = CameraFilter::smoothSkin};
    p.audio = {.micGainDecibels = -6,
               .isMuted = true,
               .normalizes = false,
               .music = MusicTrack{QUrl(QStringLiteral("file:///pkg/music.m4a")), 0.75}};
    p.cursor = {.look = CursorStyle::Look::dot, .size = 2.5, .smoothsMovement = false, .highlightsClicks = false};
    // Text and points are both filled in although the kind is pen, so the round trip covers those
    // fields whatever the kind draws.
    p.marks = {TimedMark{.shape = {.kind = Mark::Kind::pen,
                                   .from = {1, 2},
                                   .to = {3, 4},
                                   .points = {{5, 6}, {7.5, 8.25}},
                                   .text = QStringLiteral("7"),
                                   .colorHex = 0x6EA8FE,
                                   .width = 24},
                         .start = 4.7,
                         .end = 7.7,
                         .fadeIn = 0,
                         .fadeOut = 1}};
    // 1.1 is not one of ExportSettings::speeds and has no exact binary form, so it comes back
    // equal only if it is neither snapped to an offered speed nor written with too few digits.
    p.exportSettings = {.format = ExportSettings::Format::mov, .quality = ExportSettings::Quality::k4, .speed = 1.1};
    return p;
}

TEST(Records, AProjectWithEveryKeyChangedReadsBackEqualAndIsRewrittenIdentically) {
    const EditorProject project = everythingChanged();
    const QByteArray first = RecordingStore::encode(project).value();
    const EditorProject again = RecordingStore::decodeProject(first).value();
    EXPECT_EQ(again, project);
    // Comparing the bytes as well catches what operator== cannot see, such as a different key
    // order or number format on the second write.
    EXPECT_EQ(RecordingStore::encode(again).value(), first);
    // Each record's every field differs from its default.
    const EditorProject defaults;
    // A record equal to its default would pass the round trip even if its key were never written,
    // since a missing key reads as the default. These inequalities rule that out.
    EXPECT_NE(project.background, defaults.background);
    EXPECT_NE(project.camera, defaults.camera);
    EXPECT_NE(project.audio, defaults.audio);
    EXPECT_NE(project.cursor, defaults.cursor);
    EXPECT_NE(project.exportSettings, defaults.exportSettings);
}

TEST(Records, MissingEmptyAndNullKeysReadAsTheDefaults) {
    const EditorProject defaults;
    // The three texts leave out every key, give empty nested objects, and give nulls. Comparing
    // whole projects works here because the default lists are empty, so no random ids are
    // involved.
    for (const char* json : {"{}", R"({"camera": {}, "cursor": {}, "export": {}, "audio": {}, "background": {}})",
                             R"({"zooms": null, "marks": null, "camera": null, "segments": null, "export": null,
                                 "autoZoomEnabled": null, "audio": {"music": null}})"})
        EXPECT_EQ(read(json).value(), defaults) << json;
    // The loop above would pass with any set of defaults, so the literal values are pinned here.
    // Changing one changes how stored projects that lack the key are read.
    EXPECT_EQ(defaults.camera, (CameraBubble{.isVisible = true,
                                             .shape = CameraBubble::Shape::circle,
                                             .size = 228,
                                             .corner = CameraBubble::Corner::bottomRight,
                                             .isMirrored = false,
                                             .filter = CameraFilter::none}));
    EXPECT_EQ(defaults.cursor, (CursorStyle{CursorStyle::Look::arrow, 1.6, true, true}));
    EXPECT_EQ(defaults.exportSettings,
              (ExportSettings{ExportSettings::Format::mp4, ExportSettings::Quality::p1080, 1}));
    EXPECT_EQ(defaults.audio, (AudioMix{0, false, true, std::nullopt}));
    EXPECT_EQ(defaults.background,
              (BackgroundStyle{QStringLiteral("Sage gradient"), 0.08, 0.018, 0.6, Backdrop::Ratio::automatic}));
    EXPECT_TRUE(defaults.autoZoomEnabled);

    // List elements have defaults of their own, but start and end are required; leaving one out
    // makes the project unreadable.
    const auto zoom = read(R"({"zooms": [{"start": 1, "end": 2}]})").value().zooms.at(0);
    EXPECT_EQ(zoom.level, 2);
    EXPECT_EQ(zoom.focusPoint, QPointF(0.5, 0.5));
    EXPECT_TRUE(zoom.followsCursor);
    EXPECT_TRUE(zoom.isOn);
    // fadeIn is absent and fadeOut is null, and both must give 0.3; a null text likewise counts as
    // no text.
    const auto mark = read(R"({"marks": [{"start": 1, "end": 2, "fadeOut": null,
                                          "shape": {"kind": "text", "text": null}}]})")
                          .value()
                          .marks.at(0);
    EXPECT_EQ(mark.shape.text, QString());
    EXPECT_EQ(mark.fadeIn, 0.3);
    EXPECT_EQ(mark.fadeOut, 0.3);
    EXPECT_EQ(mark.shape.colorHex, 0xE8A87Cu);
    EXPECT_EQ(mark.shape.width, 12);
    // Music has no default, so the optional is checked before it is dereferenced. Once a url is
    // present, only the volume may be left out.
    const auto music = read(R"({"audio": {"music": {"url": "file:///pkg/a.m4a"}}})").value().audio.music;
    ASSERT_TRUE(music);
    EXPECT_EQ(music->volume, 0.3);
}

TEST(Records, ASegmentWithoutIdGetsAFreshOneOnEveryRead) {
    const std::string json = R"({"segments": [{"start": 0, "end": 12.5}]})";
    // The same text is decoded twice on purpose: the id is made during decoding, so two reads of a
    // project stored without ids do not compare equal.
    const VideoSegment first = read(json).value().segments.at(0);
    const VideoSegment second = read(json).value().segments.at(0);
    EXPECT_EQ(first.speed, 1);
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, second.id);
    const auto nil = read(R"({"segments": [{"start": 0, "end": 1, "id": "00000000-0000-0000-0000-000000000000"}]})");
    EXPECT_TRUE(nil.value().segments.at(0).id.isNull()) << "a stored id is kept, whatever it is";
}

TEST(Records, ValuesAreKeptAsReadWithoutClampingOrSorting) {
    // Reversed ranges, negative padding and a focus point outside the frame all survive decoding.
    // Cleaning up happens on use: keptSegments drops a segment like 9 to 3, and zoomRect pushes
    // the rectangle back inside the frame.
    const EditorProject project = read(R"({"segments": [{"start": 9, "end": 3, "speed": 0},
        {"start": -1, "end": 1, "speed": -2}], "zooms": [{"start": 1, "end": 2, "level": 0,
        "focusPoint": [1.5, -0.5]}], "export": {"speed": 1.1}, "audio": {"music": {"url": "http://x/y",
        "volume": 4}}, "background": {"padding": -1}, "camera": {"size": 0}})")
                                      .value();
    EXPECT_EQ(project.segments.at(0).start, 9);
    EXPECT_EQ(project.segments.at(0).end, 3);
    // Speeds do have limits on reading, but these apply to positive values only, so 0 and -2 pass
    // through and 1.1 already lies inside them.
    EXPECT_EQ(project.segments.at(1).speed, -2);
    EXPECT_EQ(project.zooms.at(0).focusPoint, QPointF(1.5, -0.5));
    EXPECT_EQ(project.exportSettings.speed, 1.1);
    EXPECT_EQ(project.audio.music->volume, 4);
    EXPECT_EQ(project.background.padding, -1);
    EXPECT_EQ(project.camera.size, 0);
    // The newline right after 1.1 shows that the number is written in its short form, not as
    // 1.1000000000000001. Only the export speed can match, as the segments hold 0 and -2.
    EXPECT_NE(encoded(project).find("\"speed\" : 1.1\n"), std::string::npos);
}

TEST(Records, SpeedsReadBackWithinWhatTheEditorOffers) {
    // A two-second clip at 0.001 would play for more than half an hour.
    const struct {
        // Kept as text so that the parser sees the exact spelling. 5e-324 is the smallest positive
        // double; it must still count as positive and become 0.25, whereas 0 stays 0.
        const char* stored;
        // Positive values are limited to 0.25...2, while zero and negative ones are kept. For the
        // two-second clip, 2 / 0.001 would be 2000 seconds; at the limit it is 2 / 0.25 = 8.
        double read;
    } rows[] = {{"0.001", 0.25}, {"0.0001", 0.25}, {"5e-324", 0.25}, {"0.25", 0.25}, {"1.1", 1.1},
                {"2", 2},        {"3", 2},         {"1e300", 2},      {"0", 0},       {"-2", -2}};
    for (const auto& row : rows) {
        const std::string speed = row.stored;
        // The same number goes into a segment and into the export settings, so the two limits
        // cannot drift apart unnoticed.
        const EditorProject project =
            read(R"({"segments": [{"start": 0, "end": 2, "speed": )" + speed + R"(}], "export": {"speed": )" +
                 speed + "}}")
                .value();
        EXPECT_EQ(project.segments.at(0).speed, row.read) << row.stored;
        EXPECT_EQ(project.exportSettings.speed, row.read) << row.stored;
    }
}

TEST(Records, AnyValueThatDoesNotConvertMakesTheWholeProjectUnreadable) {
    // One bad value is enough to lose the project, even beside good ones, as with the 3 after a
    // valid segment. Stored strings match case included: a mark's kind is "arrow", but a camera's
    // shape is "Circle". For colours, 4294967296 is 2 to the power of 32, one more than 32 bits
    // can hold.
    const struct {
        const char* json;
        // Only the middle of the message: quoted keys joined by dots, with list indexes counted
        // from 0 in brackets. The file name in front and the full stop are added in the loop.
        const char* sentence;
    } rows[] = {
        {R"({"marks": [{"start": 0, "end": 1, "shape": {"kind": "Arrow"}}]})",
         R"("marks"[0]."shape"."kind" is not one of "arrow", "rect", "ellipse", "pen", "text", "blur", "counter")"},
        {R"({"marks": [{"start": 0, "end": 1, "shape": {}}]})", R"("marks"[0]."shape"."kind" is missing)"},
        {R"({"marks": [{"start": 0, "end": 1}]})", R"("marks"[0]."shape" is missing)"},
        {R"({"zooms": [{"start": 0}]})", R"("zooms"[0]."end" is missing)"},
        {R"({"segments": [{"start": 0, "end": 1, "speed": "2"}]})", R"("segments"[0]."speed" is not a number)"},
        {R"({"segments": [{"start": 0, "end": 1}, 3]})", R"("segments"[1] is not an object)"},
        {R"({"marks": [{"start": 0, "end": 1, "shape": {"kind": "pen", "colorHex": -1}}]})",
         R"("marks"[0]."shape"."colorHex" is not a whole number from 0 to 4294967295)"},
        {R"({"marks": [{"start": 0, "end": 1, "shape": {"kind": "pen", "colorHex": 1.5}}]})",
         R"("marks"[0]."shape"."colorHex" is not a whole number from 0 to 4294967295)"},
        {R"({"marks": [{"start": 0, "end": 1, "shape": {"kind": "pen", "colorHex": 4294967296}}]})",
         R"("marks"[0]."shape"."colorHex" is not a whole number from 0 to 4294967295)"},
        {R"({"marks": [{"start": 0, "end": 1, "shape": {"kind": "pen", "points": [[1, 2], [3]]}}]})",
         R"("marks"[0]."shape"."points"[1] is not a point [x, y])"},
        {R"({"camera": {"shape": "circle"}})", R"("camera"."shape" is not one of "Circle", "Rounded", "Square")"},
        {R"({"camera": {"corner": "BottomRight"}})",
         R"("camera"."corner" is not one of "topLeft", "topRight", "bottomLeft", "bottomRight")"},
        {R"({"camera": {"filter": "Sepia"}})",
         R"("camera"."filter" is not one of "None", "Smooth skin", "Warm", "Cool", "Mono", "Bright", "Vivid")"},
        {R"({"background": {"ratio": "16:10"}})",
         R"("background"."ratio" is not one of "Auto", "16:9", "4:3", "1:1", "1.91:1")"},
        {R"({"export": {"quality": "4k"}})", R"("export"."quality" is not one of "720p", "1080p", "4K")"},
        {R"({"export": {"format": "mp4"}})", R"("export"."format" is not one of "MP4", "MOV")"},
        {R"({"cursor": {"look": "Arrow"}})", R"("cursor"."look" is not one of "arrow", "dot", "hidden")"},
        {R"({"audio": {"music": {"volume": 1}}})", R"("audio"."music"."url" is missing)"},
        {R"({"audio": {"music": {"url": "http://[::1"}}})", R"("audio"."music"."url" is not a URL)"},
        {R"({"audio": {"music": {"url": ""}}})", R"("audio"."music"."url" is not a URL)"},
        {R"({"autoZoomEnabled": 1})", R"("autoZoomEnabled" is not true or false)"},
        {R"({"camera": "Circle"})", R"("camera" is not an object)"},
        {R"({"zooms": {}})", R"("zooms" is not an array)"},
        {"[]", "the top level is not an object"},
        {"", "it is not valid JSON at byte 1"},
    };
    for (const auto& row : rows) {
        const auto project = read(row.json);
        // Has to be an ASSERT, because calling error() on a result that holds a project is
        // undefined.
        ASSERT_FALSE(project) << row.json;
        EXPECT_EQ(project.error().description().toStdString(),
                  std::string("project.json is damaged: ") + row.sentence + ".");
    }
}

TEST(Records, WritingKeepsEveryKeyLeavesOutAbsentMusicAndDropsUnknownKeys) {
    // "extra", "shade" and "version" are unknown at three different levels. Reading accepts them,
    // and since the records have nowhere to keep them, writing the project again loses them.
    const EditorProject project = read(R"({"segments": [{"start": 0, "end": 1, "extra": 1}], "zooms": [{"start": 1,
        "end": 2, "shade": "blue"}], "marks": [{"start": 0, "end": 1, "shape": {"kind": "arrow"}}],
        "version": 7})")
                                      .value();
    const QJsonObject written = QJsonDocument::fromJson(RecordingStore::encode(project).value()).object();
    // QJsonObject::keys() returns sorted names, so this list must be alphabetical and says nothing
    // about the order in the text.
    EXPECT_EQ(written.keys(), (QStringList{"audio", "autoZoomEnabled", "background", "camera", "cursor", "export",
                                           "marks", "segments", "zooms"}));
    // Absent music means no key at all, not a null, although reading accepts both.
    EXPECT_FALSE(written["audio"].toObject().contains("music"));
    // The text gave the zoom no id, yet one is written, so an id made while reading becomes
    // permanent with the first save.
    EXPECT_EQ(written["zooms"][0].toObject().keys(),
              (QStringList{"end", "focusPoint", "followsCursor", "id", "isOn", "level", "start"}));
    EXPECT_EQ(written["segments"][0].toObject().keys(), (QStringList{"end", "id", "speed", "start"}));
    EXPECT_EQ(written["marks"][0]["shape"].toObject().keys(),
              (QStringList{"colorHex", "from", "kind", "points", "text", "to", "width"}));
    EXPECT_EQ(written["marks"][0]["shape"]["points"].toArray().size(), 0);
    // toString returns "absent" for a value that is not a string, so this passes only if an empty
    // string was really written rather than a null.
    EXPECT_EQ(written["marks"][0]["shape"]["text"].toString("absent"), QString());

    EditorProject withMusic;
    // The volume is left at its default to show that defaults are written out too, not skipped.
    withMusic.audio.music = MusicTrack{QUrl(QStringLiteral("file:///pkg/a.m4a"))};
    const QJsonObject audio = QJsonDocument::fromJson(RecordingStore::encode(withMusic).value())["audio"].toObject();
    EXPECT_EQ(audio["music"].toObject().keys(), (QStringList{"url", "volume"}));
    EXPECT_EQ(audio["music"]["volume"].toDouble(), 0.3);
}

TEST(Records, EqualityComparesEveryFieldIdsIncludedAndListsInOrder) {
    const EditorProject project = everythingChanged();
    EXPECT_EQ(project, EditorProject(project));
    EditorProject reordered = project;
    reordered.zooms = {ZoomSegment{.start = 1, .end = 2}, ZoomSegment{.start = 3, .end = 4}};
    // Copied after the zooms were set, so both lists hold the same ids and differ in nothing but
    // their order.
    EditorProject swapped = reordered;
    std::swap(swapped.zooms[0], swapped.zooms[1]);
    EXPECT_NE(reordered, swapped);

    const TimedMark mark = project.marks.at(0);
    TimedMark otherId = mark;
    otherId.id = QUuid::createUuid();
    EXPECT_NE(mark, otherId);
    TimedMark otherText = mark;
    otherText.shape.text = QStringLiteral("8");
    EXPECT_NE(mark, otherText);
    // Start and end agree with the segment built in the next line; the generated ids alone make
    // the two unequal.
    VideoSegment segment{.start = 0, .end = 1};
    EXPECT_NE(segment, (VideoSegment{.start = 0, .end = 1})) << "two fresh ids";

    // Walks through the cases of an optional member: both empty, one filled, both filled alike,
    // then a different volume. Unlike segments, music tracks carry no id, so two built separately
    // can be equal.
    AudioMix a, b;
    EXPECT_EQ(a, b);
    b.music = MusicTrack{QUrl(QStringLiteral("file:///a.m4a"))};
    EXPECT_NE(a, b);
    a.music = MusicTrack{QUrl(QStringLiteral("file:///a.m4a"))};
    EXPECT_EQ(a, b);
    a.music->volume = 0.5;
    EXPECT_NE(a, b);
}

TEST(Records, AShapeDrawsAsAMarkWithTheLow24BitsOfItsColour) {
    // 4279383126 is 0xFF123456. The record keeps all 32 bits, while the drawn colour takes only
    // 0x12, 0x34 and 0x56.
    const EditorProject project = read(R"({"marks": [{"start": 0, "end": 1, "shape": {"kind": "counter",
        "from": [400, 300], "to": [640, 420], "points": [[1, 1]], "text": "3", "colorHex": 4279383126,
        "width": 6}}]})")
                                      .value();
    const Mark mark = project.marks.at(0).shape.mark();
    EXPECT_EQ(project.marks.at(0).shape.colorHex, 0xFF123456u);
    EXPECT_EQ(mark.kind, Mark::Kind::counter);
    EXPECT_EQ(mark.from, QPointF(400, 300));
    EXPECT_EQ(mark.to, QPointF(640, 420));
    EXPECT_EQ(mark.points, (QList<QPointF>{{1, 1}}));
    EXPECT_EQ(mark.text, QStringLiteral("3"));
    EXPECT_EQ(mark.width, 6);
    EXPECT_EQ(mark.color, QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(mark.color.alpha(), 255);
    // The default 0xE8A87C has a top byte of 00 and is still opaque, because a QColor made from
    // three components has alpha 255. Together with the FF above, this shows that the top byte
    // does not act as alpha.
    EXPECT_EQ(MarkShape{}.mark().color, QColor(0xE8, 0xA8, 0x7C));
    EXPECT_EQ(MarkShape::widths, (std::array<double, 3>{6, 12, 24}));
}

TEST(Records, ABackgroundFindsItsPresetByItsExactName) {
    const BackgroundStyle sage;
    const Backdrop backdrop = sage.backdrop();
    // Stops the test before the preset is dereferenced, as a name without a match leaves it empty.
    ASSERT_TRUE(backdrop.preset);
    EXPECT_EQ(backdrop.preset->name, QStringLiteral("Sage gradient"));
    EXPECT_EQ(backdrop.padding, 0.08);
    EXPECT_EQ(backdrop.cornerRadius, 0.018);
    EXPECT_EQ(backdrop.shadow, 0.6);
    EXPECT_EQ(backdrop.ratio, Backdrop::Ratio::automatic);

    // "Sage" and "Sage gradient" are two presets, so matching by prefix would pick the wrong one.
    EXPECT_EQ(BackgroundStyle{.presetName = QStringLiteral("Sage")}.backdrop().preset->name, QStringLiteral("Sage"));
    // Wrong case, a wrong capital, a trailing space and an unknown name all count as no match.
    for (const char* name : {"sage gradient", "Sage Gradient", "Sage gradient ", "Nothing"}) {
        // The square ratio is set to show that it has no effect without a preset: 640 by 480 stays
        // as it is instead of becoming square.
        const Backdrop none =
            BackgroundStyle{.presetName = QString::fromUtf8(name), .ratio = Backdrop::Ratio::square}.backdrop();
        EXPECT_FALSE(none.preset) << name;
        EXPECT_FALSE(none.isActive());
        EXPECT_EQ(none.canvasSize(QSize(640, 480)), QSize(640, 480)) << "draws like None";
    }
    EXPECT_NE(BackgroundStyle{.presetName = QStringLiteral("Sage")}, sage);
}

TEST(Records, VariantsListTheirCasesInOrderWithTheirStoredStrings) {
    // Works for each variant because rawValue is chosen by the type of the case. The order of the
    // array is kept, so a reordered list fails as well.
    const auto raws = [](const auto& cases) {
        QStringList list;
        for (const auto each : cases) list << rawValue(each);
        return list;
    };
    // These strings are what project files contain. Renaming one makes projects that use the old
    // string unreadable, since unknown strings are rejected.
    EXPECT_EQ(raws(CameraBubble::allShapes), (QStringList{"Circle", "Rounded", "Square"}));
    EXPECT_EQ(raws(CameraBubble::allCorners), (QStringList{"topLeft", "topRight", "bottomLeft", "bottomRight"}));
    EXPECT_EQ(raws(CursorStyle::allLooks), (QStringList{"arrow", "dot", "hidden"}));
    EXPECT_EQ(raws(ExportSettings::allFormats), (QStringList{"MP4", "MOV"}));
    EXPECT_EQ(raws(ExportSettings::allQualities), (QStringList{"720p", "1080p", "4K"}));
    EXPECT_EQ(raws(kAllCameraFilters), (QStringList{"None", "Smooth skin", "Warm", "Cool", "Mono", "Bright", "Vivid"}));
    // The first and last speeds, 0.25 and 2, are also the limits applied when a speed is read.
    EXPECT_EQ(ExportSettings::speeds, (std::array<double, 9>{0.25, 0.5, 0.75, 1, 1.15, 1.25, 1.5, 1.75, 2}));
    // The lookup is case-sensitive and returns an empty optional instead of falling back to a
    // default filter.
    EXPECT_EQ(cameraFilter(u"Smooth skin"), CameraFilter::smoothSkin);
    EXPECT_FALSE(cameraFilter(u"smooth skin"));
}

}  // namespace
}  // namespace pelmar::test
