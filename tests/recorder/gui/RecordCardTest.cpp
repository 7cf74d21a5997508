/*
 * Drives the card shown for a finished recording as a user would, with hovers, key presses and
 * format changes, and checks what comes out: its layout and pictures, the clipboard, toasts,
 * alerts and files. The fixture puts fakes in place of the screen, the workspace, the editor
 * opener and the prompts, and these write down each call for the test to read. A test makes a
 * package on disk, shows a card for it, waits for the poster and then acts. Exports mostly go to a
 * renderer that stays unfinished until the test ends it, so the state in between can be looked at.
 * The fakes are installed by address, so they have to be taken out again before the fixture dies.
 */
#include "design/ActionTile.h"
#include "design/LoopingVideo.h"
#include "design/Segmented.h"
#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "design/core/VideoClip.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"
#include "platform/core/Defaults.h"
#include "recorder/RecordCard.h"
#include "recording-model/core/RecordingStore.h"
#include "render/MediaFixtures.h"
#include "shell/VideoClips.h"
#include "shell/core/RecordingPackages.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using Result = MovieExport::Result;

// A renderer the test finishes by hand.
struct HeldRender {
    // Counted on entry; tests read it to tell that an export has begun, and that a second press
    // began no other.
    int calls = 0;
    EditorProject project;
    fs::path destination;
    std::function<void(double)> progress;
    // Shares its state with the card's stop source, so a stop asked for after the call still shows
    // here.
    std::stop_token stop;
    std::shared_ptr<QPromise<Result>> promise;

    // The returned function holds this object's address: the HeldRender must neither move nor go
    // away while a card can still call it.
    RecordCard::Render function() {
        return [this](const EditorProject& p, const RecordingSession&, const fs::path& to,
                      std::function<void(double)> report, std::stop_token token) {
            ++calls;
            project = p;
            destination = to;
            progress = std::move(report);
            stop = token;
            // Each call gets a new promise, and the members keep only the latest call's arguments.
            // The future goes back started but without a result, which holds the card in its
            // exporting state until finish().
            promise = std::make_shared<QPromise<Result>>();
            promise->start();
            return promise->future();
        };
    }
    // Needs a call to have come first, since there is no promise before it, and may be used once
    // for each call.
    void finish(Result result) {
        promise->addResult(result);
        promise->finish();
    }
};

// Stands in for the package service and records only what is handed to openEditor(); its other
// methods give empty or failing answers.
struct OpenedEditors final : RecordingPackages {
    std::vector<fs::path> migrated;
    std::vector<LegacyRecordingFailure> migrateLegacy(const fs::path&) override { return {}; }
    std::expected<std::shared_ptr<const RecordingSession>, QString> load(const fs::path&) override {
        return std::unexpected(QString("unused"));
    }
    std::unique_ptr<VideoRenderer> makeRenderer() override { return nullptr; }
    void openEditor(std::shared_ptr<const RecordingSession> session, std::unique_ptr<VideoRenderer> renderer) override {
        // Both lists grow together, so the same index in each means the same call. The renderer
        // itself is destroyed when this returns; only whether there was one is kept.
        opened.push_back(session->folder());
        withRenderer.push_back(renderer != nullptr);
    }
    std::vector<fs::path> opened;
    std::vector<bool> withRenderer;
};

class RecordCardTest : public ::testing::Test {
protected:
    // Set once for the suite rather than for each test, and cleared after the last one.
    static void SetUpTestSuite() { VideoClips::install(); }
    static void TearDownTestSuite() { ClipReaders::install({}); }

    void SetUp() override {
        Typeface::registerFonts();
        // Fixes how numbers are written, so that the texts and golden pictures do not depend on
        // the machine's language.
        QLocale::setDefault(QLocale::c());
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        // The top 30 pixels are kept out of the available area, so centring in it and centring in
        // the whole screen give different places.
        main.availableGeometry = QRect(0, 30, 1920, 1050);
        screens_.screens = {main};
        Screens::install(&screens_);
        // A file in the test's own temporary home: a format chosen in one test does not reach the
        // next.
        defaults_ = std::make_unique<Defaults>(home_ / "config/pelmar/defaults.json");
        Defaults::install(defaults_.get());
        Workspace::install(&workspace_);
        RecordingPackages::install(&editors_);
        RecordCard::setPrompts({
            [this](const QString& name, const fs::path& folder, ExportSettings::Format format,
                   std::function<void(std::optional<fs::path>)> answer) {
                asked_.push_back({name, folder, format});
                // Answers at once, inside the card's own call, instead of later as a real dialog
                // would. A test that wants a save must set saveAnswer_ before it presses the key.
                answer(saveAnswer_);
            },
            [this](QWidget* card, const QString& text) { alerts_.push_back({card, text}); },
            [this] { ++beeps_; },
        });
        // A mark to compare with: a test whose copy must fail checks that this text is still
        // there.
        QApplication::clipboard()->setText("before");
    }

    void TearDown() override {
        // Cards go first, while the services they may use are still installed. The loop ends
        // because deleting a card takes it out of open().
        while (!RecordCard::open().isEmpty())
            delete RecordCard::open().back();
        if (Toast* toast = Toast::current())
            delete toast;
        // Objects given to deleteLater() are destroyed now, before the services below are taken
        // away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RecordCard::setRender({});
        RecordCard::setPrompts({});
        RecordingPackages::install(nullptr);
        Workspace::install(nullptr);
        Defaults::install(nullptr);
        Screens::install(nullptr);
    }

    // A take of the grey movie (64 frames at 30 a second) in the library,
    // loaded as the recorder's package would be.
    RecordingSession take(std::optional<EditorProject> project = std::nullopt) {
        const fs::path library = home_ / "Pictures/pelmar";
        fs::create_directories(library);
        test::PackageContents contents{test::greyMovie(), {}, {}, project, {}};
        // 64 frames at 30 a second are 2.13 s, which the card shows as "0:02".
        contents.session.duration = 64 / 30.0;
        contents.session.screenSize = QSizeF(64, 64);
        const fs::path package = test::makePackage(library, contents);
        EXPECT_FALSE(package.empty());
        auto loaded = RecordingSession::load(package);
        EXPECT_TRUE(loaded.has_value());
        // After a failed load the test goes on with an empty session; the failure is already
        // recorded above.
        return loaded.value_or(RecordingSession{});
    }

    RecordCard* showCard(const RecordingSession& session) {
        RecordCard* card = RecordCard::show(session);
        // posterLoaded() means that the attempt is over, not that there is a picture: the test
        // with the missing movie comes through here too and then finds a null poster.
        EXPECT_TRUE(test::waitUntil([&] { return card->posterLoaded(); }));
        return card;
    }

    // A tile's key: the card must be the active window, and the tile clicks itself animated.
    static void press(RecordCard* card, Qt::Key key) {
        card->activateWindow();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
        // waits still run afterwards.
        ASSERT_TRUE(QTest::qWaitForWindowActive(card));
        QTest::keyClick(card, key);
    }

    QString toastMessage() const { return Toast::current() ? Toast::current()->message() : QString(); }
    std::string compare(RecordCard* card, const std::string& name) {
        // An empty string means that the picture matches.
        return test::compareGolden(card->grab().toImage(), "tests/recorder/gui/golden", name);
    }

    struct Asked {
        QString name;
        fs::path folder;
        ExportSettings::Format format;
    };
    test::TempHome home_;
    FakeScreens screens_;
    std::unique_ptr<Defaults> defaults_;
    FakeWorkspace workspace_;
    OpenedEditors editors_;
    std::optional<fs::path> saveAnswer_;
    std::vector<Asked> asked_;
    std::vector<std::pair<QWidget*, QString>> alerts_;
    int beeps_ = 0;
};

TEST_F(RecordCardTest, ShowsThePosterCentredAndPreviewsWhileThePointerRests) {
    RecordCard* card = showCard(take());
    EXPECT_EQ(card->size(), QSize(340, 378));
    // Centred in the available area: x is (1920 - 340) / 2 = 790 and y is 30 + (1050 - 378) / 2 =
    // 366.
    EXPECT_TRUE(test::waitUntil([&] { return card->geometry() == QRect(790, 366, 340, 378); }));
    EXPECT_FALSE(card->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(card->previewFrame()->geometry(), QRect(10, 44, 320, 200));
    EXPECT_EQ(card->infoRow()->geometry(), QRect(10, 254, 320, 30));
    const char* labels[] = {"Copy", "Edit", "Save as", "Show in Folder"};
    ASSERT_EQ(card->tiles().size(), 4);
    for (int i = 0; i < 4; ++i) {
        // Four tiles of 77 with gaps of 4 start at 10, 91, 172 and 253; the last ends at 330,
        // which leaves the same margin of 10 on the right.
        EXPECT_EQ(card->tiles()[i]->geometry(), QRect(10 + i * 81, 292, 77, 76)) << i;
        EXPECT_EQ(card->tiles()[i]->accessibleName(), labels[i]);
    }
    // The poster is the frame half a second in: grey 4 x 15.
    ASSERT_FALSE(card->poster().isNull());
    // The allowance of 3 is less than the step of 4 from one frame to the next, so a neighbouring
    // frame (56 or 64) would fail.
    EXPECT_NEAR(card->poster().pixelColor(32, 32).red(), 60, 3);
    EXPECT_EQ(card->badgeText(), "0:02");
    EXPECT_EQ(card->model().summary().left(7), QString::fromUtf8("0:02 \u00B7 "));
    EXPECT_EQ(compare(card, "record-card-idle"), "");

    // Passing over in less than 0.15 s starts nothing.
    card->hover(true);
    card->hover(false);
    QTest::qWait(RecordCard::hoverDelayMs + 100);
    EXPECT_FALSE(card->isPreviewing());

    // Resting plays the preview, which loops; the scrub and badge follow it.
    card->hover(true);
    ASSERT_TRUE(test::waitUntil([&] { return card->isPreviewing(); }));
    EXPECT_TRUE(card->playIcon()->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return card->video()->loops() >= 1; }, std::chrono::seconds(20)));
    // Nothing runs the event loop between this call and the checks, so playback cannot move the
    // scrub meanwhile. 40 % of the frame's 320 is a width of 128, and 0.85 s rounds to "0:01".
    card->tick(0.4 * card->session().duration);
    EXPECT_EQ(card->scrub()->geometry(), QRect(0, 197, 128, 3));
    EXPECT_EQ(card->badgeText(), "0:01");

    // Leaving resets the scrub, the badge and the clip.
    card->hover(false);
    EXPECT_FALSE(card->isPreviewing());
    EXPECT_EQ(card->scrub()->width(), 0);
    EXPECT_EQ(card->badgeText(), "0:02");
    EXPECT_FALSE(card->playIcon()->isHidden());
    EXPECT_EQ(card->video()->position(), 0);
}

TEST_F(RecordCardTest, HoveringPicture) {
    RecordCard* card = showCard(take());
    card->hover(true);
    ASSERT_TRUE(test::waitUntil([&] { return card->isPreviewing() && card->video()->hasPicture(); }));
    card->tick(0.4 * card->session().duration);
    // The frame on show moves on its own; the golden allows for its grey.
    const QImage shot = card->grab().toImage();
    // The scrub covers rows 197 to 199 of the frame and its first 128 columns, so column 64 lies
    // on it and column 200 past its end.
    EXPECT_EQ(shot.pixelColor(10 + 64, 44 + 198), QColor(0x7D, 0xB3, 0x94));   // the scrub, 40 % along
    EXPECT_NE(shot.pixelColor(10 + 200, 44 + 198), QColor(0x7D, 0xB3, 0x94));  // and no further
    test::compareGolden(shot, "tests/recorder/gui/golden", "record-card-hovering", 255, 1.0);
}

TEST_F(RecordCardTest, CopyShowsItsProgressBeepsOnASecondPressAndPutsTheMovieOnTheClipboard) {
    HeldRender render;
    RecordCard::setRender(render.function());
    // Set before the card is made, which takes its first format from here.
    defaults_->set(RecordCardModel::formatKey, QString("MOV"));
    RecordCard* card = showCard(take());
    // The card may delete itself after the copy, so the wait below accepts either a card that is
    // gone or one that is hidden.
    QPointer<RecordCard> alive(card);

    press(card, Qt::Key_C);
    ASSERT_TRUE(test::waitUntil([&] { return render.calls == 1; }));
    EXPECT_EQ(render.project.exportSettings.format, ExportSettings::Format::mov);
    EXPECT_EQ(render.destination.filename(), "Take.mov");
    EXPECT_EQ(render.destination.parent_path().filename(), "Copies");
    EXPECT_EQ(card->model().progressLabel(), "Copying as MOV");
    EXPECT_TRUE(card->formatControl()->isHidden());
    render.progress(0.994);
    QTest::qWait(250);  // the info row's switch to the progress has faded in
    EXPECT_EQ(compare(card, "record-card-exporting"), "");

    card->copyVideo();
    EXPECT_EQ(beeps_, 1);
    EXPECT_EQ(render.calls, 1);

    // The held renderer writes nothing, so the test puts the finished movie in place itself.
    test::writeFile(render.destination, "movie");
    render.progress(1.0);
    render.finish({});
    ASSERT_TRUE(test::waitUntil([&] { return !alive || !alive->isVisible(); }));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasUrls());
    EXPECT_EQ(data->urls().value(0).toLocalFile().toStdString(), render.destination.string());
    EXPECT_EQ(toastMessage(), "Copied to clipboard");
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(RecordCardTest, ClosingMidExportStopsItAndLeavesNothingBehind) {
    HeldRender render;
    RecordCard::setRender(render.function());
    RecordCard* card = showCard(take());
    card->copyVideo();
    // Needs no wait: copyVideo() has called the renderer by the time it returns.
    render.progress(0.4);
    EXPECT_EQ(card->model().progress(), 0.4);

    QTest::keyClick(card, Qt::Key_Escape);
    EXPECT_TRUE(render.stop.stop_requested());
    // The result comes after the card was closed; the wait below runs the event loop so that
    // anything still listening for it would show an alert or a toast.
    render.finish(std::unexpected(RenderFailure(RenderCancelled{})));
    QTest::qWait(50);
    EXPECT_FALSE(fs::exists(render.destination));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(toastMessage(), "");
    EXPECT_TRUE(RecordCard::open().isEmpty());
}

TEST_F(RecordCardTest, AFailedSaveAsKeepsTheFileThereAndTheCardOpen) {
    HeldRender render;
    RecordCard::setRender(render.function());
    RecordCard* card = showCard(take());
    card->model().setFormat(ExportSettings::Format::mov);
    const fs::path chosen = home_ / "Movies/kept.mov";
    // The chosen name is already taken, so the test can see whether a failed export costs the user
    // the older file.
    test::writeFile(chosen, "the user's own movie");
    saveAnswer_ = chosen;

    press(card, Qt::Key_S);
    ASSERT_TRUE(test::waitUntil([&] { return render.calls == 1; }));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].name, "Take.mov");
    EXPECT_EQ(asked_[0].folder, home_ / "Pictures/pelmar");
    EXPECT_EQ(asked_[0].format, ExportSettings::Format::mov);
    EXPECT_EQ(render.destination, chosen);
    EXPECT_EQ(card->model().progressLabel(), "Saving as MOV");
    // Nothing is removed before the movie is complete.
    EXPECT_EQ(test::readFile(chosen), "the user's own movie");

    render.finish(std::unexpected(RenderFailure(RenderError::nothingToExport())));
    ASSERT_TRUE(test::waitUntil([&] { return !card->isExporting(); }));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, card);
    EXPECT_EQ(alerts_[0].second, "Every part of the recording is cut out.");
    EXPECT_FALSE(card->model().progress());
    EXPECT_FALSE(card->formatControl()->isHidden());
    EXPECT_TRUE(RecordCard::open().contains(card));
    EXPECT_EQ(test::readFile(chosen), "the user's own movie");
    EXPECT_EQ(toastMessage(), "");
}

TEST_F(RecordCardTest, TheTakesProjectKeepsItsOwnFormat) {
    HeldRender render;
    RecordCard::setRender(render.function());
    EditorProject project;
    project.exportSettings.format = ExportSettings::Format::mov;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    const RecordingSession session = take(project);
    // Kept as text, so that any rewriting of the project file shows, even one that changes a
    // single byte.
    const std::string before = test::readFile(session.folder() / "project.json");
    RecordCard* card = showCard(session);
    card->model().setFormat(ExportSettings::Format::mp4);
    card->copyVideo();
    ASSERT_EQ(render.calls, 1);
    // The take's edit with the card's format; the file itself untouched.
    EXPECT_EQ(render.project.exportSettings.format, ExportSettings::Format::mp4);
    EXPECT_EQ(render.project.exportSettings.quality, ExportSettings::Quality::p720);
    EXPECT_EQ(render.destination.filename(), "Take.mp4");
    render.finish(std::unexpected(RenderFailure(RenderError::writer("disk full"))));
    ASSERT_TRUE(test::waitUntil([&] { return !card->isExporting(); }));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].second, "Writing the export failed: disk full");
    EXPECT_EQ(test::readFile(session.folder() / "project.json"), before);
}

TEST_F(RecordCardTest, EditHandsTheTakeOnAndShowInFolderNamesTheScreenMovie) {
    const RecordingSession session = take();
    RecordCard* first = showCard(session);
    RecordCard* second = showCard(session);
    EXPECT_EQ(RecordCard::open(), (QList<RecordCard*>{first, second}));

    press(first, Qt::Key_E);
    ASSERT_TRUE(test::waitUntil([&] { return editors_.opened.size() == 1; }));
    EXPECT_EQ(editors_.opened[0], session.folder());
    // The fake's makeRenderer() gives null, so a renderer that arrives here was not made by it.
    EXPECT_TRUE(editors_.withRenderer[0]);
    press(second, Qt::Key_F);
    ASSERT_TRUE(test::waitUntil([&] { return !workspace_.revealed.empty(); }));
    EXPECT_EQ(workspace_.revealed, (std::vector<fs::path>{session.folder() / "screen.mov"}));
    EXPECT_TRUE(test::waitUntil([&] { return RecordCard::open().isEmpty(); }));
}

TEST_F(RecordCardTest, AMissingScreenMovieIsSaidOnTheCard) {
    const RecordingSession session = take();
    fs::remove(session.folder() / "screen.mov");
    RecordingSession unopened = session;
    // Drops what loading had already read of the movie, so the card has to open the file that was
    // just removed.
    unopened.tracks.reset();
    RecordCard* card = showCard(unopened);
    ASSERT_TRUE(test::waitUntil([&] { return !alerts_.empty(); }));
    EXPECT_EQ(alerts_[0].first, card);
    EXPECT_TRUE(card->poster().isNull());
    EXPECT_EQ(card->video(), nullptr);
    // The length comes from the session and is still known; the size falls to nothing with the
    // movie gone.
    EXPECT_EQ(card->model().summary(), QString::fromUtf8("0:02 \u00B7 0 bytes"));
}

TEST_F(RecordCardTest, APackageRemovedWhileTheCardIsOpenStopsThePreviewAndFailsTheCopy) {
    RecordCard* card = showCard(take());
    card->hover(true);
    ASSERT_TRUE(test::waitUntil([&] { return card->isPreviewing(); }));
    fs::remove_all(card->session().folder());
    EXPECT_TRUE(test::waitUntil([&] { return !card->isPreviewing(); }));
    // Leaving and coming back starts a new rest of the pointer, which must not bring the preview
    // back without its files.
    card->hover(false);
    card->hover(true);
    QTest::qWait(RecordCard::hoverDelayMs + 100);
    EXPECT_FALSE(card->isPreviewing());

    // The real renderer: it finds no package, and says so on the card.
    card->copyVideo();
    ASSERT_TRUE(test::waitUntil([&] { return !card->isExporting(); }));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_TRUE(alerts_[0].second.startsWith("Reading the recording failed")) << alerts_[0].second.toStdString();
    // A failed copy leaves no partial file among the copies.
    EXPECT_EQ(test::entryNames(*RecordCard::copiesFolder()), std::vector<std::string>{});
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_TRUE(RecordCard::open().contains(card));
}

}  // namespace
}  // namespace pelmar
