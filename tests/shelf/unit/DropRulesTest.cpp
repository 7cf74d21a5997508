// What a drop or paste turns into: files within their limits, image bytes,
// data URLs, web links, promised files, and the names of what is written.
#include "shelf/DropReceiver.h"
#include "platform/Pasteboard.h"
#include "shelf/core/DropRules.h"
#include "shelf/core/PromiseCollector.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DropReceiver::Files;

// The bytes are a real encoded PNG, so code that looks at content rather than the declared type
// can recognise them. A new QImage holds uninitialised pixels, hence the fill before saving.
QByteArray pngBytes(QSize size = {1, 1}) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One percent-encoded file URL per line, each ended by CRLF as the text/uri-list format requires.
// An empty vector gives an empty list.
QByteArray uriList(const std::vector<fs::path>& files) {
    QByteArray list;
    for (const fs::path& file : files)
        list += QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded() + "\r\n";
    return list;
}

// Declares the URI list type and supplies its data. Other tests declare a type with no data behind
// it, to stand for a read that failed.
MemoryPasteboard filesBoard(const std::vector<fs::path>& files) {
    return MemoryPasteboard({DropPasteboard::uriListType}, {{DropPasteboard::uriListType, uriList(files)}});
}

// The type can be overridden because strings are offered under more than one name, such as
// UTF8_STRING.
MemoryPasteboard textBoard(const QByteArray& text, const QString& type = QStringLiteral("text/plain")) {
    return MemoryPasteboard({type}, {{type, text}});
}

// A file of `size` bytes that takes no room on the disk.
fs::path sparse(const fs::path& folder, const std::string& name, qint64 size) {
    // O_TRUNC empties a file of the same name first, so ftruncate then extends from nothing and
    // leaves one hole of the wanted size. That is how a 3 GiB case costs no disk space or writing
    // time.
    const fs::path file = folder / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return file;
}

// Members are initialised in the order they are declared. The home must come first because the
// path in files is built from it, and tempFolder() is asked only once the home exists. The tests
// compare parent paths with temp, so it has to be the same folder the receiver reports.
class DropRules : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path files = home / "files";
    fs::path temp = *DropReceiver::tempFolder();
    void SetUp() override { fs::create_directories(files); }
};

TEST_F(DropRules, FilesKeepTheirOrderWithinTheSizeLimits) {
    struct Case {
        const char* name;
        qint64 size;
        bool kept;
    };
    // Both limits include their last byte: 300 MiB is 300 * 1024 * 1024 = 314572800 and passes,
    // while 314572801 does not. The LL matters in the shifted sizes: 3 << 30 is 3221225472, more
    // than a 32-bit int holds.
    const Case cases[] = {
        {"huge.mov", 3LL << 30, false},                       // 3 GiB movie
        {"exact.mp4", 2147483648LL, true},                     // 2 GiB exactly
        {"over.mkv", 2147483649LL, false},
        {"limit.zip", 314572800, true},                        // 300 MiB
        {"over.zip", 314572801, false},                        // one byte more
        {"big.png", 400LL << 20, false},                       // pictures are no movies
        {"noextension", 314572801, false},
    };
    std::vector<fs::path> all;
    for (const Case& c : cases) all.push_back(sparse(files, c.name, c.size));
    // This file is never created, so asking for its size fails. A failed size check must not drop
    // the file from the result.
    const fs::path missing = files / "vanished.txt";  // its size cannot be read: kept
    all.push_back(missing);
    std::vector<fs::path> want;
    // The expected list is built in input order, giving exact.mp4, limit.zip and then
    // vanished.txt. Comparing whole vectors therefore checks the order as well as the choice.
    for (size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].kept) want.push_back(all[i]);
    want.push_back(missing);
    EXPECT_EQ(DropReceiver::files(filesBoard(all)), want);
}

TEST_F(DropRules, SpecialFilesAreLeftOutButFoldersPass) {
    // The picture extension is deliberate: a FIFO has to be left out for its file type, even when
    // its name looks like an image.
    const fs::path fifo = files / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socketFile = files / "socket";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
    // Binding is what creates the socket's entry in the file system; socket() alone leaves nothing
    // to put on the board.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const fs::path folder = files / "album";
    fs::create_directories(folder);

    // The board mixes a FIFO, a socket, a character device and a folder. Only the folder comes
    // through, so special files are removed one by one and do not spoil the whole drop.
    EXPECT_EQ(DropReceiver::files(filesBoard({fifo, socketFile, "/dev/null", folder})), std::vector<fs::path>{folder});
    EXPECT_FALSE(DropReceiver::accepts(filesBoard({fifo}))) << "a FIFO alone is no drag worth a tile";
    ::close(s);
}

// Accepting and resolving are separate questions. A board can be accepted on its declared types
// while resolveLocally still finds nothing, because the data is unreadable, is not an image, or is
// a web link that has no local file behind it.
TEST_F(DropRules, AcceptsAndResolvesInTheirOwnOrders) {
    const fs::path photo = sparse(files, "photo.jpg", 10);
    const QByteArray png = pngBytes();
    // The leading blanks and the trailing newline belong to the case: the text must be trimmed
    // before it is recognised as a data URL.
    const QByteArray dataURL = "  data:image/png;base64," + png.toBase64() + "\n";
    const QString uri = DropPasteboard::uriListType;

    struct Case {
        const char* what;
        MemoryPasteboard board;
        bool accepted;
        // What resolving gives: nothing, the dropped file, or a written file with this extension.
        std::optional<QString> writtenExtension;
        // Defaults to false so that only the row with a real dropped file has to set it.
        bool givesDroppedFile = false;
    };
    // Declared files, images and Mozilla URLs are accepted even when unreadable, but plain strings
    // must show suitable content first. The UTF-16 row passes its length explicitly, since ASCII
    // text in UTF-16 is full of zero bytes that would end a C string early. Its 31 characters plus
    // the terminating zero make 32 units, or 2 * 32 = 64 bytes.
    const std::vector<Case> cases = {
        {"files and an image: the files win",
         MemoryPasteboard({uri, "image/png"}, {{uri, uriList({photo})}, {"image/png", png}}), true, {}, true},
        {"PNG bytes declared only as JPEG", MemoryPasteboard({"image/jpeg"}, {{"image/jpeg", png}}), true, "png"},
        {"PNG bytes as TIFF and PNG: PNG is read",
         MemoryPasteboard({"image/tiff", "image/png"}, {{"image/tiff", "not a tiff"}, {"image/png", png}}), true,
         "png"},
        {"PDF bytes declared as PNG", MemoryPasteboard({"image/png"}, {{"image/png", "%PDF-1.4\n%%EOF"}}), true, {}},
        {"just some words", textBoard("just some words"), false, {}},
        {"a blob: link around an https address", textBoard("blob:https://example.com/1f2e"), false, {}},
        {"a data URL with blanks around it", textBoard(dataURL), true, "png"},
        {"a data URL as UTF8_STRING", textBoard(dataURL, "UTF8_STRING"), true, "png"},
        {"a data URL without base64", textBoard("data:image/png," + png.toBase64()), false, {}},
        {"a base64 data URL of text", textBoard("data:text/plain;base64,aGVsbG8="), false, {}},
        {"a data URL decoding to nothing", textBoard("data:image/png;base64,!!!!"), false, {}},
        {"an SVG data URL", textBoard("data:image/svg+xml;base64," + QByteArray("<svg/>").toBase64()), true, "svg"},
        {"a declared URI list that could not be read (another program's drag)",
         MemoryPasteboard({uri}, {}), true, {}},
        {"a declared image type that could not be read", MemoryPasteboard({"image/webp"}, {}), true, {}},
        {"a declared Mozilla URL that could not be read", MemoryPasteboard({"text/x-moz-url"}, {}), true, {}},
        {"a declared string that could not be read", MemoryPasteboard({"text/plain"}, {}), false, {}},
        {"a web link in a URI list", MemoryPasteboard({uri}, {{uri, "https://example.com/cat.jpg\r\n"}}), true, {}},
        {"a Mozilla URL in UTF-16",
         MemoryPasteboard({"text/x-moz-url"},
                          {{"text/x-moz-url",
                            QByteArray(reinterpret_cast<const char*>(u"https://example.com/a.png\nA cat"), 2 * 32)}}),
         true, {}},
        {"a remote file URL is no local file", MemoryPasteboard({uri}, {{uri, "file://server/share/a.png\r\n"}}),
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DropReceiver::accepts(c.board), c.accepted);
        // Resolving may write into temp, so each row that expects a written file removes it again.
        const auto local = DropReceiver::resolveLocally(c.board, temp);
        if (c.givesDroppedFile) {
            // The result is the original path, not a copy made in temp.
            EXPECT_EQ(local, std::optional<Files>(Files{photo}));
        } else if (c.writtenExtension) {
            // ASSERT leaves the test here, so front() below is never reached on an empty or absent
            // list.
            ASSERT_TRUE(local && local->size() == 1);
            const fs::path file = local->front();
            EXPECT_EQ(file.parent_path(), temp);
            // The extension comes from the bytes where they decide: PNG data declared as JPEG is
            // still written as .png. The six hex digits vary, so the name is matched by pattern.
            EXPECT_TRUE(QRegularExpression("^Dropped image-[0-9A-F]{6}\\." + *c.writtenExtension + "$")
                            .match(QString::fromStdString(file.filename().string()))
                            .hasMatch())
                << file;
            fs::remove(file);
        } else {
            // Nothing found is an absent value, not an empty list. The callback of resolve, in
            // contrast, reports the same outcome as an empty list.
            EXPECT_EQ(local, std::nullopt);
        }
    }
}

TEST_F(DropRules, ResolvingWithNothingLocalCallsBackAtOnceWithNothing) {
    for (const MemoryPasteboard& board :
         {textBoard("just some words"), MemoryPasteboard({"image/png"}, {{"image/png", "%PDF-1.4"}})}) {
        // The optional separates a callback that never ran from one that ran with an empty list:
        // an unset optional does not equal Files{}.
        std::optional<Files> got;
        QObject context;
        DropReceiver::resolve(board, &context, [&](Files files) { got = std::move(files); });
        EXPECT_EQ(got, Files{}) << "before resolve returns";
    }
    // The PDF bytes are turned down before anything is written, so no file is left to clean up.
    EXPECT_TRUE(test::entryNames(temp).empty());
}

TEST_F(DropRules, TemporaryFilesGetCleanNamesAndPrivateModes) {
    struct Case {
        std::optional<QString> name;
        QString base;
    };
    const QString hundred(100, u'a');
    // Letters, digits, blanks, underscores and hyphens stay; slashes, dots, colons and exclamation
    // marks go. A name with nothing left falls back to the default. The last row has 61 characters
    // and is cut to 60. The two Korean characters take three bytes each in UTF-8, so the kept name
    // is 59 + 3 = 62 bytes long: the limit counts characters, not bytes.
    const std::vector<Case> cases = {
        {"photo/../x:y", "photoxy"},
        {hundred, QString(60, u'a')},
        {"!!!...///", "Dropped image"},
        {std::nullopt, "Dropped image"},
        {"Zürich 2024_final-v2", "Zürich 2024_final-v2"},
        {QString(59, u'b') + QString::fromUtf8("\xea\xb0\x80\xea\xb0\x81"), QString(59, u'b') + QString::fromUtf8("\xea\xb0\x80")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        EXPECT_EQ(DropReceiver::cleanName(c.name), c.base);
        const auto file = DropReceiver::writeTemp("qel", c.name, "png", temp);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->parent_path(), temp);
        const QString name = QString::fromStdString(file->filename().string());
        // The base is escaped because it is literal text inside a pattern. The random suffix keeps
        // files with the same base apart.
        EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(c.base) + "-[0-9A-F]{6}\\.png$")
                        .match(name)
                        .hasMatch())
            << name.toStdString();
        EXPECT_EQ(test::readFile(*file), "qel");
        struct stat st {};
        ASSERT_EQ(::stat(file->c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries. Only the owner may read or
        // write the file, and nobody may execute it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        fs::remove(*file);
    }
}

TEST_F(DropRules, AFailedWriteLeavesNoFile) {
    // The target folder is not created on demand; a missing one makes the write fail.
    EXPECT_EQ(DropReceiver::writeTemp("x", "a", "png", temp / "missing"), std::nullopt);
    // A write cut short (here by a file-size limit, as by a full disk): the
    // part written goes again.
    const fs::path folder = home / "limited";
    fs::create_directories(folder);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the write
    // fails with an error instead, and that is the path under test.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. With the hard limit untouched, an unprivileged process can
    // raise it again afterwards. The 4096 bytes written below are four times what fits.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = DropReceiver::writeTemp(QByteArray(4096, 'x'), "big", "png", folder);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handling apply to the whole process, so both are restored before any
    // expectation can print. The limit goes first: with the default handler back and the small
    // limit still set, a large write elsewhere could end the test run.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(written, std::nullopt);
    EXPECT_TRUE(test::entryNames(folder).empty());
}

TEST_F(DropRules, WebLinksAndDataURLs) {
    struct Case {
        QString text;
        bool web;
    };
    // A web link needs the http or https scheme in any letter case and a host. Blanks around it
    // are ignored.
    for (const Case& c : std::vector<Case>{{"https://example.com/a.png", true},
                                           {"  HTTP://Example.com  \n", true},
                                           {"https:///nohost", false},
                                           {"ftp://example.com/a.png", false},
                                           {"file:///etc/passwd", false},
                                           {"blob:https://example.com/x", false},
                                           {"example.com/a.png", false},
                                           {"", false}})
        EXPECT_EQ(DropReceiver::webURL(c.text).has_value(), c.web) << c.text.toStdString();
    EXPECT_EQ(DropReceiver::webURL(std::nullopt), std::nullopt);

    const QByteArray png = pngBytes();
    const auto image = DropReceiver::dataURLImage(QString::fromLatin1("data:image/png;base64," + png.toBase64()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->data, png);
    EXPECT_EQ(image->mimeType, "image/png");
    // Stray characters are skipped; the header needs "base64" and an image type.
    EXPECT_TRUE(DropReceiver::dataURLImage(QString::fromLatin1("data:image/png;charset=x;base64," +
                                                               png.toBase64().insert(8, "\n \t"))));
    // Each of these breaks one part of the header: no image type, a capital letter in the scheme,
    // and no comma before the data.
    EXPECT_FALSE(DropReceiver::dataURLImage(QString::fromLatin1("data:;base64," + png.toBase64())));
    EXPECT_FALSE(DropReceiver::dataURLImage(QStringLiteral("Data:image/png;base64,AAAA")));
    EXPECT_FALSE(DropReceiver::dataURLImage(QStringLiteral("data:image/png;base64")));
    // Over the limit: refused by its decoded size, and a long text before any decoding.
    EXPECT_FALSE(DropReceiver::dataURLImage(QString::fromLatin1("data:image/png;base64," + png.toBase64()), 10));
    // Four base64 characters carry three bytes, so 8192 of them decode to 8192 / 4 * 3 = 6144,
    // exactly the limit in the next check, which is inclusive. The decoded bytes are all zero and
    // no real PNG, so the function goes by the declared type and leaves the content alone.
    const QString longText = "data:image/png;base64," + QString(8192, u'A');
    EXPECT_TRUE(DropReceiver::dataURLImage(longText, 6144));
    EXPECT_FALSE(DropReceiver::dataURLImage(longText + QString(4096 + 8, u'A'), 3000));
}

TEST_F(DropRules, ImagesAreChosenByName) {
    // Only the extension counts, in any letter case. The order is kept, and movies, documents and
    // names without an extension are left out.
    const Files given{"/a/shot.PNG", "/a/notes.pdf", "/a/vector.svg", "/a/clip.mov", "/a/noext", "/a/photo.jpeg"};
    EXPECT_EQ(DropReceiver::images(given), (Files{"/a/shot.PNG", "/a/vector.svg", "/a/photo.jpeg"}));
}

// A promise that delivers its files from a thread of its own, or never.
class FakePromise final : public FilePromise {
public:
    FakePromise(std::vector<std::string> names, bool delivers) : names_(std::move(names)), delivers_(delivers) {}
    ~FakePromise() override {
        // Destroying a thread that is still joinable terminates the program. A promise that never
        // delivered has no thread to join, hence the check. Joining also keeps this object alive
        // while the worker uses its members.
        if (thread_.joinable()) thread_.join();
    }
    // The number of reports to expect, errors included, since an empty name stands for a failed
    // file.
    int count() const override { return int(names_.size()); }
    void deliver(const fs::path& folder, std::function<void(std::optional<fs::path>)> received) override {
        if (!delivers_) {
            // Folder and callback are copied into the closure, so a test can make the report long
            // after deliver has returned.
            late_ = [folder, received] { received(folder / "late.png"); };
            return;
        }
        // Reports come from this worker thread, not from the caller's, so the receiver has to cope
        // with calls from several threads at once.
        thread_ = std::thread([this, folder, received] {
            for (const std::string& name : names_) {
                if (name.empty()) {
                    received(std::nullopt);  // an error
                    continue;
                }
                // The file is complete on disk before its path is reported.
                test::writeFile(folder / name, "x");
                received(folder / name);
            }
            // Set after the last report, so a test that sees it knows every received call has
            // returned.
            done = true;
        });
    }
    // Empty until deliver has run on a promise that does not deliver; calling it before then would
    // throw.
    std::function<void()> late_;
    // Atomic because the worker sets it while the test thread polls it.
    std::atomic<bool> done{false};

private:
    std::vector<std::string> names_;
    bool delivers_;
    std::thread thread_;
};

TEST_F(DropRules, PromisesAreHandedOnOnceWhenAllReportedOrAtTheDeadline) {
    FakeDelays delays;
    QObject context;
    {
        std::vector<Files> calls;
        // Promise a reports one file and one error, promise b one file: three reports are needed
        // before the result is complete, and two files come out of them.
        auto a = std::make_shared<FakePromise>(std::vector<std::string>{"a.png", ""}, true);
        auto b = std::make_shared<FakePromise>(std::vector<std::string>{"b.png"}, true);
        ASSERT_TRUE(DropReceiver::receivePromises({a, b}, temp, &context, delays,
                                                  [&](Files files) { calls.push_back(std::move(files)); }));
        // The workers may already have finished here. The result still waits, so a caller can
        // finish its own setup after the call without being interrupted by the callback.
        EXPECT_TRUE(calls.empty()) << "never before receivePromises returns";
        ASSERT_TRUE(test::waitUntil([&] { return !calls.empty(); }));
        ASSERT_EQ(calls.size(), 1u);
        // Only the number is checked, because two threads report in no fixed order.
        EXPECT_EQ(calls[0].size(), 2u) << "the error is not a file";
        delays.advance(20s);
        QCoreApplication::processEvents();
        EXPECT_EQ(calls.size(), 1u) << "the deadline finds it handed on";
    }
    {
        std::vector<Files> calls;
        auto arrives = std::make_shared<FakePromise>(std::vector<std::string>{"c.png"}, true);
        auto never = std::make_shared<FakePromise>(std::vector<std::string>{"d.png"}, false);
        ASSERT_TRUE(DropReceiver::receivePromises({arrives, never}, temp, &context, delays,
                                                  [&](Files files) { calls.push_back(std::move(files)); }));
        // Waits until c.png has been reported, so the clock below is not moved while its worker is
        // still busy.
        ASSERT_TRUE(test::waitUntil([&] { return arrives->done.load(); }));
        delays.advance(19'999ms);
        // Gives whatever is queued its turn. An empty result then means the second promise is
        // still awaited, not that events were left unprocessed.
        QCoreApplication::processEvents();
        EXPECT_TRUE(calls.empty());
        // This completes the 20 s. The files that did arrive are handed on from within advance,
        // without another round of events.
        delays.advance(1ms);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 1u);
        EXPECT_EQ(calls[0][0].filename(), "c.png");
        never->late_();  // a file after the deadline is not reported
        QCoreApplication::processEvents();
        EXPECT_EQ(calls.size(), 1u);
    }
    // With no promises there is nothing to wait for: the call returns false and the callback must
    // never run, which FAIL enforces.
    EXPECT_FALSE(DropReceiver::receivePromises({}, temp, &context, delays, [](Files) { FAIL(); }));
    auto p = std::make_shared<FakePromise>(std::vector<std::string>{"e.png"}, true);
    // A regular file in place of the parent folder makes creating the folder fail whatever the
    // permissions are, so the test also holds for a privileged user.
    test::writeFile(home / "file-not-folder", "x");
    EXPECT_FALSE(DropReceiver::receivePromises({p}, home / "file-not-folder/x", &context, delays, [](Files) { FAIL(); }))
        << "a folder that cannot be made";
}

TEST_F(DropRules, AcceptedTypesBeginWithFilesAndEndWithStrings) {
    // The order of this list is part of what is checked: files come first and plain text last.
    const QStringList& types = DropReceiver::acceptedTypes();
    ASSERT_FALSE(types.isEmpty());
    EXPECT_EQ(types.front(), "text/uri-list");
    EXPECT_TRUE(types.contains("image/png"));
    EXPECT_TRUE(types.contains("text/x-moz-url"));
    EXPECT_EQ(types.back(), "text/plain");
    EXPECT_TRUE(DropReceiver::promiseTypes().isEmpty());
}

}  // namespace
}  // namespace pelmar

namespace pelmar {
namespace {

TEST(GeneralPasteboard, ReadsWhatADropUsesWithoutTheSelectionsOwnTargets) {
    FakePasteboard clipboard;
    clipboard.copy({"TARGETS", "TIMESTAMP", "text/uri-list", "image/png", "application/x-secret", "text/plain"},
                   {{"text/uri-list", "file:///tmp/a.png\r\n"}, {"image/png", "PNG"}, {"application/x-secret", "s"},
                    {"text/plain", "words"}});
    QObject context;
    // Stays null until the callback has run, which is how the wait below knows the read is over.
    std::shared_ptr<MemoryPasteboard> read;
    readGeneralPasteboard(clipboard, &context, [&](std::shared_ptr<MemoryPasteboard> p) { read = std::move(p); });
    ASSERT_TRUE(test::waitUntil([&] { return read != nullptr; }));
    // The selection's own targets, TARGETS and TIMESTAMP, are gone and the rest keep their order.
    // The type that is never fetched is still listed, so a listed type does not promise data.
    EXPECT_EQ(read->types(), QStringList({"text/uri-list", "image/png", "application/x-secret", "text/plain"}));
    EXPECT_EQ(read->data("text/uri-list"), QByteArray("file:///tmp/a.png\r\n"));
    EXPECT_EQ(read->data("image/png"), QByteArray("PNG"));
    EXPECT_EQ(read->data("text/plain"), QByteArray("words"));
    EXPECT_FALSE(read->data("application/x-secret")) << "a drop never reads it, so it is not fetched";
}

TEST(GeneralPasteboard, AnEmptyClipboardGivesAnEmptyPasteboard) {
    FakePasteboard clipboard;
    QObject context;
    std::shared_ptr<MemoryPasteboard> read;
    readGeneralPasteboard(clipboard, &context, [&](std::shared_ptr<MemoryPasteboard> p) { read = std::move(p); });
    // Even with nothing on the clipboard the callback runs and passes a real object. The wait
    // would time out if it were skipped or given null.
    ASSERT_TRUE(test::waitUntil([&] { return read != nullptr; }));
    EXPECT_TRUE(read->types().isEmpty());
}

}  // namespace
}  // namespace pelmar
