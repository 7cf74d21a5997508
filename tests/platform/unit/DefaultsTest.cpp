#include "platform/core/Defaults.h"
#include "platform/core/Folders.h"

#include "support/TestSupport.h"

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace pelmar;
namespace fs = std::filesystem;

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path file = home / "config" / "pelmar" / "defaults.json";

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
        Defaults writer(file);
        ASSERT_TRUE(writer.set("flag", true));
        ASSERT_TRUE(writer.set("one", 1));
        ASSERT_TRUE(writer.set("half", 0.5));
        ASSERT_TRUE(writer.set("whole", 2.0));
        ASSERT_TRUE(writer.set("name", QStringLiteral("bar")));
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
        ASSERT_TRUE(writer.set("panelAnchor.bar.42", QStringLiteral("{10, 20}")));
        ASSERT_TRUE(writer.set("list", list));
        ASSERT_TRUE(writer.set("dict", nested));
        ASSERT_TRUE(writer.set("big", qint64(1) << 53));
        ASSERT_TRUE(writer.set("gone", 5));
        ASSERT_TRUE(writer.remove("gone"));
    }
    Defaults reader(file);
    EXPECT_EQ(reader.string("panelAnchor.bar.42"), QStringLiteral("{10, 20}"));
    const auto readList = reader.array("list");
    ASSERT_TRUE(readList);
    ASSERT_EQ(readList->size(), 4);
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
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), "a");
}

TEST_F(DefaultsTest, ReloadAnnouncesWhatAnotherWriterChanged) {
    Defaults mine(file);
    ASSERT_TRUE(mine.set("kept", 1));
    ASSERT_TRUE(mine.set("edited", 1));
    Defaults other(file);
    ASSERT_TRUE(other.set("edited", 2));
    ASSERT_TRUE(other.set("added", true));
    QSignalSpy spy(&mine, &Defaults::changed);
    mine.reload();
    QStringList keys;
    for (const auto& args : spy)
        keys << args.at(0).toString();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"added", "edited"}));
    EXPECT_EQ(mine.integer("edited"), 2);
}

TEST_F(DefaultsTest, ReplacesTheFileWithoutLeavingTemporaries) {
    Defaults d(file);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(d.set("count", i));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"defaults.json"});
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DefaultsTest, AFailedWriteKeepsTheOldFileAndValue) {
    Defaults d(file);
    ASSERT_TRUE(d.set("name", QStringLiteral("old")));
    const std::string before = test::readFile(file);

    // A file-size limit makes the write fail partway, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QSignalSpy spy(&d, &Defaults::changed);
    const auto result = d.set("name", QString(20000, QChar('x')));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DefaultsError::writeFailed);
    EXPECT_EQ(d.string("name"), QStringLiteral("old"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"defaults.json"});
}

TEST_F(DefaultsTest, UnreadableFilesCountAsEmpty) {
    const char* documents[] = {"", "not json", "[1, 2]", "{\"a\": "};
    for (const char* text : documents) {
        fs::create_directories(file.parent_path());
        test::writeFile(file, text);
        Defaults d(file);
        EXPECT_FALSE(d.contains("a")) << text;
        ASSERT_TRUE(d.set("a", 1)) << text;
        EXPECT_EQ(Defaults(file).integer("a"), 1) << text;
    }
}

}  // namespace
