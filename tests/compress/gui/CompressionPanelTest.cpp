// The compression panel driven by an engine whose work the test finishes by
// hand: three files in work at a time, outcomes in completion order, chip
// changes that undo and run again, closing mid-run, convert names, toasts.
#include "compress/CompressGuiSupport.h"
#include "compress/CompressionBridge.h"
#include "compress/CompressionPanel.h"
#include "compress/PanelEngine.h"
#include "compress/ResultCard.h"
#include "compress/core/Replacement.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <QPromise>
#include <memory>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An engine that encodes nothing. Each request is noted in `work` with an open promise, and the
// test ends it with end() or fail() in the order it likes. Numbers follow the order of starting
// and go on across runs: two files started again at another level are 2 and 3.
class HandEngine final : public PanelEngine {
public:
    // One request as the panel made it. `progress` and `stop` are kept so that a test can report
    // in the engine's place and see whether the panel has asked for a stop.
    struct Work {
        fs::path file;
        CompressionLevel level = CompressionLevel::balanced;
        std::optional<ConvertTarget> target;
        Capture::Progress progress;
        std::stop_token stop;
        std::shared_ptr<QPromise<Outcome>> promise;
        bool done = false;
    };

    QFuture<Outcome> compress(const fs::path& file, CompressionLevel level, Capture::Progress progress,
                              std::stop_token stop) override {
        return add({file, level, std::nullopt, std::move(progress), std::move(stop), {}});
    }
    QFuture<Outcome> convert(const fs::path& file, ConvertTarget target, Capture::Progress progress,
                             std::stop_token stop) override {
        // The level here only fills the field; for a conversion it is `target` that counts, and
        // compress() leaves that empty.
        return add({file, CompressionLevel::balanced, target, std::move(progress), std::move(stop), {}});
    }
    std::optional<Capture::Replaced> replaceInPlace(const fs::path& original,
                                                    const Capture::CompressionResult& result) override {
        // Replacing and restoring are the real functions, so originals, results and backups truly
        // change on disk although the encoding is only played.
        return Capture::replaceInPlace(original, result);
    }
    bool restore(const Capture::Replaced& replaced) override { return Capture::restore(replaced); }
    void thumbnail(const fs::path&, std::function<void(std::optional<QImage>)> done) override { done(std::nullopt); }

    int inWork() const {
        return int(std::count_if(work.begin(), work.end(), [](const Work& w) { return !w.done; }));
    }
    // Ends work `n` with a smaller scratch file named as `name`, or nothing.
    fs::path end(std::size_t n, std::optional<std::string> name = {}) {
        // The panel may start more work while the promise finishes.
        const std::shared_ptr<QPromise<Outcome>> promise = work.at(n).promise;
        // Marked before the promise finishes, so inWork() is already right if the panel starts the
        // next file at that moment, and TearDown() does not finish the promise twice.
        work.at(n).done = true;
        fs::path made;
        if (name) {
            made = scratch / std::to_string(n) / *name;
            writeFile(made, "small");
            // The result carries the size before, read from the file itself, and the size after,
            // 5, the length of "small".
            promise->addResult(Capture::CompressionResult{made, std::int64_t(fs::file_size(work.at(n).file)), 5});
        } else {
            // An empty result means that no smaller file could be made. That is not a failure,
            // which fail() gives as an error with its reason.
            promise->addResult(std::nullopt);
        }
        promise->finish();
        return made;
    }

    // Ends work `n` with nothing, for the reason given.
    void fail(std::size_t n, const QString& why) {
        const std::shared_ptr<QPromise<Outcome>> promise = work.at(n).promise;
        work.at(n).done = true;
        promise->addResult(std::unexpected(why));
        promise->finish();
    }

    fs::path scratch;
    std::vector<Work> work;

private:
    QFuture<Outcome> add(Work w) {
        w.promise = std::make_shared<QPromise<Outcome>>();
        w.promise->start();
        QFuture<Outcome> future = w.promise->future();
        // push_back may move the elements. That is why end() and fail() hold the promise itself
        // and not a reference into `work`, and why the future is taken before `w` is moved from.
        work.push_back(std::move(w));
        return future;
    }
};

class CompressionPanelTest : public CompressGuiTest {
protected:
    void SetUp() override {
        CompressGuiTest::SetUp();
        engine_.scratch = home_ / "scratch";
        PanelEngine::install(&engine_);
    }
    // The order matters: panels are closed and gone before the promises left open are finished, so
    // no panel acts on them, and the engine is taken out while it still exists.
    void TearDown() override {
        for (CompressionPanel* panel : CompressionPanel::openPanels()) panel->closePanel();
        ASSERT_TRUE(allGone());
        for (auto& w : engine_.work)
            if (!w.done) w.promise->finish();
        PanelEngine::install(nullptr);
        CompressGuiTest::TearDown();
    }

    // Runs the card's closing and the panel's leaving, the clock moving along.
    bool allGone() {
        return waitUntil([&] {
            clock_.advance(20ms);
            return CompressionPanel::openPanels().isEmpty();
        });
    }

    // The bytes are no picture at all. The hand engine never decodes them, so the name makes the
    // file an image, and its size is what the card adds up.
    fs::path picture(const std::string& name, std::size_t bytes = 1000) {
        const fs::path file = home_ / "pics" / name;
        writeFile(file, std::string(bytes, 'p'));
        return file;
    }

    // Null means that run() opened no panel, as happens when nothing dropped can be used. The
    // newest panel is the last in the list. Each finished run adds one entry to finished_.
    CompressionPanel* open(const std::vector<fs::path>& files, CompressionPanel::Mode mode = CompressionPanel::Mode::compress) {
        CompressionPanel::run(files, mode, [this](const std::vector<fs::path>& got) { finished_.push_back(got); });
        return CompressionPanel::openPanels().isEmpty() ? nullptr : CompressionPanel::openPanels().back();
    }

    // Handling one event may post another, as when a finished future makes the panel start a file.
    // Several rounds carry such a chain to its end without waiting on the clock.
    static void deliver() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }

    HandEngine engine_;
    std::vector<std::vector<fs::path>> finished_;
};

TEST_F(CompressionPanelTest, NeverMoreThanThreeFilesInWork) {
    std::vector<fs::path> files;
    for (int i = 0; i < 5; ++i) files.push_back(picture("shot" + std::to_string(i) + ".png"));
    CompressionPanel* panel = open(files);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), "Compression");
    // The card of 250 by 160 keeps 16 pixels from the right and bottom edges: 1920 - 250 - 16 =
    // 1654 and 1080 - 160 - 16 = 904.
    EXPECT_TRUE(waitUntil([&] { return panel->geometry() == QRect(1920 - 266, 1080 - 176, 250, 160); }))
        << "ends at the bottom right of the work area";
    EXPECT_EQ(panel->card()->size(), QSize(250, 160));
    ASSERT_EQ(engine_.work.size(), 3u);
    EXPECT_EQ(engine_.work[2].file, files[2]);

    engine_.end(1);  // the second ends first: job 3 starts
    deliver();
    ASSERT_EQ(engine_.work.size(), 4u);
    EXPECT_EQ(engine_.work[3].file, files[3]);
    // Four have started and one has ended, so the free place was filled at once.
    EXPECT_EQ(engine_.inWork(), 3);
    engine_.end(0);
    engine_.end(2);
    deliver();
    // Two places came free but only one file was waiting, so five works are all there will be.
    EXPECT_EQ(engine_.work.size(), 5u);
    EXPECT_LE(engine_.inWork(), 3);
    EXPECT_TRUE(panel->isRunning());
    engine_.end(3);
    engine_.end(4);
    deliver();
    EXPECT_FALSE(panel->isRunning());
    // Every file ended without a smaller one, which the card shows as its own state; the run still
    // counts as finished and reports once.
    EXPECT_TRUE(panel->card()->values().nothingGained);
    EXPECT_EQ(finished_.size(), 1u);
}

TEST_F(CompressionPanelTest, OnFinishGivesResultsWhereThereAreAndOriginalsElsewhere) {
    const std::vector<fs::path> files{picture("a.png"), picture("b.png"), picture("c.png")};
    CompressionPanel* panel = open(files);
    ASSERT_TRUE(panel);
    // The works end in the order 2, 1, 0, while the list handed to onFinish keeps the order of the
    // files given.
    engine_.end(2);
    engine_.end(1, "b.jpg");
    engine_.end(0);
    deliver();
    ASSERT_EQ(finished_.size(), 1u);
    // A result in another format takes the original's place under the new extension: b.jpg stands
    // in the folder and b.png is only in the backups.
    EXPECT_EQ(finished_[0], (std::vector<fs::path>{files[0], home_ / "pics/b.jpg", files[2]}));
    EXPECT_EQ(readFile(home_ / "pics/b.jpg"), "small");
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_EQ(readFile(originals() / "2025-03-07/b.png"), std::string(1000, 'p'));
    const auto v = panel->card()->values();
    EXPECT_EQ(v.before, 3000);
    // Files without a result count at their full size: 1000 + 5 + 1000.
    EXPECT_EQ(v.after, 2005);
    EXPECT_TRUE(v.canReveal);
    EXPECT_EQ(panel->outputs(), std::vector<fs::path>{home_ / "pics/b.jpg"});

    FakeWorkspace workspace;
    // The workspace is local to this test, so it is taken out again right after the one call that
    // needs it.
    Workspace::install(&workspace);
    panel->reveal();
    Workspace::install(nullptr);
    EXPECT_EQ(workspace.revealed, std::vector<fs::path>{home_ / "pics/b.jpg"});
}

TEST_F(CompressionPanelTest, AnotherChipUndoesAndRunsAgain) {
    const std::vector<fs::path> files{picture("a.png"), picture("b.png")};
    CompressionPanel* panel = open(files);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->choice(), 1);
    EXPECT_EQ(engine_.work[0].level, CompressionLevel::balanced);
    engine_.end(0, "a.png");
    deliver();
    EXPECT_EQ(readFile(files[0]), "small");

    // The chip does three things at once: it puts a.png back from its backup, asks work 1 to stop,
    // and starts both files again as works 2 and 3.
    panel->choose(2);
    EXPECT_EQ(readFile(files[0]), std::string(1000, 'p')) << "restored";
    EXPECT_TRUE(engine_.work[1].stop.stop_requested());
    ASSERT_EQ(engine_.work.size(), 4u);
    EXPECT_EQ(engine_.work[2].level, CompressionLevel::strong);
    EXPECT_EQ(engine_.work[3].file, files[1]);
    // The choice is saved for later runs as well as shown on the card.
    EXPECT_EQ(defaults_->integer("compressionLevel"), 2);
    EXPECT_EQ(panel->card()->choice(), 2);

    // The stale job's output arrives and is deleted; it changes nothing.
    const fs::path stale = engine_.end(1, "b.png");
    deliver();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(readFile(files[1]), std::string(1000, 'p'));
    // The late end of work 1 must not count towards the new run, which still waits for its own
    // two.
    EXPECT_TRUE(panel->isRunning());

    panel->choose(2);  // already chosen
    EXPECT_EQ(engine_.work.size(), 4u);
    engine_.end(2, "a.png");
    engine_.end(3);
    deliver();
    // There is one report for two runs: the first was undone before both its files were done, so
    // it never finished.
    EXPECT_EQ(finished_, (std::vector<std::vector<fs::path>>{{files[0], files[1]}}));
    EXPECT_EQ(readFile(files[0]), "small");
}

TEST_F(CompressionPanelTest, ClosingMidRunKeepsWhatIsDoneAndDeletesTheRest) {
    const std::vector<fs::path> files{picture("a.png"), picture("b.png")};
    CompressionPanel* panel = open(files);
    ASSERT_TRUE(panel);
    engine_.end(0, "a.png");
    deliver();
    panel->closePanel();
    // The engine may still deliver after the panel was closed. The panel has to remove that
    // output, or it would stay in the scratch folder.
    const fs::path late = engine_.end(1, "b.png");
    deliver();
    EXPECT_FALSE(fs::exists(late));
    EXPECT_EQ(readFile(files[0]), "small");
    EXPECT_EQ(readFile(files[1]), std::string(1000, 'p'));
    EXPECT_TRUE(allGone());
    // A run closed early is not a finished one, so onFinish is not called, not even for the file
    // already replaced.
    EXPECT_TRUE(finished_.empty());
}

TEST_F(CompressionPanelTest, ZeroByteFilesWeighOne) {
    // Progress is weighted by size, and two sizes of 0 would give a total of 0 to divide by. With
    // a weight of 1 each, one file done is 1 / 2, and the other half way makes (1 + 0.5) / 2 =
    // 0.75.
    CompressionPanel* panel = open({picture("a.png", 0), picture("b.png", 0)});
    ASSERT_TRUE(panel);
    engine_.end(0);
    deliver();
    EXPECT_DOUBLE_EQ(panel->card()->values().progress, 0.5);
    engine_.work[1].progress(0.5);
    engine_.work[1].progress(0.25);  // never backwards
    deliver();
    EXPECT_DOUBLE_EQ(panel->card()->values().progress, 0.75);
    engine_.work[1].progress(1.0);  // a report never completes a file
    deliver();
    EXPECT_DOUBLE_EQ(panel->jobs()[1].fraction, 0.99);
}

TEST_F(CompressionPanelTest, ConvertedFilesGoBesideTheOriginalWithoutReplacing) {
    const fs::path photo = picture("photo.png");
    // The second run finds photo.jpg taken by the first and counts up instead of writing over it.
    // The first panel is still open, so the work to end is the last one and not number 0.
    for (const char* expected : {"photo.jpg", "photo-2.jpg"}) {
        CompressionPanel* panel = open({photo}, CompressionPanel::Mode::convert);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->card()->options(), (QStringList{"JPG", "PNG", "HEIC"}));
        EXPECT_EQ(engine_.work.back().target, ConvertTarget::jpg);
        engine_.end(engine_.work.size() - 1, "photo.jpg");
        deliver();
        EXPECT_EQ(panel->outputs(), std::vector<fs::path>{home_ / "pics" / expected});
        EXPECT_EQ(readFile(photo), std::string(1000, 'p'));
    }
    EXPECT_EQ(entryNames(home_ / "pics"), (std::vector<std::string>{"photo-2.jpg", "photo.jpg", "photo.png"}));
}

TEST_F(CompressionPanelTest, AnotherFormatTrashesTheLastConversion) {
    const fs::path photo = picture("photo.png");
    CompressionPanel* panel = open({photo}, CompressionPanel::Mode::convert);
    ASSERT_TRUE(panel);
    engine_.end(0, "photo.jpg");
    deliver();
    ASSERT_TRUE(fs::exists(home_ / "pics/photo.jpg"));
    // The chips stand in the order JPG, PNG, HEIC, so 1 is PNG. The earlier output goes to the
    // desktop's trash, from where it can be fetched back, before the new conversion has ended.
    panel->choose(1);
    EXPECT_FALSE(fs::exists(home_ / "pics/photo.jpg"));
    EXPECT_TRUE(fs::exists(home_ / ".local/share/Trash/files/photo.jpg"));
    EXPECT_EQ(engine_.work.back().target, ConvertTarget::png);
    // The format is remembered for each kind of media, here for images.
    EXPECT_EQ(savedConvertTarget(MediaKind::image), ConvertTarget::png);
}

TEST_F(CompressionPanelTest, EmptyDropsTellWhatCanBeDropped) {
    // The folder is searched, but the one file in it has an extension the program does not know,
    // so the drop counts as empty.
    writeFile(home_ / "odd/notes.xyz", "x");
    EXPECT_FALSE(open({home_ / "odd"}));
    EXPECT_EQ(toastTitle(), "Nothing to compress");
    EXPECT_EQ(Toast::current()->detail(),
              "Drop images, GIFs, video, audio, PDFs, SVGs, zips, documents, Markdown or JSON");
    // A PDF can be compressed but not converted, which is why the two toasts list different
    // things.
    writeFile(home_ / "doc.pdf", "%PDF");
    EXPECT_FALSE(open({home_ / "doc.pdf"}, CompressionPanel::Mode::convert));
    EXPECT_EQ(toastTitle(), "Nothing to convert");
    EXPECT_EQ(Toast::current()->detail(), "Drop images, video, audio or a folder of them");
    EXPECT_TRUE(engine_.work.empty());
}

TEST_F(CompressionPanelTest, AFileReachedTwiceIsOneJob) {
    const fs::path file = picture("a.png");
    // The folder already contains the file. Two jobs on one path would replace it and back it up
    // twice.
    CompressionPanel* panel = open({home_ / "pics", file});
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->jobs().size(), 1u);
    EXPECT_EQ(engine_.work.size(), 1u);
}

TEST_F(CompressionPanelTest, WithoutAScreenTheRunStillHappensUnseen) {
    // The list can be emptied after SetUp(), because the fake screens are asked again when the
    // panel opens.
    screens_.screens.clear();
    const fs::path file = picture("a.png");
    CompressionPanel* panel = open({file});
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isVisible());
    engine_.end(0, "a.png");
    deliver();
    EXPECT_EQ(finished_.size(), 1u);
    EXPECT_TRUE(allGone()) << "nothing keeps an unseen panel";
}

TEST_F(CompressionPanelTest, CompressOnCopyWorksOnAScratchCopyAndCopiesEachRun) {
    FakePasteboard pasteboard;
    Pasteboard::install(&pasteboard);
    // This runs on every way out, a failed ASSERT included. It is declared after `pasteboard` and
    // so destroyed before it, which leaves no pointer to a dead object.
    const struct Uninstall {
        ~Uninstall() { Pasteboard::install(nullptr); }
    } uninstall;
    // Results are read from Qt's own clipboard, where a paste in another program would find them;
    // the fake pasteboard beside it stands for the program's view of changes.
    const auto copiedUrls = [] {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        return data ? data->urls() : QList<QUrl>{};
    };
    QApplication::clipboard()->setText("before");
    const fs::path file = picture("shot.png");
    CompressionBridge bridge;
    bridge.compressForCopy(file);
    // compressForCopy() returns before the panel is there.
    ASSERT_TRUE(waitUntil([] { return CompressionPanel::openPanels().size() == 1; }));
    CompressionPanel* panel = CompressionPanel::openPanels().front();
    // The panel's file is a copy under the same name in the scratch folder.
    const fs::path copy = panel->jobs().front().url;
    EXPECT_EQ(copy.filename(), "shot.png");
    // Each scratch file lies in a folder of its own below the scratch folder. So the copy and its
    // result can both be called shot.png.
    EXPECT_EQ(copy.parent_path().parent_path(), scratchFolder());
    ASSERT_EQ(engine_.work.size(), 1u);
    EXPECT_EQ(engine_.work[0].file, copy);
    // The engine's name for its output does not last: what is pasted carries the original's name,
    // with the result's extension where that differs.
    const fs::path made = engine_.end(0, "shot-compressed.png");
    deliver();
    ASSERT_EQ(copiedUrls().size(), 1);
    const fs::path copied = copiedUrls().front().toLocalFile().toStdString();
    EXPECT_EQ(copied.filename(), "shot.png");
    EXPECT_EQ(copied.parent_path().parent_path(), scratchFolder());
    EXPECT_NE(copied, copy);
    EXPECT_EQ(readFile(copied), "small");
    EXPECT_FALSE(fs::exists(made)) << "moved, not copied";
    EXPECT_EQ(panel->outputs(), std::vector<fs::path>{copied}) << "what drag-out and Show in Folder offer";
    // Neither the file nor its copy changed; nothing went to the backups.
    EXPECT_EQ(readFile(file), std::string(1000, 'p'));
    EXPECT_EQ(readFile(copy), std::string(1000, 'p'));
    EXPECT_FALSE(fs::exists(originals()));

    // Another level runs on the same copy and copies its result again over
    // the program's own copy; the first result stays for whoever pasted it.
    panel->choose(2);
    ASSERT_EQ(engine_.work.size(), 2u);
    EXPECT_EQ(engine_.work[1].file, copy);
    EXPECT_EQ(readFile(copied), "small");
    engine_.end(1, "shot-compressed.jpg");
    deliver();
    ASSERT_EQ(copiedUrls().size(), 1);
    EXPECT_EQ(copiedUrls().front().fileName(), "shot.jpg");

    // Nothing gained: the copy itself goes on the clipboard.
    panel->choose(1);
    engine_.end(2);
    deliver();
    EXPECT_EQ(copiedUrls(), QList<QUrl>{QUrl::fromLocalFile(qs(copy))});

    // Something copied meanwhile wins.
    panel->choose(0);
    // The test copies to both places: the fake pasteboard notes the change, and Qt's clipboard
    // holds the text that must survive.
    pasteboard.copy({"text/plain"}, {{"text/plain", "mine"}});
    QApplication::clipboard()->setText("mine");
    engine_.end(3, "shot-compressed.png");
    deliver();
    EXPECT_TRUE(copiedUrls().isEmpty());
    EXPECT_EQ(QApplication::clipboard()->text(), "mine");
    EXPECT_EQ(readFile(file), std::string(1000, 'p'));
}

TEST_F(CompressionPanelTest, AFailedRunSaysWhyInsteadOfAlreadySmall) {
    const std::vector<fs::path> files{picture("a.png"), picture("b.png")};
    CompressionPanel* panel = open(files);
    ASSERT_TRUE(panel);
    // One file has no gain and the other fails. Nothing was gained in all, so the card gives the
    // reason and does not claim that the files are small already.
    engine_.end(0);
    engine_.fail(1, QStringLiteral("/cache/pelmar/tmp belongs to another user"));
    deliver();
    PanelBatch::CardValues v = panel->card()->values();
    EXPECT_TRUE(v.nothingGained);
    EXPECT_EQ(v.failure, "Could not compress: /cache/pelmar/tmp belongs to another user");
    // A run that gains somewhere shows the gain.
    panel->choose(2);
    engine_.end(2, "a.png");
    engine_.fail(3, QStringLiteral("“b.png” is damaged"));
    deliver();
    // One result is enough for the card to show sizes; the failure of b.png is then left out.
    v = panel->card()->values();
    EXPECT_FALSE(v.nothingGained);
    EXPECT_TRUE(v.failure.isEmpty());
    // No gain anywhere, no failure: "Already small".
    panel->choose(0);
    engine_.end(4);
    engine_.end(5);
    deliver();
    EXPECT_TRUE(panel->card()->values().nothingGained);
    EXPECT_TRUE(panel->card()->values().failure.isEmpty());

    // A conversion says so in its own words.
    CompressionPanel* converting = open({picture("c.png")}, CompressionPanel::Mode::convert);
    ASSERT_TRUE(converting);
    // Six works belong to the first panel's three runs, so the conversion is the last one and not
    // number 0.
    engine_.fail(engine_.work.size() - 1, QStringLiteral("“c.png” cannot be read (Permission denied)"));
    deliver();
    EXPECT_EQ(converting->card()->values().failure, "Could not convert: “c.png” cannot be read (Permission denied)");
}

// Through the real engine: a file that cannot shrink keeps its bytes and its
// time and gets no backup; one that shrinks is replaced and backed up.
TEST_F(CompressionPanelTest, FilesThatCannotShrinkAreNotTouched) {
    PanelEngine::install(nullptr);
    struct Case {
        const char* name;
        std::string bytes;
        bool shrinks;
    };
    // Only spaces.txt has something to lose, the blanks at its line ends. The others are empty or
    // already as short as they get, so any write to them would be needless.
    const Case cases[] = {
        {"empty.txt", "", false},
        {"empty.json", "", false},
        {"tight.json", "[1,2]\n", false},
        {"tight.txt", "no trailing spaces\n", false},
        {"spaces.txt", std::string(40, 'x') + "        \n" + std::string(40, 'y') + "\t\t\n", true},
    };
    std::vector<fs::path> files;
    // With a time thirty days back, a rewrite with the very same bytes would still show.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (const Case& c : cases) {
        files.push_back(home_ / "notes" / c.name);
        writeFile(files.back(), c.bytes);
        fs::last_write_time(files.back(), old);
    }
    CompressionPanel* panel = open(files);
    ASSERT_TRUE(panel);
    // The real engine works in the background, so each check first lets finished work reach the
    // panel.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !finished_.empty();
    }, 60s));
    std::vector<std::string> backups;
    // The backup folder is made only when something is backed up, and iterating over a missing one
    // would throw.
    if (fs::exists(originals()))
        for (const auto& entry : fs::recursive_directory_iterator(originals()))
            if (entry.is_regular_file()) backups.push_back(entry.path().filename().string());
    EXPECT_EQ(backups, std::vector<std::string>{"spaces.txt"});
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(fs::exists(files[i]));
        // Both sides are truth values: bytes and time must be the old ones exactly for the files
        // that do not shrink, and must have changed for the one that does.
        EXPECT_EQ(readFile(files[i]) == cases[i].bytes, !cases[i].shrinks);
        EXPECT_EQ(fs::last_write_time(files[i]) == old, !cases[i].shrinks);
        EXPECT_EQ(panel->jobs()[i].result.has_value(), cases[i].shrinks);
        EXPECT_TRUE(panel->jobs()[i].failure.isEmpty()) << "nothing gained is no failure";
    }
}

TEST_F(CompressionPanelTest, AReplacementThatFailsIsAFailure) {
    const fs::path file = picture("a.png");
    CompressionPanel* panel = open({file});
    ASSERT_TRUE(panel);
    // The backups cannot be made: a file stands where their folder goes.
    writeFile(support(), "in the way");
    // The engine succeeds here and the step after it fails. Without a backup the original must not
    // be replaced, so the smaller file is given up and a.png keeps its bytes.
    engine_.end(0, "a.png");
    deliver();
    EXPECT_EQ(panel->card()->values().failure, "Could not compress: “a.png” could not be replaced");
    EXPECT_EQ(readFile(file), std::string(1000, 'p'));
}

}  // namespace
}  // namespace pelmar::test
