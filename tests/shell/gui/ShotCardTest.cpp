/*
 * Drives the capture card through its methods, tile clicks and key presses, then checks what each
 * action leaves behind: the list of open cards, clipboard, toast, files on disk, compression
 * requests and editor calls. The ShotCardTest fixture swaps the screen, settings, compression
 * engine, editor and prompts for fakes that write into its own members, and the tests read their
 * results from there. A typical test saves a picture, puts the save panel's answer in saveAnswer_,
 * shows a card and acts on it. Much of the work ends after the call returns, so a test first waits
 * for a visible sign, such as a toast, an alert or the card leaving ShotCard::open(). Table rows
 * cover the plain actions, and single tests cover saving, text recognition, previews and several
 * cards at once.
 */
#include "design/ActionTile.h"
#include "design/DragHandle.h"
#include "design/KeycapView.h"
#include "design/Toast.h"
#include "design/TrafficCloseButton.h"
#include "design/core/Typeface.h"
#include "platform/core/Defaults.h"
#include "platform/Screens.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/EditorBridge.h"
#include "shell/ShotCard.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Only notes the paths and leaves the files untouched, so later byte comparisons still hold. The
// two lists let a test tell compression of the file itself from compression for a copy.
struct RecordingEngine final : CompressionEngine {
    void compressInPlace(const fs::path& file) override { inPlace.push_back(file); }
    void compressForCopy(const fs::path& file) override { forCopy.push_back(file); }
    std::vector<fs::path> inPlace, forCopy;
};

// The list of files grows with each call, while size and picture keep the last call only.
struct RecordingEditor final : EditorBridge {
    void open(const QImage& image, const fs::path& file) override {
        opened.push_back(file);
        size = image.size();
        picture = image;
    }
    std::vector<fs::path> opened;
    QSize size;
    QImage picture;
};

// A screenshot-like picture: a light window with a title bar and some blocks.
QImage samplePicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(236, 239, 244));
    QPainter p(&image);
    // All measures are hundredths of the width, so the drawing scales with the picture. At 1440
    // wide u is 14.4, and the title bar is 7 * 14.4 = 100.8 pixels high.
    const qreal u = size.width() / 100.0;
    p.fillRect(QRectF(0, 0, size.width(), 7 * u), QColor(46, 52, 64));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor(i == 0 ? 0xFF5F57 : i == 1 ? 0xFEBC2E : 0x28C840));
        p.drawEllipse(QPointF((3 + 3.5 * i) * u, 3.5 * u), 1.2 * u, 1.2 * u);
    }
    // Starts below the title bar but has the full image height, so it runs past the bottom edge,
    // where the painter clips it.
    p.fillRect(QRectF(0, 7 * u, 22 * u, size.height()), QColor(216, 222, 233));
    p.fillRect(QRectF(28 * u, 14 * u, 64 * u, 10 * u), QColor(125, 179, 148));
    // Widths repeat as 40, 47 and 54 units, with tops from 30 to 60 units. At 1440 x 900 the last
    // bar ends at 62.5 * 14.4 = 900, exactly the bottom edge.
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRectF(28 * u, (30 + 6 * i) * u, (40 + 7 * (i % 3)) * u, 2.5 * u), QColor(180, 188, 204));
    return image;
}

// The fakes are members, and what gets installed are plain pointers to them. TearDown must
// therefore uninstall them before the members are destroyed.
class ShotCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any card is built, since the badge takes its size from the measured text of
        // its label.
        Typeface::registerFonts();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        // The work area begins 30 below the top of the screen, so its centre is at y = 555 and not
        // 540. That lets the layout test tell centring in the work area from centring on the whole
        // screen.
        main.availableGeometry = QRect(0, 30, 1920, 1050);
        screens_.screens = {main};
        Screens::install(&screens_);
        // The settings file lies in the test's own home folder, so values set by one test do not
        // reach the next.
        defaults_ = std::make_unique<Defaults>(home_ / "config/pelmar/defaults.json");
        Defaults::install(defaults_.get());
        CompressionEngine::install(&engine_);
        EditorBridge::install(&editor_);
        // The order is save panel, alert, beep. The save prompt answers inside the call, without
        // an event loop in between, so askedName_ and askedFolder_ can be read as soon as saveAs()
        // returns.
        ShotCard::setPrompts({
            [this](const QString& name, const fs::path& folder,
                   std::function<void(std::optional<fs::path>)> answer) {
                askedName_ = name;
                askedFolder_ = folder;
                answer(saveAnswer_);
            },
            [this](QWidget* card, const QString& text) { alerts_.push_back({card, text}); },
            [this] { ++beeps_; },
        });
        // A known text to start from: tests that expect no copy check that it is still there.
        QApplication::clipboard()->setText("before");
    }

    void TearDown() override {
        // Relies on a card's destructor taking it out of open(); otherwise the loop would delete
        // the same card again.
        while (!ShotCard::open().isEmpty())
            delete ShotCard::open().back();
        if (Toast* toast = Toast::current())
            delete toast;
        // Cards and toasts that were given to deleteLater() are destroyed here, while the fakes
        // are still installed. The null receiver means pending deletions of all objects are
        // carried out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The prompts capture this fixture, so they must be dropped before it goes away. The same
        // holds for the installed pointers below.
        ShotCard::setPrompts({});
        EditorBridge::install(nullptr);
        CompressionEngine::install(nullptr);
        Defaults::install(nullptr);
        Screens::install(nullptr);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed save
    // is reported and gives an empty path.
    fs::path savedPicture(QSize size = QSize(1440, 900)) {
        auto saved = Capture::save(samplePicture(size));
        EXPECT_TRUE(saved.has_value());
        return saved.value_or(fs::path());
    }

    // Takes the last entry of open() as the new card, which relies on cards being listed in the
    // order they were shown. The caller does not own the pointer: a closed card is destroyed once
    // its fade is over.
    ShotCard* showCard(const QImage& image, const fs::path& file) {
        ShotCard::show(image, file);
        EXPECT_FALSE(ShotCard::open().isEmpty());
        return ShotCard::open().back();
    }

    // Gives an empty string when there is no toast, so tests compare with "" to say that none was
    // shown.
    QString toastMessage() const { return Toast::current() ? Toast::current()->message() : QString(); }
    QString toastDetail() const { return Toast::current() ? Toast::current()->detail() : QString(); }

    test::TempHome home_;
    FakeScreens screens_;
    std::unique_ptr<Defaults> defaults_;
    RecordingEngine engine_;
    RecordingEditor editor_;
    // No value means the user cancels the panel, which is also the state each test starts in. Set
    // it before calling saveAs(), because the prompt reads it during that call.
    std::optional<fs::path> saveAnswer_;
    QString askedName_;
    fs::path askedFolder_;
    // The widget is the one the alert belongs to, or null when the card is already gone. It is
    // only compared, never dereferenced.
    std::vector<std::pair<QWidget*, QString>> alerts_;
    int beeps_ = 0;
};

TEST_F(ShotCardTest, LaysOutPlateHandlePictureBadgeTilesAndCloseLight) {
    const fs::path file = savedPicture();
    ShotCard* card = showCard(samplePicture({1440, 900}), file);

    // Size, minimum and maximum are all equal, which means the card cannot be resized.
    EXPECT_EQ(card->size(), QSize(340, 340));
    EXPECT_EQ(card->minimumSize(), QSize(340, 340));
    EXPECT_EQ(card->maximumSize(), QSize(340, 340));
    EXPECT_EQ(card->plate()->geometry(), QRect(0, 0, 340, 340));
    // The handle is centred, 140 + 60 / 2 = 170 being half of 340, and it ends at y = 44, where
    // the picture box begins.
    EXPECT_EQ(card->dragHandle()->geometry(), QRect(140, 10, 60, 34));
    EXPECT_EQ(card->pictureBox()->geometry(), QRect(10, 44, 320, 200));
    EXPECT_EQ(card->closeButton()->geometry(), QRect(14, 20, 14, 14));
    // Later views lie above earlier ones.
    const auto children = card->glass()->children();
    EXPECT_LT(children.indexOf(card->plate()), children.indexOf(card->dragHandle()));
    EXPECT_LT(children.indexOf(card->pictureBox()), children.indexOf(card->closeButton()));

    // The badge hugs "1440 × 900", 10 pt inside the box's top-left corner.
    auto* label = card->badge()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8("1440 \u00D7 900"));
    EXPECT_EQ(card->badge()->parentWidget(), card->pictureBox());
    EXPECT_EQ(card->badge()->pos(), QPoint(10, 10));
    // The badge adds 16 to the width and 6 to the height of its text. Measuring the label keeps
    // the check independent of the font's exact metrics.
    EXPECT_EQ(card->badge()->width(), label->sizeHint().width() + 16);
    EXPECT_EQ(card->badge()->height(), label->sizeHint().height() + 6);

    const char* labels[] = {"Copy", "Edit", "Save", "Text"};
    const char* keys[] = {"C", "E", "S", "A"};
    // Stops the test on a wrong count, because the loop below indexes four tiles.
    ASSERT_EQ(card->tiles().size(), 4);
    // Tiles are 77 wide with gaps of 4, hence the step of 81. The last one starts at 10 + 3 * 81 =
    // 253 and ends at 330, which leaves the same margin of 10 as on the left.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(card->tiles()[i]->geometry(), QRect(10 + i * 81, 254, 77, 76)) << i;
        EXPECT_EQ(card->tiles()[i]->accessibleName(), labels[i]);
        EXPECT_EQ(card->tiles()[i]->keycap()->text(), keys[i]);
    }

    // Centred in the work area; the card takes the keyboard, unlike other panels.
    ASSERT_TRUE(test::waitUntil([&] { return card->geometry() == QRect(790, 385, 340, 340); }));
    EXPECT_FALSE(card->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(card->level(), 3);
}

TEST_F(ShotCardTest, PictureIsFittedWholeIntoTheBox) {
    const QRectF box(0, 0, 320, 200);
    // 1440 x 900 has the same 16:10 shape as the box and fills it without a margin.
    EXPECT_EQ(ShotCard::fittedRect({1440, 900}, box), box);
    // The smaller of the two ratios wins: 200 / 4000 = 0.05 against 320 / 100 = 3.2. The width
    // becomes 5, centred at (320 - 5) / 2 = 157.5.
    EXPECT_EQ(ShotCard::fittedRect({100, 4000}, box), QRectF(157.5, 0, 5, 200));
    EXPECT_EQ(ShotCard::fittedRect({160, 50}, box), QRectF(0, 50, 320, 100));  // scaled up
    EXPECT_EQ(ShotCard::fittedRect({0, 0}, box), QRectF(60, 0, 200, 200));     // taken as 1 x 1

    // A tall narrow capture shows whole, with the box's ground on both sides.
    QImage tall(60, 2400, QImage::Format_RGB32);
    tall.fill(QColor(200, 40, 40));
    auto view = ShotCard::snapshotView(tall, home_ / "tall.png");
    QWidget* box_ = view->findChild<QWidget*>("pictureBox");
    ASSERT_NE(box_, nullptr);
    const QImage drawn = box_->grab().toImage();
    // Scaled by 200 / 2400, the 60 pixel width shrinks to 5, from x = 157.5 to 162.5. Column 160
    // is therefore red near the top and near the bottom, while columns 60 and 260 show the ground.
    EXPECT_EQ(drawn.pixelColor(160, 20), QColor(200, 40, 40));
    EXPECT_EQ(drawn.pixelColor(160, 180), QColor(200, 40, 40));
    EXPECT_EQ(drawn.pixelColor(60, 100), QColor(0x1A, 0x1A, 0x1A));
    EXPECT_EQ(drawn.pixelColor(260, 100), QColor(0x1A, 0x1A, 0x1A));
}

// One row per action: what the card does, and what it must leave behind.
struct ActionCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::optional<bool> compressOnCopy;  // absent: the default
    bool autoCompress;
    std::function<void(ShotCard*)> act;
    bool closes;
    // An empty string means that no toast may appear.
    const char* toast;
    int compressedInPlace;
    int compressedForCopy;
    int editorOpens;
};

void keyClick(ShotCard* card, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(card, key, mods);
}

// With compressOnCopy off, a copy shows a toast and the file is compressed in place if
// autoCompress is on. With it left at its default, the engine gets the file for the copy instead
// and the card shows no toast. Edit never compresses, even with autoCompress on. L works alone or
// with Shift, but Control, Alt and Super leave the card open. KeyS runs with the panel cancelled:
// the card still closes and compresses, without a toast.
const ActionCase kActions[] = {
    {"CopyWithToast", false, true, [](ShotCard* c) { c->copyImage(); }, true, "Copied to clipboard", 1, 0, 0},
    {"CopyToCompressOnCopy", std::nullopt, true, [](ShotCard* c) { c->copyImage(); }, true, "", 0, 1, 0},
    {"CopyTile", false, false, [](ShotCard* c) { c->tiles()[0]->click(); }, true, "Copied to clipboard", 0, 0, 0},
    {"Edit", false, true, [](ShotCard* c) { c->edit(); }, true, "", 0, 0, 1},
    {"CloseLight", false, true, [](ShotCard* c) { c->closeButton()->click(); }, true, "", 1, 0, 0},
    {"CloseWithoutAutoCompress", false, false, [](ShotCard* c) { c->closeButton()->click(); }, true, "", 0, 0, 0},
    {"Escape", false, true, [](ShotCard* c) { keyClick(c, Qt::Key_Escape); }, true, "", 1, 0, 0},
    {"KeyL", false, false, [](ShotCard* c) { keyClick(c, Qt::Key_L); }, true, "Kept in library", 0, 0, 0},
    {"ShiftL", false, false, [](ShotCard* c) { keyClick(c, Qt::Key_L, Qt::ShiftModifier); }, true, "Kept in library", 0, 0, 0},
    {"ControlL", false, true, [](ShotCard* c) { keyClick(c, Qt::Key_L, Qt::ControlModifier); }, false, "", 0, 0, 0},
    {"AltL", false, true, [](ShotCard* c) { keyClick(c, Qt::Key_L, Qt::AltModifier); }, false, "", 0, 0, 0},
    {"SuperL", false, true, [](ShotCard* c) { keyClick(c, Qt::Key_L, Qt::MetaModifier); }, false, "", 0, 0, 0},
    {"KeyC", false, false, [](ShotCard* c) { keyClick(c, Qt::Key_C); }, true, "Copied to clipboard", 0, 0, 0},
    {"KeyE", false, true, [](ShotCard* c) { keyClick(c, Qt::Key_E); }, true, "", 0, 0, 1},
    {"KeyS", false, true, [](ShotCard* c) { keyClick(c, Qt::Key_S); }, true, "", 1, 0, 0},
};

class ShotCardActions : public ShotCardTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ShotCardActions, ClosesCompressesAndAnnouncesAsTheActionSays) {
    const ActionCase& c = GetParam();
    // An absent value writes nothing, so the row runs with the setting's built-in default.
    if (c.compressOnCopy)
        ASSERT_TRUE(defaults_->set("compressOnCopy", *c.compressOnCopy));
    ASSERT_TRUE(defaults_->set("autoCompressScreenshots", c.autoCompress));
    const fs::path file = savedPicture({800, 500});
    const QImage picture = samplePicture({800, 500});
    ShotCard* card = showCard(picture, file);
    card->activateWindow();
    // Activation is granted by the window system some time after the request, so the test waits
    // for it before sending keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(card));

    // Becomes null when the card is destroyed, whereas the raw pointer would dangle. Looking up
    // null in open() simply finds nothing.
    QPointer<ShotCard> alive(card);
    c.act(card);
    if (c.closes)  // key equivalents click their tile animated
        EXPECT_TRUE(test::waitUntil([&] { return !ShotCard::open().contains(alive.data()); }));

    // Closing has two stages: the card leaves open() first and is destroyed only after its fade,
    // which the last check waits for. Rows that do not close must still be listed here.
    EXPECT_EQ(ShotCard::open().contains(alive.data()), !c.closes);
    EXPECT_EQ(toastMessage(), c.toast);
    EXPECT_EQ(engine_.inPlace.size(), std::size_t(c.compressedInPlace));
    for (const auto& f : engine_.inPlace)
        EXPECT_EQ(f, file);
    EXPECT_EQ(engine_.forCopy.size(), std::size_t(c.compressedForCopy));
    for (const auto& f : engine_.forCopy)
        EXPECT_EQ(f, file);
    EXPECT_EQ(editor_.opened.size(), std::size_t(c.editorOpens));
    // The EXPECT above does not stop the test, so this guards front() against an empty list.
    if (c.editorOpens && !editor_.opened.empty()) {
        EXPECT_EQ(editor_.opened.front(), file);
        EXPECT_EQ(editor_.size, picture.size());
    }
    // Holds for every row: no action may remove the captured file.
    EXPECT_TRUE(fs::exists(file));
    if (c.closes)  // gone once its fade is over
        EXPECT_TRUE(test::waitUntil([&] { return alive.isNull(); }));
}

// Names each test after its row, so a failure reads as KeyL and not as index 7.
INSTANTIATE_TEST_SUITE_P(Card, ShotCardActions, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShotCardTest, CopyPutsThePictureAndTheFileOnTheClipboard) {
    // With the setting on, the card would pass the file to the engine and show no toast, as the
    // CopyToCompressOnCopy row expects.
    ASSERT_TRUE(defaults_->set("compressOnCopy", false));
    // A file from outside the library is kept there first; the clipboard names the kept copy.
    const fs::path outside = home_ / "outside shot.png";
    ASSERT_TRUE(samplePicture({300, 200}).save(QString::fromStdString(outside.string())));
    ShotCard* card = showCard(samplePicture({300, 200}), outside);
    card->copyImage();
    ASSERT_TRUE(test::waitUntil([&] { return !ShotCard::open().contains(card); }));
    EXPECT_EQ(toastMessage(), "Copied to clipboard");

    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    QImage pasted;
    // Decodes the raw clipboard bytes as PNG, so this checks the data another program would
    // receive.
    ASSERT_TRUE(pasted.loadFromData(data->data("image/png"), "PNG"));
    EXPECT_EQ(pasted.size(), QSize(300, 200));
    const fs::path kept = Capture::libraryFolder() / "outside shot.png";
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls().front(), QUrl::fromLocalFile(QString::fromStdString(kept.string())));
    EXPECT_TRUE(fs::exists(kept));
    // Files and picture only: no text with the path for a terminal to paste.
    EXPECT_FALSE(data->formats().contains("text/plain"));
    EXPECT_TRUE(data->hasUrls());
    // The file manager format: the word "copy", a line break, then the encoded URL. The space in
    // the file name must arrive as %20.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"),
              "copy\n" + QUrl::fromLocalFile(QString::fromStdString(kept.string())).toEncoded());
}

TEST_F(ShotCardTest, CopyOfAPictureThatCannotBeReadDoesNothing) {
    ShotCard* card = showCard(QImage(), home_ / "none.png");
    card->copyImage();
    // The card stays open here, so the end of the busy state is the only sign that the attempt is
    // over. Checking earlier could pass before the copy had run.
    ASSERT_TRUE(test::waitUntil([&] { return !card->isBusy(); }));
    EXPECT_TRUE(ShotCard::open().contains(card));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(toastMessage(), "");
}

TEST_F(ShotCardTest, KeepingAFileThatCannotBeReadBeepsAndStays) {
    // The picture in memory is valid and only the file is missing, so this shows that keeping
    // works from the file.
    ShotCard* card = showCard(samplePicture({100, 100}), home_ / "vanished.png");
    card->saveToLibrary();
    EXPECT_EQ(beeps_, 1);
    EXPECT_TRUE(ShotCard::open().contains(card));
    EXPECT_EQ(toastMessage(), "");
}

TEST_F(ShotCardTest, KeepingAFileFromOutsideCopiesItIntoTheLibrary) {
    const fs::path outside = home_ / "elsewhere.png";
    // Bytes that are no picture show that the file is copied as it is and not encoded again from
    // the card's image.
    test::writeFile(outside, "not really a png");
    ShotCard* card = showCard(samplePicture({100, 100}), outside);
    QTest::keyClick(card, Qt::Key_L);
    EXPECT_EQ(test::readFile(Capture::libraryFolder() / "elsewhere.png"), "not really a png");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(toastMessage(), "Kept in library");
}

// ---- save -------------------------------------------------------------------

TEST_F(ShotCardTest, SaveOffersTheNameInPicturesAndWritesTheFile) {
    const fs::path file = savedPicture({640, 400});
    const fs::path target = home_ / "Desktop" / "copy.png";
    fs::create_directories(target.parent_path());
    saveAnswer_ = target;
    ShotCard* card = showCard(samplePicture({640, 400}), file);
    card->saveAs();

    EXPECT_FALSE(ShotCard::open().contains(card));  // closed before the panel opens
    EXPECT_EQ(askedName_.toStdString(), file.filename().string());
    // Not the library: "replacing" the file itself there would write nothing.
    EXPECT_EQ(askedFolder_, home_ / "Pictures");
    // The file is written after saveAs() has returned, and this toast marks the end of a
    // successful save.
    ASSERT_TRUE(test::waitUntil([&] { return toastMessage() == "Saved"; }));
    EXPECT_EQ(test::readFile(target), test::readFile(file));
    EXPECT_EQ(toastDetail(), "copy.png");
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(ShotCardTest, SaveStartsInTheFolderOfTheLastSave) {
    const fs::path file = savedPicture({640, 400});
    fs::create_directories(home_ / "Desktop");
    saveAnswer_ = home_ / "Desktop" / "first.png";
    showCard(samplePicture({640, 400}), file)->saveAs();
    ASSERT_TRUE(test::waitUntil([&] { return toastMessage() == "Saved"; }));

    // A cancelled or failed Save leaves the folder as it was.
    saveAnswer_ = std::nullopt;
    // A cancelled save is over when saveAs() returns, so the folder it asked for can be checked at
    // once.
    showCard(samplePicture({640, 400}), file)->saveAs();
    EXPECT_EQ(askedFolder_, home_ / "Desktop");
    saveAnswer_ = home_ / "no such folder" / "x.png";
    showCard(samplePicture({640, 400}), file)->saveAs();
    // The failure is reported later, so the next card must wait for it. Otherwise the folder would
    // be checked before the failed save had ended.
    ASSERT_TRUE(test::waitUntil([&] { return !alerts_.empty(); }));
    // Only there to make the card ask again; saveAnswer_ still names the missing folder.
    showCard(samplePicture({640, 400}), file)->saveAs();
    EXPECT_EQ(askedFolder_, home_ / "Desktop");

    // A folder that is gone gives Pictures again.
    fs::remove_all(home_ / "Desktop");
    showCard(samplePicture({640, 400}), file)->saveAs();
    EXPECT_EQ(askedFolder_, home_ / "Pictures");
}

TEST_F(ShotCardTest, SaveOntoAnExistingFileReplacesIt) {
    const fs::path file = savedPicture({640, 400});
    const fs::path target = home_ / "old.png";
    test::writeFile(target, "old bytes");
    saveAnswer_ = target;
    showCard(samplePicture({640, 400}), file)->saveAs();
    ASSERT_TRUE(test::waitUntil([&] { return toastMessage() == "Saved"; }));
    EXPECT_EQ(test::readFile(target), test::readFile(file));
    EXPECT_EQ(toastDetail(), "old.png");
    // No temporary sibling is left behind.
    int entries = 0;
    // Each entry with "old" in its name adds one, and the target itself accounts for the expected
    // 1.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home_.path()))
        entries += e.path().filename().string().find("old") != std::string::npos;
    EXPECT_EQ(entries, 1);
}

TEST_F(ShotCardTest, SaveOntoTheFileItselfLeavesItIntact) {
    const fs::path file = savedPicture({640, 400});
    const std::string before = test::readFile(file);
    // Without this, two empty reads would compare equal and the test would pass on a lost file.
    ASSERT_FALSE(before.empty());
    // Source and target are the same file here, so opening the target for writing before the
    // source had been read would empty both.
    saveAnswer_ = file;
    showCard(samplePicture({640, 400}), file)->saveAs();
    ASSERT_TRUE(test::waitUntil([&] { return toastMessage() == "Saved"; }));
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(ShotCardTest, SaveOfANonPngWritesAPng) {
    const fs::path jpeg = Capture::libraryFolder() / "photo.jpg";
    ASSERT_TRUE(samplePicture({320, 240}).save(QString::fromStdString(jpeg.string()), "JPEG"));
    saveAnswer_ = home_ / "photo.png";
    showCard(samplePicture({320, 240}), jpeg)->saveAs();
    ASSERT_TRUE(test::waitUntil([&] { return toastMessage() == "Saved"; }));
    QImage written;
    // Naming the format has the bytes read as PNG, so a JPEG merely renamed to photo.png does not
    // meet the check.
    ASSERT_TRUE(written.load(QString::fromStdString(saveAnswer_->string()), "PNG"));
    EXPECT_EQ(written.size(), QSize(320, 240));
}

TEST_F(ShotCardTest, SaveWritesPngUnderAPngName) {
    // A .png ending counts in any letter case and is kept as typed. Any other ending stays and
    // gets .png added, so "copy.jpg" becomes "copy.jpg.png" and not "copy.png".
    struct Case {
        const char* chosen;
        const char* written;
    } cases[] = {
        {"copy.png", "copy.png"},
        {"COPY.PNG", "COPY.PNG"},
        {"copy.jpg", "copy.jpg.png"},
        {"copy", "copy.png"},
        {"archive.tar", "archive.tar.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShotCard::pngDestination(home_ / c.chosen), home_ / c.written) << c.chosen;

    // A name typed as JPEG still gets PNG bytes, under a PNG name.
    const fs::path file = savedPicture({320, 200});
    saveAnswer_ = home_ / "holiday.jpg";
    showCard(samplePicture({320, 200}), file)->saveAs();
    ASSERT_TRUE(test::waitUntil([&] { return toastMessage() == "Saved"; }));
    EXPECT_EQ(toastDetail(), "holiday.jpg.png");
    // Nothing may be left under the name as typed, since its ending would not match the PNG bytes.
    EXPECT_FALSE(fs::exists(home_ / "holiday.jpg"));
    EXPECT_EQ(test::readFile(home_ / "holiday.jpg.png"), test::readFile(file));
}

TEST_F(ShotCardTest, CancelledSaveDoesNothingMore) {
    const fs::path file = savedPicture({640, 400});
    saveAnswer_ = std::nullopt;
    // The prompt answers inside saveAs(), so a cancelled save is finished here and needs no wait.
    showCard(samplePicture({640, 400}), file)->saveAs();
    EXPECT_EQ(toastMessage(), "");
    EXPECT_TRUE(alerts_.empty());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(ShotCardTest, FailedSaveShowsTheErrorAndKeepsTheSource) {
    const fs::path file = savedPicture({640, 400});
    const std::string before = test::readFile(file);
    // The parent folder does not exist, so the target cannot be created.
    saveAnswer_ = home_ / "no such folder" / "x.png";
    showCard(samplePicture({640, 400}), file)->saveAs();
    ASSERT_TRUE(test::waitUntil([&] { return !alerts_.empty(); }));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_.front().first, nullptr);  // the card is already gone
    EXPECT_TRUE(alerts_.front().second.contains("x.png"));
    EXPECT_EQ(toastMessage(), "");
    EXPECT_EQ(test::readFile(file), before);
}

// ---- text -------------------------------------------------------------------

QImage textPicture(const QString& text) {
    QFont font("DejaVu Sans");
    // A size in pixels keeps the glyphs equally large whatever the screen's resolution, so
    // recognition gets the same picture everywhere.
    font.setPixelSize(36);
    QImage image(720, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 720, 120), Qt::AlignCenter, text);
    return image;
}

TEST_F(ShotCardTest, TextOfAPictureWithTextGoesOnTheClipboard) {
    const QImage picture = textPicture("Hello from the card");
    ShotCard* card = showCard(picture, *Capture::save(picture));
    card->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(card));
    QTest::keyClick(card, Qt::Key_A);
    // The key clicks its tile with an animation, so recognition starts a little later than the key
    // press.
    ASSERT_TRUE(test::waitUntil([&] { return card->isRecognizing(); }));
    // The card closes only when text was found. Recognition can be slow, hence the limit of a
    // minute.
    ASSERT_TRUE(test::waitUntil([&] { return !ShotCard::open().contains(card); }, std::chrono::seconds(60)));
    EXPECT_EQ(QApplication::clipboard()->text(), "Hello from the card");
    EXPECT_EQ(toastMessage(), "Text copied");
}

TEST_F(ShotCardTest, TextOfABlankPictureLeavesCardAndClipboard) {
    QImage blank(400, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ShotCard* card = showCard(blank, *Capture::save(blank));
    card->recognizeText();
    // Relies on isRecognizing() being true as soon as recognizeText() returns; otherwise the wait
    // would end before any work was done. The card does not close, so there is no other sign to
    // wait for.
    ASSERT_TRUE(test::waitUntil([&] { return !card->isRecognizing(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(ShotCard::open().contains(card));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(toastMessage(), "");
}

TEST_F(ShotCardTest, FailedRecognitionShowsTheErrorOnTheCard) {
    ShotCard* card = showCard(QImage(), home_ / "none.png");
    card->recognizeText();
    ASSERT_TRUE(test::waitUntil([&] { return !card->isRecognizing(); }, std::chrono::seconds(60)));
    ASSERT_EQ(alerts_.size(), 1u);
    // The card is still open, so the alert belongs to it, unlike after a failed save, where the
    // widget is null.
    EXPECT_EQ(alerts_.front().first, card);
    EXPECT_TRUE(ShotCard::open().contains(card));
}

// ---- previews -----------------------------------------------------------------

// A capture whose text is too small to read in the card's 320 x 200 preview.
QImage finePrint() {
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, 1280, 60, QColor(46, 52, 64));
    QFont font("DejaVu Sans");
    // The card shows this picture at a quarter of its size, 1280 to 320, so 18 pixel text shrinks
    // to 4.5 pixels.
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 380, 1280, 40), Qt::AlignCenter, "Preview keeps the file");
    return image;
}

// A decoded PNG may have another pixel format, and images in different formats do not compare
// equal. Both sides are therefore converted before they are compared.
QImage asRgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

TEST_F(ShotCardTest, ACardHoldsAPreviewAndActsOnTheWholePicture) {
    const QImage picture = finePrint();
    const fs::path file = *Capture::save(picture);
    const qreal dpr = qApp->devicePixelRatio();
    // Each action closes its card, so every step shows a new one. The preview is measured in
    // device pixels: at a ratio of 2 it is 640 x 400.
    auto show = [&] {
        ShotCard* card = showCard(picture, file);
        EXPECT_EQ(card->pixelSize(), QSize(1280, 800));
        EXPECT_EQ(card->preview().size(), (QSizeF(320, 200) * dpr).toSize());
        return card;
    };
    // Only compares the pointer and never dereferences it, because the card may be destroyed while
    // this waits.
    auto closed = [&](ShotCard* card, std::chrono::seconds limit = std::chrono::seconds(10)) {
        return test::waitUntil([&] { return !ShotCard::open().contains(card); }, limit);
    };

    // Copy puts the whole picture on the clipboard.
    ShotCard* card = show();
    card->copyImage();
    ASSERT_TRUE(closed(card));
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(QApplication::clipboard()->mimeData()->data("image/png"), "PNG"));
    // Compares every pixel, which a preview scaled up again could not match.
    EXPECT_EQ(asRgb(pasted), asRgb(picture));

    // Edit hands the whole picture to the editor.
    card = show();
    card->edit();
    ASSERT_TRUE(closed(card));
    EXPECT_EQ(asRgb(editor_.picture), asRgb(picture));

    // Save writes the file's picture.
    saveAnswer_ = home_ / "whole.png";
    show()->saveAs();
    // Waits for this very text, since the toast from the copy step may still be showing.
    ASSERT_TRUE(test::waitUntil([&] { return toastMessage() == "Saved"; }));
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(saveAnswer_->string())));
    EXPECT_EQ(asRgb(saved), asRgb(picture));

    // Text reads what only the whole picture shows.
    card = show();
    card->recognizeText();
    ASSERT_TRUE(closed(card, std::chrono::seconds(60)));
    EXPECT_EQ(QApplication::clipboard()->text(), "Preview keeps the file");
}

TEST_F(ShotCardTest, ALargePictureGetsItsPreviewOffTheMainThread) {
    QImage big(4200, 3000, QImage::Format_RGB32);
    // A single colour survives scaling unchanged, so the preview's pixel can be compared exactly.
    big.fill(QColor(90, 140, 200));
    ShotCard* card = showCard(big, home_ / "big.png");
    // Drops the test's own hold on the pixels. No file was written at big.png, so the card must
    // keep the image itself until the preview is made.
    big = QImage();
    auto* label = card->badge()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The full size is on the badge at once, before the test waits for the preview.
    EXPECT_EQ(label->text(), QString::fromUtf8("4200 \u00D7 3000"));
    ASSERT_TRUE(test::waitUntil([&] { return !card->preview().isNull(); }));
    // The height limits the scale: 200 / 3000 is less than 320 / 4200, and 4200 * 200 / 3000 =
    // 280.
    EXPECT_EQ(card->preview().size(), (QSizeF(280, 200) * qApp->devicePixelRatio()).toSize());
    EXPECT_EQ(card->preview().pixelColor(10, 10), QColor(90, 140, 200));
}

// ---- several cards ----------------------------------------------------------

TEST_F(ShotCardTest, TwoCardsShareTheSpotAndCloseIndependently) {
    // One wide and one tall picture, to show that the picture's shape does not change the card's
    // size or place.
    ShotCard* first = showCard(samplePicture({200, 100}), home_ / "a.png");
    ShotCard* second = showCard(samplePicture({100, 200}), home_ / "b.png");
    ASSERT_TRUE(test::waitUntil([&] { return first->geometry() == second->geometry() &&
                                             first->geometry() == QRect(790, 385, 340, 340); }));
    EXPECT_EQ(ShotCard::open(), (QList<ShotCard*>{first, second}));
    // The card leaves open() during this call, so the next check needs no wait even though the
    // fade may still run.
    second->closeCard();
    EXPECT_EQ(ShotCard::open(), QList<ShotCard*>{first});
    EXPECT_TRUE(first->isVisible());
}

TEST_F(ShotCardTest, SnapshotRendersForReview) {
    auto view = ShotCard::snapshotView(samplePicture({1440, 900}), home_ / "shot.png");
    EXPECT_EQ(view->geometry(), QRect(0, 0, 340, 340));
    EXPECT_EQ(view->findChildren<ActionTile*>().size(), 4);
    const qreal dpr = 2;
    // 380 is the card's 340 plus a margin of 20 on each side. The fixed ratio of 2 gives 760 x 760
    // pixels on any screen.
    QImage picture(QSize(380, 380) * dpr, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(QColor(58, 64, 82));
    // Draws the child widgets without the window's own background, so the fill colour stays
    // visible around the card.
    view->render(&picture, QPoint(20, 20), QRegion(), QWidget::DrawChildren);
    ASSERT_TRUE(picture.save(QString::fromStdString((test::outputDir() / "shot-card.png").string())));
}

}  // namespace
}  // namespace pelmar
