// Recording options and their source: values, equality and the JSON form.
#include "RecordingFixtures.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace pelmar::test {
namespace {

// Splices `source` into an otherwise valid options record, decodes it and returns a one-line
// summary or the error's description. The other four keys are fixed and good, so a failure can
// only come from the source. The text goes in unquoted, so a row may pass a JSON value of any
// type, such as `[]`.
std::string readOutcome(const std::string& source) {
    const auto options = RecordingStore::decodeOptions(QByteArray::fromStdString(
        R"({"capturesSystemAudio": false, "showsClicks": true, "countdownSeconds": 3, "framesPerSecond": 60,
            "source": )" +
        source + "}"));
    if (!options) return options.error().description().toStdString();
    const RecordingSource& s = options->source;
    if (const auto* d = std::get_if<RecordingSource::Display>(&s.value)) return "display " + std::to_string(d->id);
    if (const auto* w = std::get_if<RecordingSource::Window>(&s.value)) return "window " + std::to_string(w->id);
    // std::get throws when the variant holds something else, so a new source case fails the test
    // here instead of being printed as a region.
    const auto& r = std::get<RecordingSource::Region>(s.value);
    // std::to_string writes a double with six decimals, so a width of 300 reads "300.000000" in
    // the rows below.
    return "region " + std::to_string(r.displayID) + " " + std::to_string(r.rect.width());
}

TEST(Options, TheDefaultsAndTheRoundTrip) {
    const RecordingOptions defaults;
    EXPECT_EQ(defaults.source, RecordingSource::display(0));
    EXPECT_FALSE(defaults.microphoneID);
    EXPECT_FALSE(defaults.cameraID);
    EXPECT_FALSE(defaults.capturesSystemAudio);
    EXPECT_TRUE(defaults.showsClicks);
    EXPECT_EQ(defaults.countdownSeconds, 3);
    EXPECT_EQ(defaults.framesPerSecond, 60);

    // Between them the three cases cover absent devices, each field moved off its default, and a
    // region with a fractional origin. 4294967295 is the largest 32-bit id, and the countdown of
    // -1 must come back as it is, not clamped.
    for (const RecordingOptions& options :
         {defaults,
          RecordingOptions{.source = RecordingSource::window(4294967295u),
          .microphoneID = QStringLiteral("alsa/mic"),
          .cameraID = QStringLiteral("/dev/video0"),
          .capturesSystemAudio = true,
          .showsClicks = false,
          .countdownSeconds = -1,
          .framesPerSecond = 24},
          RecordingOptions{.source = RecordingSource::region(7, QRectF(10.5, 20, 640, 480))}}) {
        const QByteArray json = RecordingStore::encode(options).value();
        EXPECT_EQ(RecordingStore::decodeOptions(json).value(), options) << json.toStdString();
    }
}

TEST(Options, ASourceIsAnObjectWithExactlyOneCaseKey) {
    // Parses the encoded text independently of decodeOptions, so a mistake made alike in writing
    // and reading would still show.
    const QJsonObject written =
        QJsonDocument::fromJson(
            RecordingStore::encode(RecordingOptions{.source = RecordingSource::display(1)}).value())["source"]
            .toObject();
    EXPECT_EQ(QJsonDocument(written).toJson(QJsonDocument::Compact), QByteArray(R"({"display":{"id":1}})"));

    const std::string invalid =
        R"(The recording data is damaged: "source" is invalid: Invalid number of keys found, expected one.)";
    // Only case keys count towards the "exactly one": "extra" beside "window" is ignored, while
    // none or two are refused. Ids end at 4294967295; one more is an error and does not wrap round
    // to 0.
    const struct {
        const char* source;
        std::string outcome;
    } rows[] = {
        {R"({"display": {"id": 1}})", "display 1"},
        {R"({"window": {"id": 4294967295}, "extra": 1})", "window 4294967295"},
        {R"({"region": {"displayID": 2, "rect": [[0, 0], [300, 200]]}})", "region 2 300.000000"},
        {"{}", invalid},
        {R"({"display": {"id": 1}, "window": {"id": 2}})", invalid},
        {R"({"window": {"id": -1}})",
         R"(The recording data is damaged: "source"."window"."id" is not a whole number from 0 to 4294967295.)"},
        {R"({"window": {"id": 4294967296}})",
         R"(The recording data is damaged: "source"."window"."id" is not a whole number from 0 to 4294967295.)"},
        {R"({"display": {}})", R"(The recording data is damaged: "source"."display"."id" is missing.)"},
        {R"({"region": {"displayID": 2, "rect": [0, 0, 300, 200]}})",
         R"(The recording data is damaged: "source"."region"."rect" is not a rectangle [[x, y], [width, height]].)"},
        {"[]", R"(The recording data is damaged: "source" is not an object.)"},
    };
    for (const auto& row : rows) EXPECT_EQ(readOutcome(row.source), row.outcome) << row.source;
}

TEST(Options, AbsentDevicesAreLeftOutAndCompareUnequalToAnyDevice) {
    const RecordingOptions silent;
    const QJsonObject written = QJsonDocument::fromJson(RecordingStore::encode(silent).value()).object();
    // QJsonObject returns its keys sorted, hence the alphabetical list. The two device keys are
    // missing altogether, not written as null.
    EXPECT_EQ(written.keys(),
              (QStringList{"capturesSystemAudio", "countdownSeconds", "framesPerSecond", "showsClicks", "source"}));
    RecordingOptions withMic = silent;
    // A null QString still fills the optional, so this is a chosen device with an empty name,
    // which differs from no device.
    withMic.microphoneID = QString();
    EXPECT_NE(silent, withMic);
    // Only "capturesSystemAudio" is left out here. It has a default in the struct, yet the decoder
    // demands it, whereas the absent device keys raise no error.
    const auto missing = RecordingStore::decodeOptions(R"({"source": {"display": {"id": 1}}, "showsClicks": true,
        "countdownSeconds": 3, "framesPerSecond": 60})");
    EXPECT_EQ(missing.error().description(),
              QStringLiteral("The recording data is damaged: \"capturesSystemAudio\" is missing."));
    // QRectF's own == is approximate and would call these two equal, so the source has to compare
    // its coordinates exactly.
    EXPECT_NE(RecordingSource::region(1, QRectF(0, 0, 1, 1)), RecordingSource::region(1, QRectF(0, 0, 1, 1 + 1e-15)));
    EXPECT_NE(RecordingSource::display(1), RecordingSource::window(1));
}

}  // namespace
}  // namespace pelmar::test
