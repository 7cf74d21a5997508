/*
 * Checks a settings store that keeps its values in one JSON file: what typed reads accept, when a
 * write is refused, and what becomes of a file that cannot be used. The fixture gives each test a
 * temporary home and a path in it that does not exist at first. Tests write through one Defaults
 * object and often read through a second one, so they see what the file carries and not what the
 * first object remembers. Damaged files, links and failing writes are set up on the real file
 * system, and the folder listing afterwards shows whether anything was left behind.
 */
#include "platform/core/Defaults.h"
#include "platform/core/Folders.h"

#include "support/TestSupport.h"

#include <QSignalSpy>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace pelmar;
namespace fs = std::filesystem;

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    // Declared before the path, which is built from it: members are initialized in the order they
    // are declared.
    test::TempHome home;
    fs::path file = home / "config" / "pelmar" / "defaults.json";

    // Lists the settings folder by name, in no particular order. The folder has to exist, since
    // the iterator throws otherwise.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(DefaultsTest, TheUserStoreLivesInTheConfigFolder) {
    EXPECT_EQ(Defaults(Folders::config() / "pelmar" / "defaults.json").file(),
              Folders::config() / "pelmar" / "defaults.json");
}

TEST_F(DefaultsTest, AbsentKeysReadAsNothing) {
    Defaults defaults(file);
    EXPECT_FALSE(defaults.contains("missing"));
    // The untyped read says "absent" with an invalid QVariant, the typed ones with an empty
    // optional, so callers can tell a missing value from a stored 0 or false.
    EXPECT_FALSE(defaults.value("missing").isValid());
    EXPECT_EQ(defaults.boolean("missing"), std::nullopt);
    EXPECT_EQ(defaults.integer("missing"), std::nullopt);
    EXPECT_EQ(defaults.string("missing"), std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "reading creates nothing";
}

// What each typed read gives for each kind of stored value, after a reload
// from the file, so the types are those the file carries.
TEST_F(DefaultsTest, TypedReadsOnlyAnswerForTheirOwnType) {
    {
        // The writer's scope ends before the file is opened again, so the reads below cannot lean
        // on anything it kept in memory.
        Defaults writer(file);
        ASSERT_TRUE(writer.set("flag", true));
        ASSERT_TRUE(writer.set("one", 1));
        ASSERT_TRUE(writer.set("half", 0.5));
        ASSERT_TRUE(writer.set("whole", 2.0));
        ASSERT_TRUE(writer.set("name", QStringLiteral("bar")));
        // The length is given because the first byte is zero; taken as a C string the array would
        // be empty.
        ASSERT_TRUE(writer.set("blob", QByteArray("\x00\xff\x10", 3)));
    }
    Defaults d(file);
    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_EQ(d.integer("flag"), std::nullopt) << "a Boolean is not a number";
    EXPECT_EQ(d.boolean("one"), std::nullopt) << "an integer 1 is not a Boolean";
    EXPECT_EQ(d.integer("one"), 1);
    EXPECT_EQ(d.real("one"), 1.0) << "integers read as doubles";
    EXPECT_EQ(d.integer("half"), std::nullopt);
    EXPECT_EQ(d.real("half"), 0.5);
    EXPECT_EQ(d.integer("whole"), std::nullopt) << "2.0 stays a double";
    // Integers widen to doubles but doubles do not narrow, even when whole. The file therefore has
    // to keep 2.0 apart from 2.
    EXPECT_EQ(d.real("whole"), 2.0);
    EXPECT_EQ(d.string("name"), QStringLiteral("bar"));
    EXPECT_EQ(d.data("name"), std::nullopt);
    EXPECT_EQ(d.data("blob"), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(d.string("blob"), std::nullopt);
}

TEST_F(DefaultsTest, ValuesRoundTripThroughTheFile) {
    const QVariantMap nested{{"x", 12}, {"list", QVariantList{true, 3, "s"}}};
    const QVariantList list{1, 2.5, QStringLiteral("three"), QVariantMap{{"k", false}}};
    {
        Defaults writer(file);
        // The dots belong to the key: it is one name, not a path into nested dictionaries.
        ASSERT_TRUE(writer.set("panelAnchor.bar.42", QStringLiteral("{10, 20}")));
        ASSERT_TRUE(writer.set("list", list));
        ASSERT_TRUE(writer.set("dict", nested));
        // A double can hold this value exactly, so the number alone would not show a change of
        // type. Reading it with integer() does, because that gives nothing for a stored double.
        ASSERT_TRUE(writer.set("big", qint64(1) << 53));
        ASSERT_TRUE(writer.set("gone", 5));
        ASSERT_TRUE(writer.remove("gone"));
    }
    Defaults reader(file);
    EXPECT_EQ(reader.string("panelAnchor.bar.42"), QStringLiteral("{10, 20}"));
    const auto readList = reader.array("list");
    ASSERT_TRUE(readList);
    ASSERT_EQ(readList->size(), 4);
    // The list was filled with an int, but integers come back as 64-bit values. Code that checks
    // the type of an element has to expect LongLong.
    EXPECT_EQ(readList->at(0).typeId(), QMetaType::LongLong);
    EXPECT_EQ(readList->at(1).toDouble(), 2.5);
    EXPECT_EQ(readList->at(3).toMap().value("k").typeId(), QMetaType::Bool);
    const auto dict = reader.dictionary("dict");
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->value("x").toLongLong(), 12);
    EXPECT_EQ(dict->value("list").toList().at(0).typeId(), QMetaType::Bool);
    EXPECT_EQ(reader.integer("big"), qint64(1) << 53);
    EXPECT_FALSE(reader.contains("gone"));
}

TEST_F(DefaultsTest, UnstorableValuesAreRefused) {
    Defaults d(file);
    // JSON has no way to write NaN, nor a point. The set is refused before anything changes: the
    // key stays absent and no file is created.
    EXPECT_EQ(d.set("nan", std::nan("")).error(), DefaultsError::unsupportedValue);
    EXPECT_EQ(d.set("point", QPointF(1, 2)).error(), DefaultsError::unsupportedValue);
    EXPECT_FALSE(d.contains("nan"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DefaultsTest, ChangesAreAnnouncedOncePerRealChange) {
    Defaults d(file);
    QSignalSpy spy(&d, &Defaults::changed);
    ASSERT_TRUE(d.set("a", 1));
    ASSERT_TRUE(d.set("a", 1));    // same value: no write, no signal
    ASSERT_TRUE(d.set("a", 1.0));  // a double is a different value
    ASSERT_TRUE(d.remove("a"));
    ASSERT_TRUE(d.remove("a"));
    // The three signals come from the first set, the change from 1 to 1.0 and the first remove.
    // Removing a key that is already gone succeeds silently.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), "a");
}

TEST_F(DefaultsTest, ReloadAnnouncesWhatAnotherWriterChanged) {
    Defaults mine(file);
    ASSERT_TRUE(mine.set("kept", 1));
    ASSERT_TRUE(mine.set("edited", 1));
    // Opened after the two writes above, so it starts with both keys; its own writes then carry
    // "kept" along instead of dropping it.
    Defaults other(file);
    ASSERT_TRUE(other.set("edited", 2));
    ASSERT_TRUE(other.set("added", true));
    // Attached after this store's own writes, so the signals counted are those of the reload.
    QSignalSpy spy(&mine, &Defaults::changed);
    mine.reload();
    QStringList keys;
    for (const auto& args : spy)
        keys << args.at(0).toString();
    // The order in which a reload announces keys is not part of the contract, so they are sorted
    // before comparing. "kept" has the same value on both sides and is not announced.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"added", "edited"}));
    EXPECT_EQ(mine.integer("edited"), 2);
}

TEST_F(DefaultsTest, ReplacesTheFileWithoutLeavingTemporaries) {
    Defaults d(file);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(d.set("count", i));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"defaults.json"});
    // The file is readable and writable by its owner and by nobody else, and replacing it must not
    // loosen that.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DefaultsTest, AFailedWriteKeepsTheOldFileAndValue) {
    Defaults d(file);
    ASSERT_TRUE(d.set("name", QStringLiteral("old")));
    const std::string before = test::readFile(file);

    // A file-size limit makes the write fail partway, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error the store can handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft limit alone. The hard limit stays as it was, which is what allows an
    // ordinary user to raise the soft one again afterwards. The value of 20000 characters below
    // cannot fit in 4096 bytes.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QSignalSpy spy(&d, &Defaults::changed);
    const auto result = d.set("name", QString(20000, QChar('x')));
    // Undone before the first assertion, because a failed ASSERT leaves the function and would
    // keep the limit in force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DefaultsError::writeFailed);
    // A failed set has no effect in memory either: the old value still reads back, no change is
    // announced and the partly written temporary is gone.
    EXPECT_EQ(d.string("name"), QStringLiteral("old"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"defaults.json"});
}

TEST_F(DefaultsTest, AnEmptyFileCountsAsEmpty) {
    fs::create_directories(file.parent_path());
    // A file of zero bytes is not valid JSON, yet it holds nothing worth keeping. It is treated
    // like a missing one and not set aside.
    test::writeFile(file, "");
    Defaults d(file);
    ASSERT_TRUE(d.set("a", 1));
    EXPECT_EQ(d.setAsideDamaged(), std::nullopt);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"defaults.json"});
}

// A file that cannot be read is kept aside at the first change, never written
// over, and said once on standard error; the store starts empty.
TEST_F(DefaultsTest, UnreadableFilesAreKeptAside) {
    std::string deep = "{\"a\": ";
    deep += std::string(50000, '[') + std::string(50000, ']') + "}";
    struct Case {
        const char* name;
        std::function<void()> make;
        // The words expected in brackets in the message on standard error.
        const char* reason;
    };
    const Case cases[] = {
        {"missingBrace", [&] { test::writeFile(file, "{\"a\": 1"); }, "not valid JSON"},
        {"notJson", [&] { test::writeFile(file, "not json"); }, "not valid JSON"},
        {"hugeNumber", [&] { test::writeFile(file, "{\"a\": 1e400}"); }, "not valid JSON"},
        {"loneSurrogate", [&] { test::writeFile(file, "{\"a\": \"\\ud800\"}"); }, "not valid JSON"},
        {"invalidUtf8", [&] { test::writeFile(file, "{\"a\": \"\xff\xfe\"}"); }, "not valid JSON"},
        {"topLevelArray", [&] { test::writeFile(file, "[1, 2]"); }, "not a JSON object"},
        {"nested50000", [&] { test::writeFile(file, deep); }, "nested too deeply"},
        {"over16MiB",
         [&] {
             test::writeFile(file, "{}");
             fs::resize_file(file, 16 * 1024 * 1024 + 1);  // sparse: costs no disk
         },
         "larger than 16 MiB"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [&] { fs::create_directories(file / "inside"); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        c.make();
        const auto before = fs::status(file).type();
        // Only a regular file can be read here: opening the FIFO would wait for a writer, and a
        // folder has no bytes to compare.
        const std::string bytes = before == fs::file_type::regular ? test::readFile(file) : std::string();

        Defaults d(file);  // a FIFO must not hold this in open()
        EXPECT_FALSE(d.contains("a"));
        EXPECT_EQ(fs::status(file).type(), before) << "reading changes nothing";

        testing::internal::CaptureStderr();
        ASSERT_TRUE(d.set("b", 2));
        // The first set moves the bad file away and writes a new one. This second one must add
        // nothing to the message captured here.
        ASSERT_TRUE(d.set("c", 3));
        const std::string said = testing::internal::GetCapturedStderr();
        const fs::path kept = file.parent_path() / "defaults.json.damaged";
        EXPECT_EQ(said, "pelmar: could not read the settings file " + file.string() + " (" + c.reason +
                            "); kept it as " + kept.string() + " and started with default settings\n");
        EXPECT_EQ(fs::status(kept).type(), before);
        if (before == fs::file_type::regular) {
            // EXPECT_TRUE on the comparison keeps a mismatch from printing both files, one of
            // which is over 16 MiB.
            EXPECT_TRUE(test::readFile(kept) == bytes);
        }
        EXPECT_EQ(Defaults(file).integer("b"), 2);
        // The file was moved by the first set; this call just reports where it went. Having
        // reported it, the store answers with nothing from then on.
        EXPECT_EQ(d.setAsideDamaged(), kept);
        EXPECT_EQ(d.setAsideDamaged(), std::nullopt) << "reported once";
    }
}

TEST_F(DefaultsTest, KeptFilesAreNumberedAndNeverReplaced) {
    fs::create_directories(file.parent_path());
    // Takes the plain name in advance, so the two files below have to go to -2 and -3 and this one
    // must keep its content.
    test::writeFile(file.parent_path() / "defaults.json.damaged", "earliest");
    std::vector<std::string> kept;
    for (const char* text : {"{broken 1", "{broken 2"}) {
        test::writeFile(file, text);
        Defaults d(file);
        testing::internal::CaptureStderr();
        // Called before any set, this moves the file itself. No new settings file appears until
        // something is changed, hence the check below that the path is free.
        const auto aside = d.setAsideDamaged();  // at start, before any change
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(aside);
        kept.push_back(aside->filename().string());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(test::readFile(*aside), text);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"defaults.json.damaged-2", "defaults.json.damaged-3"}));
    EXPECT_EQ(test::readFile(file.parent_path() / "defaults.json.damaged"), "earliest");
}

TEST_F(DefaultsTest, AFileThatCannotBeSetAsideIsNeverWrittenOver) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, "{\"a\": 1,");
    Defaults d(file);
    // Without write permission on the folder the file can still be read, but neither be renamed
    // nor have a new file put beside it.
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);  // this thread only, without root's way past permissions
    testing::internal::CaptureStderr();
    const auto first = d.set("b", 2);
    const auto second = d.set("b", 3);
    const std::string said = testing::internal::GetCapturedStderr();
    // Identity and permissions are restored before the first assertion, so a failure cannot leave
    // later tests running under another user id.
    if (root)
        ::setfsuid(0);
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(first.error(), DefaultsError::writeFailed);
    EXPECT_EQ(second.error(), DefaultsError::writeFailed);
    // Two sets failed, but the warning appears once, so a program that changes settings often does
    // not fill standard error.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("changed settings will not be saved"), std::string::npos) << said;
    EXPECT_EQ(test::readFile(file), "{\"a\": 1,");

    // Once the folder is writable again the file goes aside after all.
    testing::internal::CaptureStderr();
    // Failing to move the file is not final: the store still knows it is damaged and tries again
    // on the next request.
    EXPECT_EQ(d.setAsideDamaged(), file.parent_path() / "defaults.json.damaged");
    testing::internal::GetCapturedStderr();
}

TEST_F(DefaultsTest, DeepValuesAreRefused) {
    QVariant deep = 1;
    // The depth limit lies somewhere between the two values tried: 200 nested lists are refused
    // and 20 nested maps are stored and read back.
    for (int i = 0; i < 200; ++i)
        deep = QVariantList{deep};
    Defaults d(file);
    EXPECT_EQ(d.set("deep", deep).error(), DefaultsError::unsupportedValue);
    QVariant shallow = 1;
    for (int i = 0; i < 20; ++i)
        shallow = QVariantMap{{"k", shallow}};
    ASSERT_TRUE(d.set("shallow", shallow));
    EXPECT_TRUE(Defaults(file).dictionary("shallow"));
}

// A linked settings file is read through its link and replaced beside its
// target; the link stays a link.
TEST_F(DefaultsTest, LinkedFilesAreWrittenAtTheirTarget) {
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // link, what it points to
        fs::path target;
        const char* content;  // of the target before; null: none
    };
    // Outside the settings folder, as with settings kept in a separate folder and linked into
    // place. The relative link climbs two levels, from config/pelmar to the home folder, and then
    // down into this one.
    const fs::path dots = home / "dotfiles";
    const Case cases[] = {
        {"relative", {{file, "../../dotfiles/pelmar.json"}}, dots / "pelmar.json", "{\"a\": 1}"},
        {"absolute", {{file, dots / "pelmar.json"}}, dots / "pelmar.json", "{\"a\": 1}"},
        {"chain", {{file, dots / "link.json"}, {dots / "link.json", "real/pelmar.json"}}, dots / "real/pelmar.json",
         "{\"a\": 1}"},
        {"dangling", {{file, dots / "new/pelmar.json"}}, dots / "new/pelmar.json", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dots);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        // For the dangling link the folder exists but the file does not, so the first set has to
        // create the target through the link.
        fs::create_directories(c.target.parent_path());
        if (c.content)
            test::writeFile(c.target, c.content);
        for (const auto& [link, to] : c.links)
            fs::create_symlink(to, link);

        Defaults d(file);
        // Reading follows the link. A dangling one counts as a missing file, not a damaged one, so
        // the key is simply absent.
        EXPECT_EQ(d.integer("a"), c.content ? std::optional<qint64>(1) : std::nullopt);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(d.set("b", 2));
        testing::internal::GetCapturedStderr();

        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), to);
        }
        EXPECT_EQ(Defaults(file).integer("b"), 2);
        // Read through the link and directly, the value is the same, so the write reached the
        // target and did not put a second file in the link's place.
        EXPECT_EQ(Defaults(c.target).integer("b"), 2);
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(c.target.parent_path()))
            if (!fs::is_symlink(entry.symlink_status()))
                beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{c.target.filename().string()})
            << "no temporary left beside the target";
    }
}

// A link to anything but a readable settings file is set aside itself, as
// "defaults.json.damaged" in the config folder; what it points to is never
// renamed, written or opened for writing, and the new settings file is a
// regular file of the config folder. A link to a good file is written
// through as before.
TEST_F(DefaultsTest, ALinkIsSetAsideItselfNeverItsTarget) {
    const fs::path dots = home / "dotfiles";
    const fs::path target = dots / "pelmar.json";
    const fs::path kept = file.parent_path() / "defaults.json.damaged";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;  // null: written through
    };
    const Case cases[] = {
        {"a folder",
         [&] {
             fs::create_directories(target);
             test::writeFile(target / "inside.txt", "mine");
         },
         "not a regular file"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }, "not a regular file"},
        {"a damaged file", [&] { test::writeFile(target, "{\"a\": "); }, "not valid JSON"},
        {"a good file", [&] { test::writeFile(target, "{\"a\": 1}"); }, nullptr},
    };
    // Both folders are rebuilt for each case, since a kept link from the case before would push
    // the next one to a numbered name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dots);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        fs::create_directories(dots);
        c.make();
        fs::create_symlink(target, file);
        // Taken before the store is opened, to compare with afterwards. It looks at the target
        // itself, not at the link that leads to it.
        const auto type = fs::symlink_status(target).type();

        Defaults d(file);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(d.set("b", 2));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Defaults(file).integer("b"), 2);

        EXPECT_EQ(fs::symlink_status(target).type(), type) << "the target stays what it was";
        std::vector<std::string> inDots;
        for (const auto& entry : fs::directory_iterator(dots))
            inDots.push_back(entry.path().filename().string());
        EXPECT_EQ(inDots, std::vector<std::string>{"pelmar.json"}) << "nothing beside the target";
        // The good file takes the other path: the link stays, the old key survives in the target
        // beside the new one, and nothing is said.
        if (!c.reason) {
            EXPECT_TRUE(fs::is_symlink(file));
            EXPECT_EQ(Defaults(target).integer("a"), 1);
            EXPECT_EQ(said, "");
            continue;
        }
        if (type == fs::file_type::regular) {
            EXPECT_EQ(test::readFile(target), "{\"a\": ");
        }
        if (type == fs::file_type::directory) {
            EXPECT_EQ(test::readFile(target / "inside.txt"), "mine");
        }
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
        // It was the link that was renamed, so what is kept is again a link, and it still leads to
        // the untouched target.
        EXPECT_TRUE(fs::is_symlink(kept));
        EXPECT_EQ(fs::read_symlink(kept), target);
        EXPECT_EQ(said, "pelmar: could not read the settings file " + file.string() + " (" + c.reason +
                            "); kept it as " + kept.string() + " and started with default settings\n");
    }
}

TEST_F(DefaultsTest, AValueOfTheWrongTypeIsNamedOnceOnStandardError) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, R"({"compressionLevel": "2", "showsCaptureCard": 1, "ok": true})");
    Defaults d(file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.integer("compressionLevel"), std::nullopt);
    // Read twice on purpose: the message expected below holds one line for this key. The missing
    // key further down causes none, since absence is normal.
    EXPECT_EQ(d.integer("compressionLevel"), std::nullopt);
    EXPECT_EQ(d.boolean("showsCaptureCard"), std::nullopt);
    EXPECT_EQ(d.boolean("ok"), true);
    EXPECT_EQ(d.boolean("missing"), std::nullopt);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "pelmar: the setting \"compressionLevel\" in " + file.string() +
                        " should be an integer but is a string; its default is used\n"
                        "pelmar: the setting \"showsCaptureCard\" in " + file.string() +
                        " should be a boolean but is an integer; its default is used\n");

    // A new value of the wrong type is named again.
    ASSERT_TRUE(d.set("compressionLevel", 1));
    // Replacing the value starts the reporting afresh, so the wrong type is named again. 1.5 is "a
    // number" in the message, and reading it with real() is fine and adds no line.
    ASSERT_TRUE(d.set("compressionLevel", 1.5));
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.integer("compressionLevel"), std::nullopt);
    EXPECT_EQ(d.real("compressionLevel"), 1.5);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("should be an integer but is a number"), std::string::npos) << said;
}

}  // namespace
