// The JSON form of the package files: the writer's exact layout, the reading
// rules for dates, UUIDs and numbers, exact equality and the key paths that
// decoding errors name.
#include "RecordingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace pelmar::test {
namespace {

using namespace std::chrono_literals;

// Builds a session around the members under test. The fixed lead ends in a comma and the closing
// brace is added here, so the body starts with a member and normally ends without a comma. It has
// to bring "created" and "cursor" itself, which lets a test leave them out or damage them.
QByteArray sessionJson(const std::string& body) {
    return QByteArray::fromStdString(R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "folderName": "x",
        "screenFileName": "screen.mov", "duration": 1, "screenSize": [10, 10], )" +
                                     body + "}");
}

// Turns either outcome into text. A success becomes "read", so a test that expects a sentence
// fails with a readable difference instead of asking a good result for its error.
std::string failure(const std::expected<RecordingSession, RecordingError>& result) {
    return result ? "read" : result.error().description().toStdString();
}

TEST(JsonRules, TheDefaultProjectIsWrittenByteForByteAsTheGoldenFile) {
    const QByteArray written = RecordingStore::encode(EditorProject{}).value();
    EXPECT_EQ(written.toStdString(), golden("default-project.json", written));
    // Reading the bytes back must give the defaults again, which a match with the golden file
    // alone would not show.
    EXPECT_EQ(RecordingStore::decodeProject(written).value(), EditorProject{});
}

TEST(JsonRules, ASessionIsWrittenInTheGoldenLayout) {
    const QByteArray written = RecordingStore::encode(sampleSession()).value();
    EXPECT_EQ(written.toStdString(), golden("session.json", written));
    // Sorted keys, upper-case UUID, whole seconds, the unclamped sample as it was.
    const std::string text = written.toStdString();
    // Sorted keys put "created" before "cursor", as r comes before u. If "created" were absent,
    // find() would give npos, the largest value, and the comparison would fail too.
    EXPECT_LT(text.find("\"created\" : \"2025-03-01T14:05:09Z\""), text.find("\"cursor\""));
    EXPECT_NE(text.find("\"6F9619FF-8B86-D011-B42D-00C04FC964FF\""), std::string::npos);

    RecordingSession read = RecordingStore::decodeSession(written).value();
    RecordingSession expected = sampleSession();
    // The sample's time has a fraction of a second and the file holds whole seconds, so the two
    // differ until the expected time is replaced by the whole second below.
    EXPECT_NE(read, expected) << "the fraction of a second is gone";
    expected.created = utc(2025, 3, 1, 14, 5, 9);
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(read.cameraFileName);
    // After the first round nothing more is lost: writing the record that was read gives the same
    // bytes.
    EXPECT_EQ(RecordingStore::encode(read).value(), written);
}

TEST(JsonRules, EverySlashIsEscapedAndTextStaysUtf8) {
    EditorProject project;
    // The text holds a slash, quotes, a line break, a tab and a letter outside ASCII, so one mark
    // covers the escapes and the UTF-8 rule together.
    project.marks = {TimedMark{.shape = {.kind = Mark::Kind::text, .text = QStringLiteral("a/b \"c\"\n\u00e9\t")}}};
    project.audio.music = MusicTrack{QUrl(QStringLiteral("file:///pkg/music one.m4a"))};
    const std::string text = encoded(project);
    // The expected text is joined from three literals. The outer two are raw, so their backslashes
    // are the ones in the file. The middle one is an ordinary literal, because a raw one would not
    // turn \xc3\xa9 into the two UTF-8 bytes of the letter.
    EXPECT_NE(text.find(R"("text" : "a\/b \"c\"\n)"
                        "\xc3\xa9"
                        R"(\t")"),
              std::string::npos)
        << text;
    // The space in the URL is written in its encoded form, %20, and the slashes are escaped as in
    // any other text.
    EXPECT_NE(text.find(R"("url" : "file:\/\/\/pkg\/music%20one.m4a")"), std::string::npos) << text;
    // Walks from slash to slash and looks at the character before each. The index at - 1 stays in
    // range because a project's text opens with a brace, not a slash.
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
        EXPECT_EQ(text[at - 1], '\\') << "a bare slash at " << at;
    EXPECT_EQ(RecordingStore::decodeProject(QByteArray::fromStdString(text)).value(), project);
}

TEST(JsonRules, NumbersAreTheShortestTextThatReadsBackToTheSameDouble) {
    // The rows cover what a number formatter can get wrong: whole numbers without a fraction, 0.1
    // + 0.2, which needs 17 digits to differ from 0.3, the sign of a negative zero, exponents, and
    // the smallest and largest positive doubles.
    const struct {
        double value;
        const char* text;
    } rows[] = {{1, "1"},
                {0.1, "0.1"},
                {1.15, "1.15"},
                {0.1 + 0.2, "0.30000000000000004"},
                {1.0 / 3, "0.3333333333333333"},
                {-0.0, "-0.0"},
                {1e22, "1e+22"},
                {5e-324, "5e-324"},
                {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                {228, "228"}};
    for (const auto& row : rows) {
        // A number the reader keeps as it is, whatever its value.
        EditorProject project;
        project.audio.micGainDecibels = row.value;
        const std::string text = encoded(project);
        // The comma and line break after the number fix where it ends. Without them the row for 1
        // would also accept 1.15.
        EXPECT_NE(text.find(std::string("\"micGainDecibels\" : ") + row.text + ",\n"), std::string::npos) << row.text;
        const double read = RecordingStore::decodeProject(QByteArray::fromStdString(text))->audio.micGainDecibels;
        // The bytes are compared because == takes -0.0 and 0.0 for equal, and a lost sign would go
        // unnoticed.
        EXPECT_EQ(std::memcmp(&read, &row.value, sizeof read), 0) << row.text;
    }
}

TEST(JsonRules, NumbersThatAreNotFiniteCannotBeWritten) {
    EditorProject project;
    project.zooms = {ZoomSegment{.start = 1, .end = 2}, ZoomSegment{.start = 3, .end = 4}};
    // The bad value sits in the second zoom and in the second coordinate of its point, so both
    // indices in the sentence must be 1 and neither can be a fixed 0.
    project.zooms[1].focusPoint.setY(std::numeric_limits<double>::infinity());
    // encoded() gives the error's sentence when writing fails, so text and failure can be compared
    // in the same way.
    EXPECT_EQ(encoded(project),
              "The recording data could not be written: \"zooms\"[1].\"focusPoint\"[1] is not a finite number.");
    RecordingSession session = sampleSession();
    session.duration = std::nan("");
    // A member of the record itself is named by its key alone, with no path before it.
    EXPECT_EQ(encoded(session), "The recording data could not be written: \"duration\" is not a finite number.");
}

TEST(JsonRules, WhetherAProjectCanBeWrittenIsKnownWithoutWritingIt) {
    // The base project has an entry in each list and a music track, so the check has to go through
    // nested values even before a change is made.
    EditorProject rich;
    rich.segments = {VideoSegment{QUuid::createUuid(), 0, 4, 1.5}};
    rich.zooms = {ZoomSegment{.start = 1, .end = 2}};
    rich.marks = {TimedMark{.shape = {.kind = Mark::Kind::pen, .points = {{1, 2}, {3, 4}}}, .start = 1, .end = 3}};
    rich.audio.music = MusicTrack{QUrl(QStringLiteral("file:///pkg/music.m4a")), 0.5};
    // Returns a copy, so each change starts from the same sound project and one row's infinity
    // cannot decide the next row's result.
    const auto sampleProject = [&] { return rich; };
    const double inf = std::numeric_limits<double>::infinity();
    // Four of the changes keep the project writable: none at all, a finite segment, a text mark
    // and a padding of -0.0, which is still finite. The other five put an infinity or a NaN at
    // different depths, from an export setting down to one coordinate of a mark's point.
    const std::function<void(EditorProject&)> changes[] = {
        [](EditorProject&) {},
        [](EditorProject& p) { p.segments.append({QUuid::createUuid(), 0, 5, 1}); },
        [&](EditorProject& p) { p.segments.append({QUuid::createUuid(), 0, inf, 1}); },
        [](EditorProject& p) { p.zooms.append({.start = 1, .end = 2, .level = std::nan("")}); },
        [&](EditorProject& p) { p.marks.append(TimedMark{.shape = {.points = {{1, 2}, {-inf, 3}}}}); },
        [](EditorProject& p) { p.marks.append(TimedMark{.shape = {.text = QStringLiteral("a/b")}, .fadeOut = 0.5}); },
        [](EditorProject& p) { p.audio.music = MusicTrack{QUrl(QStringLiteral("file:///a.m4a")), std::nan("")}; },
        [](EditorProject& p) { p.background.padding = -0.0; },
        [&](EditorProject& p) { p.exportSettings.speed = inf; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        EditorProject project = sampleProject();
        changes[i](project);
        // The two answers are compared with each other, so encodable() fails the test whether it
        // is too strict or too lax. A new member that encode() checks must be known to encodable()
        // as well.
        EXPECT_EQ(RecordingStore::encodable(project), RecordingStore::encode(project).has_value()) << "change " << i;
    }
    EditorProject broken = sampleProject();
    broken.camera.size = inf;
    // Agreement alone would also hold if both functions gave one answer to everything, so a known
    // bad and a known good project fix the answers themselves.
    EXPECT_FALSE(RecordingStore::encodable(broken));
    EXPECT_TRUE(RecordingStore::encodable(sampleProject()));
}

TEST(JsonRules, DatesReadWithZOrAnOffsetAndNeverAFraction) {
    // The offset rows name the same instant as the first: 15:05:09 less one hour, and 08:35:09
    // plus five and a half hours, are both 14:05:09Z. A 29 February is read in 2024 and refused in
    // 2025. A fraction is refused even when it is .000, as are a small z, a space for the T,
    // missing seconds, hour 24 and a one-digit offset hour.
    const struct {
        const char* text;
        std::optional<Clock::TimePoint> read;
    } rows[] = {
        {"2025-03-01T14:05:09Z", utc(2025, 3, 1, 14, 5, 9)},
        {"2025-03-01T15:05:09+01:00", utc(2025, 3, 1, 14, 5, 9)},
        {"2025-03-01T08:35:09-05:30", utc(2025, 3, 1, 14, 5, 9)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"1970-01-01T00:00:00Z", utc(1970, 1, 1, 0, 0, 0)},
        {"2025-03-01T14:05:09.250Z", std::nullopt},
        {"2025-03-01T14:05:09.000+01:00", std::nullopt},
        {"2025-03-01T14:05:09", std::nullopt},
        {"2025-03-01 14:05:09Z", std::nullopt},
        {"2025-03-01T14:05:09z", std::nullopt},
        {"2025-03-01T14:05Z", std::nullopt},
        {"2025-02-29T14:05:09Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T14:05:09+1:00", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},  // beyond what the clock holds
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        // The cursor list is empty and in order, so the date alone decides whether the session
        // reads.
        const auto session =
            RecordingStore::decodeSession(sessionJson(std::string(R"("cursor": [], "created": ")") + row.text + "\""));
        // A row without a time must be refused, and with the same sentence whatever is wrong with
        // the date.
        if (row.read)
            EXPECT_EQ(session.value().created, *row.read) << row.text;
        else
            EXPECT_EQ(failure(session), "session.json is damaged: \"created\" is not a date like 2025-03-01T14:05:09Z.")
                << row.text;
    }
}

TEST(JsonRules, UuidsReadInEitherCaseAndAreWrittenInUpperCase) {
    // The accepted form is 8-4-4-4-12 hexadecimal digits with hyphens, in any mix of case. The
    // refused rows are the braced form, the form without hyphens, one digit too few, a G among the
    // digits and a plus sign for a hyphen. QUuid itself parses the braced form, so its parser
    // alone would not keep this rule.
    const struct {
        const char* text;
        bool reads;
    } rows[] = {{"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},  {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
                {"6f9619FF-8B86-d011-B42D-00c04FC964ff", true},  {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false},
                {"6F9619FF8B86D011B42D00C04FC964FF", false},     {"6F9619FF-8B86-D011-B42D-00C04FC964F", false},
                {"6F9619FG-8B86-D011-B42D-00C04FC964FF", false}, {"6F9619FF+8B86-D011-B42D-00C04FC964FF", false}};
    for (const auto& row : rows) {
        // The segment gives just its start, end and id. That it reads also shows that its other
        // members may be left out.
        const auto project = RecordingStore::decodeProject(
            QByteArray(R"({"segments": [{"start": 0, "end": 1, "id": ")") + row.text + "\"}]}");
        ASSERT_EQ(project.has_value(), row.reads) << row.text;
        if (!row.reads) {
            EXPECT_EQ(project.error().description(),
                      QStringLiteral("project.json is damaged: \"segments\"[0].\"id\" is not a UUID."));
            // A refused row has no project, and the checks below would dereference an empty
            // result.
            continue;
        }
        // The accepted rows all spell one UUID, so a single value and a single upper-case text
        // serve for each of them.
        EXPECT_EQ(project->segments[0].id, QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
        EXPECT_NE(encoded(*project).find("\"6F9619FF-8B86-D011-B42D-00C04FC964FF\""), std::string::npos);
    }
}

TEST(JsonRules, EqualityIsExact) {
    CursorSample a{.time = 1, .position = {0.1, 0.2}};
    CursorSample b = a;
    // Doubles near 0.1 lie about 1.4e-17 apart, so adding 1e-15 gives a different number, however
    // close.
    b.position.setX(0.1 + 1e-15);  // QPointF's own == calls these equal
    EXPECT_NE(a, b);
    // An integer and a float of the same value read the same.
    const auto integral = RecordingStore::decodeSession(sessionJson(R"("created": "2025-03-01T14:05:09Z",
        "cursor": [{"time": 1, "position": [1, 0]}])"));
    const auto floating = RecordingStore::decodeSession(sessionJson(R"("created": "2025-03-01T14:05:09Z",
        "cursor": [{"time": 1.0, "position": [1.0, 0e0]}])"));
    EXPECT_EQ(integral.value(), floating.value());
    RecordingSession nan = sampleSession();
    nan.duration = std::nan("");
    // NaN is unequal to itself, and a record that holds one must follow: equality may not take a
    // shortcut when both sides are the same object.
    EXPECT_NE(nan, nan);
    ZoomSegment zoom{.start = 1, .end = 2};
    ZoomSegment other = zoom;
    // The same rule one level down, for a NaN inside a point. The untouched zoom below shows that
    // an ordinary record does equal itself.
    other.focusPoint = {0.5, std::nan("")};
    EXPECT_NE(other, other);
    EXPECT_EQ(zoom, zoom);
}

TEST(JsonRules, CursorSamplesAreReadInTimeOrder) {
    // Stored out of order, with two samples at one time in their stored order.
    const auto read = RecordingStore::decodeSession(sessionJson(R"("created": "2025-03-01T14:05:09Z",
        "cursor": [{"time": 2, "position": [0.2, 0]}, {"time": 0.5, "position": [0.1, 0]},
                   {"time": 2, "position": [0.3, 0], "isClick": true}, {"time": 1, "position": [0.4, 0]}])"));
    ASSERT_TRUE(read);
    QList<std::pair<double, double>> order;
    // The x coordinate serves as a label that tells which stored sample ended up where, since two
    // of them share the time 2.
    for (const CursorSample& s : read->cursor) order.append({s.time, s.position.x()});
    // The stored times 2, 0.5, 2, 1 become 0.5, 1, 2, 2. The two equal times keep their stored
    // order, 0.2 before 0.3, so the sort has to be a stable one.
    EXPECT_EQ(order, (QList<std::pair<double, double>>{{0.5, 0.1}, {1, 0.4}, {2, 0.2}, {2, 0.3}}));
    // The click was stored third and is now last, so the flag has moved together with its sample.
    EXPECT_TRUE(read->cursor[3].isClick);
}

TEST(JsonRules, DecodingErrorsNameTheFileAndTheKeyPath) {
    std::string cursor = R"("created": "2025-03-01T14:05:09Z", "cursor": [)";
    // Twelve good samples take the indices 0 to 11, so the sample a row adds is number 12. This
    // shows that the index is counted along the list and written in full. Each ends in a comma,
    // ready for the row's own sample.
    for (int i = 0; i < 12; ++i) cursor += R"({"time": 1, "position": [0, 0]}, )";
    // A sample's rows break one member each: absent, of the wrong type, or a point with one
    // coordinate. The last rows do the same to the list itself, where null counts as missing and
    // not as a wrong type.
    const struct {
        std::string body;
        const char* sentence;
    } rows[] = {
        {cursor + R"({"position": [0, 0]}])", R"("cursor"[12]."time" is missing.)"},
        {cursor + R"({"time": "1", "position": [0, 0]}])", R"("cursor"[12]."time" is not a number.)"},
        {cursor + R"({"time": 1, "position": [0]}])", R"("cursor"[12]."position" is not a point [x, y].)"},
        {cursor + R"({"time": 1, "position": [0, 0], "isClick": 1}])",
         R"("cursor"[12]."isClick" is not true or false.)"},
        {R"("created": "2025-03-01T14:05:09Z", "cursor": {})", R"("cursor" is not an array.)"},
        {R"("created": "2025-03-01T14:05:09Z", "cursor": [[]])", R"("cursor"[0] is not an object.)"},
        {R"("created": "2025-03-01T14:05:09Z")", R"("cursor" is missing.)"},
        {R"("created": "2025-03-01T14:05:09Z", "cursor": null)", R"("cursor" is missing.)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(failure(RecordingStore::decodeSession(sessionJson(row.body))),
                  std::string("session.json is damaged: ") + row.sentence);
    EXPECT_EQ(failure(RecordingStore::decodeSession("[]")), "session.json is damaged: the top level is not an object.");
    // Bytes are counted from one, and text that stops too early is reported just past its end.
    // These seven bytes give byte 8, and the empty text below gives byte 1.
    EXPECT_EQ(failure(RecordingStore::decodeSession("{\"id\": ")),
              "session.json is damaged: it is not valid JSON at byte 8.");
    EXPECT_EQ(failure(RecordingStore::decodeSession("")), "session.json is damaged: it is not valid JSON at byte 1.");
}

TEST(JsonRules, SamplesReadAsTheyStreamKeepTheWholeDocumentsRules) {
    // The samples are read one by one while the file is parsed; what the
    // record says is what a whole document would have said.
    const std::string created = R"("created": "2025-03-01T14:05:09Z", )";
    const std::string good = R"({"time": 2, "position": [0.5, 0.25], "isClick": true})";
    // Valid JSON but a wrong type: the time is a string. The rows use it to see when, and whether,
    // such an error is told.
    const std::string bad = R"({"time": "2", "position": [0.5, 0.25]})";
    // Bad JSON outranks a bad sample even when it comes later. The byte in that row adds up as 145
    // for the lead, 35 for the date, 11 for the opening of the list and 38 for the sample, 229 in
    // all. The four characters after it end with the stray comma at 233.
    const struct {
        const char* what;
        QByteArray json;
        std::string outcome;  // "read" and the samples' times, or the sentence
    } rows[] = {
        {"a key given twice: the last array",
         sessionJson(created + R"("cursor": [)" + bad + R"(], "cursor": [)" + good + "]"), "read 2"},
        {"a key given twice: the last value", sessionJson(created + R"("cursor": [)" + good + R"(], "cursor": 5)"),
         R"(session.json is damaged: "cursor" is not an array.)"},
        {"a bad sample waits for its turn",
         QByteArray::fromStdString(R"({"cursor": [)" + bad + R"(], "id": 5})"),
         R"(session.json is damaged: "id" is not a UUID.)"},
        {"bad JSON after a bad sample", sessionJson(created + R"("cursor": [)" + bad + "], ,"),
         "session.json is damaged: it is not valid JSON at byte 233."},
        {"a number too large after the samples", sessionJson(created + R"("cursor": [)" + good + "], \"x\": 1e400"),
         "session.json is damaged: it holds a number too large to read."},
        {"the first bad sample is told", sessionJson(created + R"("cursor": [)" + good + ", " + bad + ", [] ]"),
         R"(session.json is damaged: "cursor"[1]."time" is not a number.)"},
        {"null flags, unknown keys and a key given twice",
         sessionJson(created + R"("cursor": [{"time": 3, "position": "x", "isClick": null, "extra": {"a": [[1]]},
             "position": [0.5, 0.25], "isKeyPress": false}])"),
         "read 3"},
        {"three numbers are no point",
         sessionJson(created + R"("cursor": [{"time": 3, "position": [0.5, 0.25, 1]}])"),
         R"(session.json is damaged: "cursor"[0]."position" is not a point [x, y].)"},
        {"a nested array is no point",
         sessionJson(created + R"("cursor": [{"time": 3, "position": [0.5, [0.25]]}])"),
         R"(session.json is damaged: "cursor"[0]."position" is not a point [x, y].)"},
        {"a number is no sample", sessionJson(created + R"("cursor": [)" + good + ", 7]"),
         R"(session.json is damaged: "cursor"[1] is not an object.)"},
        {"a key press that is not a Boolean",
         sessionJson(created + R"("cursor": [{"time": 3, "position": [0, 0], "isKeyPress": "yes"}])"),
         R"(session.json is damaged: "cursor"[0]."isKeyPress" is not true or false.)"},
        {"\"cursor\" deeper down is no sample list",
         sessionJson(created + R"("cursor": [)" + good + R"(], "future": {"cursor": [1, [2]]})"), "read 2"},
    };
    for (const auto& row : rows) {
        const auto session = RecordingStore::decodeSession(row.json);
        // Starts as "read" or the sentence. On success each sample's time is added, so a session
        // with one sample at 2 gives "read 2" and an extra or lost sample would show. The cast to
        // int loses nothing, as the rows use whole times.
        std::string outcome = failure(session);
        if (session)
            for (const CursorSample& sample : session->cursor) outcome += ' ' + std::to_string(int(sample.time));
        EXPECT_EQ(outcome, row.outcome) << row.what;
    }
}

TEST(JsonRules, ProjectListsReadAsTheyStreamKeepTheWholeDocumentsRules) {
    // The clips, zooms and marks are read element by element while the file
    // is parsed; each row reads as its plain twin would, or fails with the
    // sentence a whole document gave.
    const std::string id = R"("id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", )";
    // The plain zoom that several rows should come down to, whatever detours their own JSON takes.
    const std::string zoom = "{" + id + R"("start": 1, "end": 2})";
    // The rows keep three rules apart. For a repeated key the last value counts, so an error in an
    // earlier one is forgotten. Errors are told in the record's order and not the file's: segments
    // come before zooms, and the background before both zooms and their faults. Broken JSON or a
    // number too large for a double outranks them all, wherever it stands.
    const struct {
        const char* what;
        std::string json;
        std::string same;  // a plain document that reads the same, or the failure's sentence
    } rows[] = {
        {"a member given twice keeps its last value",
         R"({"zooms": [{)" + id + R"("start": "x", "end": 2, "level": 3, "start": 1, "level": null}]})",
         R"({"zooms": [)" + zoom + "]}"},
        {"a list given twice: the last one", R"({"zooms": [{)" + id + R"("start": "x"}], "zooms": [)" + zoom + "]}",
         R"({"zooms": [)" + zoom + "]}"},
        {"a list given twice: the last value null", R"({"zooms": [)" + zoom + R"(], "zooms": null})", "{}"},
        {"a list given twice: the last value no list",
         R"({"segments": [{)" + id + R"("start": 0, "end": 1}], "segments": {}})", R"("segments" is not an array)"},
        {"the last of two lists holds the bad element", R"({"zooms": [], "zooms": [{)" + id + R"("start": 1}]})",
         R"("zooms"[0]."end" is missing)"},
        {"the first bad element is told", R"({"zooms": [)" + zoom + ", {" + id + R"("start": "1", "end": 2}, 7]})",
         R"("zooms"[1]."start" is not a number)"},
        {"an element that is a list", R"({"marks": [[{"start": 0}], 5]})", R"("marks"[0] is not an object)"},
        {"an element that is a string", R"({"segments": [{)" + id + R"("start": 0, "end": 1}, "x"]})",
         R"("segments"[1] is not an object)"},
        {"an empty element", R"({"zooms": [{}]})", R"("zooms"[0]."start" is missing)"},
        {"an id that is a number", R"({"segments": [{"id": 5, "start": 0, "end": 1}]})",
         R"("segments"[0]."id" is not a UUID)"},
        {"the lists are read in the record's order",
         R"({"zooms": [{"start": 1}], "marks": [{}], "segments": [{"end": 1}]})",
         R"("segments"[0]."start" is missing)"},
        {"a bad element waits for the members read before its list",
         R"({"zooms": [{"start": 1}], "background": {"padding": "x"}})", R"("background"."padding" is not a number)"},
        {"bad JSON after a bad element", R"({"zooms": [{"start": "x"}], ,})", "it is not valid JSON at byte 29"},
        {"a number too large after the lists", R"({"zooms": [)" + zoom + R"(], "x": 1e400})",
         "it holds a number too large to read"},
        {"a number too large in an element", R"({"zooms": [{)" + id + R"("start": 1e400, "end": 2}]})",
         "it holds a number too large to read"},
        {"NaN is no JSON", R"({"zooms": [{)" + id + R"("start": NaN, "end": 2}]})", "it is not valid JSON at byte 68"},
        {"numbers of every form",
         R"({"zooms": [{)" + id + R"("start": -0, "end": 18446744073709551615, "level": -9223372036854775808,
             "focusPoint": [1E2, 18446744073709551616]}]})",
         R"({"zooms": [{)" + id + R"("start": 0, "end": 1.8446744073709552e19, "level": -9.223372036854776e18,
             "focusPoint": [100, 1.8446744073709552e19]}]})"},
        {"members holding lists and objects are passed over",
         R"({"zooms": [{)" + id + R"("start": 1, "extra": {"a": [[1], {"b": null}]}, "end": 2, "more": [[], {}]}]})",
         R"({"zooms": [)" + zoom + "]}"},
        {"a shape's members given twice",
         R"({"marks": [{)" + id + R"("start": 0, "end": 1, "shape": {"kind": "pen", "points": [[1, 2]], "kind": "text",
             "points": [[3, 4], [5, 6]]}}]})",
         R"({"marks": [{)" + id + R"("start": 0, "end": 1, "shape": {"kind": "text", "points": [[3, 4], [5, 6]]}}]})"},
        {"a bad point deep in a shape",
         R"({"marks": [{)" + id + R"("start": 0, "end": 1, "shape": {"kind": "pen", "points": [[1, 2], [3, [4]]]}}]})",
         R"("marks"[0]."shape"."points"[1] is not a point [x, y])"},
        {"lists deeper down are not the record's",
         R"({"camera": {"zooms": [1, [2]]}, "audio": {"segments": 5}, "zooms": [)" + zoom + "]}",
         R"({"zooms": [)" + zoom + "]}"},
        {"escaped text reads as plain text",
         R"({"zooms": [{"id": "6F9619FF\u002D8B86-D011-B42D-00C04FC964FF", "start": 1, "end": 2}], "marks": [{)" + id +
             R"("start": 0, "end": 1, "shape": {"kind": "text", "text": "a\/b \u00e9"}}]})",
         R"({"zooms": [)" + zoom + R"(], "marks": [{)" + id +
             "\"start\": 0, \"end\": 1, \"shape\": {\"kind\": \"text\", \"text\": \"a/b \xc3\xa9\"}}]}"},
        {"a list at the top level is no record", R"([{"zooms": []}])", "the top level is not an object"},
    };
    // Gives the project's encoded text, or the sentence if it cannot be read. Comparing encoded
    // text is stricter than comparing values in one respect: an integer -0 has to be written as 0,
    // while -0.0 would keep its sign and differ.
    const auto outcome = [](const std::string& json) {
        const auto text = [](const std::expected<EditorProject, RecordingError>& project) {
            return project ? encoded(*project) : project.error().description().toStdString();
        };
        // The text pulled as it is parsed reads as the text in memory.
        std::stringbuf pulled(json);
        const std::string read = text(RecordingStore::decodeProject(QByteArray::fromStdString(json)));
        EXPECT_EQ(text(RecordingStore::decodeProject(pulled)), read) << json;
        return read;
    };
    for (const auto& row : rows) {
        // A row's last text is a document if it starts with a brace. It then takes the same way
        // through outcome() as the row itself. Otherwise it is the core of a sentence, and the
        // file's name and the full stop are added here.
        const std::string expected =
            row.same.starts_with('{') ? outcome(row.same) : "project.json is damaged: " + row.same + ".";
        EXPECT_EQ(outcome(row.json), expected) << row.what;
    }

    // A long list, whole and with its last element broken.
    std::string many = R"({"zooms": [)";
    // A comma goes before each zoom but the first. The starts run from 0 to 4999 and the end of
    // 1e9 lies beyond them all. The list is left open so that it can be finished in two ways
    // below.
    for (int i = 0; i < 5000; ++i)
        many += (i ? ", {" : "{") + id + R"("start": )" + std::to_string(i) + R"(, "end": 1e9})";
    const auto whole = RecordingStore::decodeProject(QByteArray::fromStdString(many + "]}"));
    ASSERT_TRUE(whole);
    // The count is asserted first because back() needs a list that is not empty. The last start,
    // 4999, then shows that the elements kept their order to the end.
    ASSERT_EQ(whole->zooms.size(), 5000);
    EXPECT_EQ(whole->zooms.back().start, 4999);
    // The zooms before it hold the indices 0 to 4999, so the broken one must be named as 5000.
    // Going through outcome() tries the long text with the stream reader as well.
    EXPECT_EQ(outcome(many + R"(, {"start": 1}]})"), R"(project.json is damaged: "zooms"[5000]."end" is missing.)");
}

TEST(JsonRules, ReadersTakeAnyLayoutIgnoreUnknownKeysAndNeverReadThePackage) {
    // The keys are out of order, there are no spaces between them, and "pressure" and "future" are
    // unknown at two different depths. None of this may keep the session from reading.
    const auto session = RecordingStore::decodeSession(R"({"screenSize":[3,4],"packageURL":"file:\/\/\/elsewhere",
        "cursor":[{"position":[0.5,0.5],"time":0,"pressure":3}],"created":"2025-03-01T14:05:09Z","duration":2,
        "folderName":"Old name","screenFileName":"screen.mov","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",
        "future":{"nested":[1,2,3]}})");
    ASSERT_TRUE(session) << session.error().description().toStdString();
    // The JSON does hold a "packageURL", yet the record comes back without one: the location is
    // not taken from the file's contents.
    EXPECT_FALSE(session->packageURL);
    EXPECT_FALSE(session->micFileName);
    ASSERT_EQ(session->cursor.size(), 1);
    // The sample leaves out both flags, and absent flags read as false.
    EXPECT_FALSE(session->cursor[0].isClick);
    EXPECT_FALSE(session->cursor[0].isKeyPress);
    const std::string text = encoded(*session);
    // Unknown keys are dropped when reading, so they do not come back when the session is written
    // again.
    EXPECT_EQ(text.find("pressure"), std::string::npos);
    EXPECT_EQ(text.find("future"), std::string::npos);
    // A file name that is not set leaves its key out altogether instead of writing it as null.
    EXPECT_EQ(text.find("micFileName"), std::string::npos);
}

}  // namespace
}  // namespace pelmar::test
