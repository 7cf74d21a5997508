/*
 * Checks that text is drawn from the bundled font files, and what happens when they are late,
 * refused or absent. A font's family name says only what was asked for, so the tests compare the
 * raw name table of the font Qt settled on with that of the file itself. Registered fonts belong
 * to the whole process, so the fixture removes them before and after a test, and each test then
 * registers them in the way it is about. The last test turns to TabularLabel and looks at the
 * pixels it draws.
 */
#include "design/TabularLabel.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QRawFont>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// A file that cannot be opened gives an empty array, and a font built from that has an empty name
// table.
QByteArray resource(const QString& face) {
    QFile file(":/pelmar/fonts/" + face + ".woff2");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The name table tells the five cuts apart; it is what the font actually drawn came from.
QByteArray nameTable(const QFont& font) { return QRawFont::fromFont(font).fontTable("name"); }

class TypefaceTest : public ::testing::Test {
protected:
    // Each test starts with nothing registered.
    void SetUp() override { QFontDatabase::removeAllApplicationFonts(); }
    void TearDown() override { QFontDatabase::removeAllApplicationFonts(); }
};

// A weight to ask for, the bundled file that should serve it and the style name Qt should report.
struct WeightCase {
    QFont::Weight weight;
    const char* face;
    const char* style;
};

// Seven weights share five files: Black is served by ExtraBold, the heaviest there is, and Light
// by Regular, the lightest.
const WeightCase weightCases[] = {
    {QFont::Normal, "Figtree-Regular", "Regular"},   {QFont::Medium, "Figtree-Medium", "Medium"},
    {QFont::DemiBold, "Figtree-SemiBold", "SemiBold"}, {QFont::Bold, "Figtree-Bold", "Bold"},
    {QFont::ExtraBold, "Figtree-ExtraBold", "ExtraBold"}, {QFont::Black, "Figtree-ExtraBold", "ExtraBold"},
    {QFont::Light, "Figtree-Regular", "Regular"},
};

TEST_F(TypefaceTest, EachWeightDrawsFromItsOwnFace) {
    Typeface::registerFonts();
    for (const WeightCase& c : weightCases) {
        const QFont font = Typeface::sans(13, c.weight);
        // Built straight from the file's bytes, past Qt's font matching, so the expected side
        // cannot be wrong in the same way as the font under test.
        const QByteArray expected = QRawFont(resource(c.face), 13).fontTable("name");
        // Two empty tables would compare equal, so a missing file has to stop the test here.
        ASSERT_FALSE(expected.isEmpty()) << c.face << " is bundled";
        EXPECT_EQ(nameTable(font), expected) << c.face;
        EXPECT_EQ(QFontInfo(font).styleName(), c.style) << c.face;
        EXPECT_DOUBLE_EQ(font.pointSizeF(), Typeface::pointSize(13));
    }
    // The five cuts really differ from one another.
    EXPECT_NE(nameTable(Typeface::sans(13, QFont::Normal)), nameTable(Typeface::sans(13, QFont::Bold)));
}

TEST_F(TypefaceTest, FacesReadOnAWorkerServeTheFirstUse) {
    // Nothing waits for the worker here: the first call of sans() must already come back with the
    // bundled face.
    Typeface::registerFontsSoon();
    for (const WeightCase& c : weightCases) {
        const QFont font = Typeface::sans(13, c.weight);
        EXPECT_EQ(nameTable(font), QRawFont(resource(c.face), 13).fontTable("name")) << c.face;
    }
}

// A tray start promises the faces and has a worker read them once it is up;
// text drawn before then reads them itself.
TEST_F(TypefaceTest, PromisedFacesServeAUseBeforeTheWorker) {
    // Both orders: text drawn between the promise and the worker, and the worker first.
    for (const bool usedFirst : {true, false}) {
        // The second round would otherwise find the faces of the first still registered.
        QFontDatabase::removeAllApplicationFonts();
        Typeface::registerFontsLater();
        if (usedFirst)
            EXPECT_EQ(nameTable(Typeface::sans(13, QFont::Bold)), QRawFont(resource("Figtree-Bold"), 13).fontTable("name"));
        // When a use has come first the faces are already read, and asking the worker for them
        // must not upset that.
        Typeface::registerFontsSoon();
        for (const WeightCase& c : weightCases)
            EXPECT_EQ(nameTable(Typeface::sans(13, c.weight)), QRawFont(resource(c.face), 13).fontTable("name"))
                << c.face << (usedFirst ? ", used first" : "");
    }
}

TEST_F(TypefaceTest, UnregisteredFacesFallBackToTheSystemFontOfTheAskedWeight) {
    for (QFont::Weight weight : {QFont::Light, QFont::Medium, QFont::Black}) {
        const QFont font = Typeface::sans(12, weight);
        // The weight asked for stays on the font even when no bundled face is there to serve it.
        EXPECT_EQ(font.weight(), weight);
        EXPECT_FALSE(QFontInfo(font).family().startsWith("Figtree"));
        EXPECT_DOUBLE_EQ(font.pointSizeF(), Typeface::pointSize(12));
    }
}

TEST_F(TypefaceTest, ARefusedFaceIsLoggedAndFallsBack) {
    test::TempHome home;
    // The right file name with the wrong content, so the file is found but Qt refuses it as a
    // font.
    test::writeFile(home / "Figtree-Medium.woff2", "not a font at all");
    testing::internal::CaptureStderr();
    // The result is the number of faces registered, and a refused file does not count.
    EXPECT_EQ(Typeface::registerFrom(QString::fromStdString(home.path().string())), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("pelmar: Figtree did not register: "), std::string::npos) << log;
    EXPECT_NE(log.find("Figtree-Medium.woff2"), std::string::npos) << log;
    const QFont font = Typeface::sans(13, QFont::Medium);
    EXPECT_EQ(font.weight(), QFont::Medium);
    EXPECT_FALSE(QFontInfo(font).family().startsWith("Figtree"));
}

TEST_F(TypefaceTest, AMissingFolderIsSilent) {
    test::TempHome home;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Typeface::registerFrom(QString::fromStdString((home / "none").string())), 0);
    // A folder that is not there counts as nothing to register, unlike a file that is refused, so
    // it leaves no line in the log.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TypefaceTest, SerifItalicIsItalic) {
    const QFont font = Typeface::serifItalic(28);
    // QFontInfo describes the font that was found, so this fails if the match has no italic, even
    // though one was asked for.
    EXPECT_TRUE(QFontInfo(font).italic());
    EXPECT_DOUBLE_EQ(font.pointSizeF(), Typeface::pointSize(28));
}

TEST_F(TypefaceTest, Specimen) {
    Typeface::registerFonts();
    QImage sheet(520, 300, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Palette::ground());
    QPainter painter(&sheet);
    painter.setPen(Palette::ink());
    int y = 36;
    // Seven rows of 34 from 36 bring y to 274, and the italic line at 282 still fits in the height
    // of 300.
    for (const WeightCase& c : weightCases) {
        painter.setFont(Typeface::sans(20, c.weight));
        painter.drawText(16, y, QStringLiteral("%1 — Capture 1440 × 900").arg(c.face));
        y += 34;
    }
    painter.setFont(Typeface::serifItalic(28));
    painter.setPen(Palette::green());
    painter.drawText(16, y + 8, QStringLiteral("in one click"));
    painter.end();
    sheet.save(QString::fromStdString((test::outputDir() / "design-typeface.png").string()));
}

}  // namespace

namespace {

// The columns where `label` drew anything unlike its ground.
std::vector<int> inkedColumns(const QImage& picture, QRgb ground) {
    std::vector<int> columns;
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y)
            if (picture.pixel(x, y) != ground) {
                columns.push_back(x);
                // One differing pixel is enough, so a column is listed once, and the list runs
                // from left to right.
                break;
            }
    return columns;
}

// Only the widget's drawing lands on the white ground, as its window background is left out. The
// format has no alpha, so a pixel can be compared directly with an opaque colour.
QImage rendered(QWidget& widget) {
    QImage picture(widget.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    widget.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

}  // namespace

TEST_F(TypefaceTest, ATabularLabelKeepsItsWidthAndItsSeparatorInPlace) {
    Typeface::registerFonts();
    TabularLabel label;
    label.setFont(Typeface::sans(15, QFont::Bold));
    label.setText(QStringLiteral("1:11"));
    const QSize narrow = label.sizeHint();
    label.setText(QStringLiteral("8:08"));
    EXPECT_EQ(label.sizeHint(), narrow) << "every digit takes the widest digit's cell";
    // Makes the check above worth something: if the face's digits were equally wide, the two sizes
    // would agree without any help from the label.
    EXPECT_GT(QFontMetricsF(label.font()).horizontalAdvance(QStringLiteral("8:08")),
              QFontMetricsF(label.font()).horizontalAdvance(QStringLiteral("1:11")))
        << "the face's own digits differ in width";

    // Right-aligned in a wider box, the colon is drawn in the same columns
    // whatever the digits.
    label.resize(narrow.width() + 40, narrow.height());
    label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto colon = [&](const QString& text) {
        // The digits are white on white and leave no trace, so the inked columns are those of the
        // colon alone. "8:08" is split into "8", ":" and "08".
        label.setRuns({{text.left(1), Qt::white}, {text.mid(1, 1), Qt::black}, {text.mid(2), Qt::white}});
        const QImage picture = rendered(label);
        return inkedColumns(picture, qRgb(255, 255, 255));
    };
    const std::vector<int> ones = colon(QStringLiteral("1:11"));
    EXPECT_EQ(ones, colon(QStringLiteral("8:08")));
    ASSERT_FALSE(ones.empty()) << "the colon is drawn";
    // The box is 40 wider than the text, and aligned right that slack lies on the left, so the
    // colon starts beyond it, give or take 2 pixels.
    EXPECT_GT(ones.front(), 40 - 2) << "aligned right";
    EXPECT_EQ(label.text(), QStringLiteral("8:08")) << "text() is the plain text";

    label.setText(QStringLiteral("2:22"));
    EXPECT_FALSE(inkedColumns(rendered(label), qRgb(255, 255, 255)).empty()) << "a later setText replaces the runs";
}
