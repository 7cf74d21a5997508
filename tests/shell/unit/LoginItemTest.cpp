/*
 * Checks how the program writes its autostart entry, on two levels. The parameterised cases
 * compare the quoted form of a path with the exact text expected in the file, then pass it through
 * a separate reader that must give back the original path as one argument. The file tests
 * register, replace and unregister an entry under a temporary home, and force a write failure to
 * see what error comes back. In the first file test the order counts, since later steps start from
 * the entry that earlier ones left.
 */
#include "shell/LoginItem.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace pelmar;
namespace fs = std::filesystem;

namespace {

// A reader of Exec= lines as the Desktop Entry rules describe it, written
// apart from the writer: undo the string escapes, then split on unquoted
// spaces with the quoting rules, then undo %%.
std::vector<QString> readExec(const QString& line) {
    // String escapes have to go first. Two backslashes before a dollar sign shrink to one here,
    // and the quoting pass below takes that one as the escape of the dollar sign.
    QString value;
    for (int i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\') && i + 1 < line.size()) {
            const QChar next = line[++i];
            if (next == QLatin1Char('s')) value += QLatin1Char(' ');
            else if (next == QLatin1Char('n')) value += QLatin1Char('\n');
            else if (next == QLatin1Char('t')) value += QLatin1Char('\t');
            else if (next == QLatin1Char('r')) value += QLatin1Char('\r');
            else if (next == QLatin1Char('\\')) value += QLatin1Char('\\');
            else { value += QLatin1Char('\\'); value += next; }
        } else {
            value += line[i];
        }
    }
    std::vector<QString> args;
    QString current;
    // any records that an argument has begun, apart from whether current holds text. So an empty
    // pair of quotes still yields an argument, while a run of spaces yields none.
    bool inQuotes = false, any = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (inQuotes) {
            // Before any character outside this set the backslash falls through to the last branch
            // and is kept.
            if (c == QLatin1Char('\\') && i + 1 < value.size() && QStringLiteral("\"`$\\").contains(value[i + 1])) {
                current += value[++i];
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = any = true;
        } else if (c == QLatin1Char(' ')) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // No space follows the last argument, so the loop has not pushed it.
    if (any) args.push_back(current);
    for (QString& arg : args) arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

struct QuoteCase {
    const char* path;
    const char* exec;  // as it stands in the file
};

class ExecQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ExecQuoting, WritesTheRulesForm) {
    const QuoteCase& c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    const QString exec = LoginItem::quoteExecArgument(path);
    EXPECT_EQ(exec.toStdString(), std::string(c.exec));
    const auto args = readExec(exec);
    // An unquoted space would split the path into two arguments. The check also has to stop the
    // test before args[0] is read.
    ASSERT_EQ(args.size(), 1u) << exec.toStdString();
    EXPECT_EQ(args[0].toStdString(), std::string(c.path)) << "reads back as the same path";
}

// The C++ literals add their own layer of escaping. In the file, a dollar sign has two backslashes
// before it, the quoting escape with its own string escape. A backslash in the path becomes four,
// doubled by each of the two layers. A percent sign is doubled but needs no quotes by itself.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuoting,
    ::testing::Values(QuoteCase{"/usr/bin/pelmar", "/usr/bin/pelmar"},
                      QuoteCase{"/opt/My Apps/pelmar", "\"/opt/My Apps/pelmar\""},
                      QuoteCase{"/opt/a\"b/pelmar", "\"/opt/a\\\\\"b/pelmar\""},
                      QuoteCase{"/opt/$HOME/pelmar", "\"/opt/\\\\$HOME/pelmar\""},
                      QuoteCase{"/opt/back\\slash/pelmar", "\"/opt/back\\\\\\\\slash/pelmar\""},
                      QuoteCase{"/opt/tick`x`/pelmar", "\"/opt/tick\\\\`x\\\\`/pelmar\""},
                      QuoteCase{"/opt/it's/pelmar", "\"/opt/it's/pelmar\""},
                      QuoteCase{"/opt/100%/pelmar", "/opt/100%%/pelmar"},
                      QuoteCase{"/opt/50% off/pelmar", "\"/opt/50%% off/pelmar\""},
                      QuoteCase{"/opt/a;b|c&d/pelmar", "\"/opt/a;b|c&d/pelmar\""},
                      QuoteCase{"/opt/line\nbreak/pelmar", "\"/opt/line\\nbreak/pelmar\""},
                      QuoteCase{"/opt/all \"$`\\ %/pelmar", "\"/opt/all \\\\\"\\\\$\\\\`\\\\\\\\ %%/pelmar\""}));

class LoginItemFiles : public ::testing::Test {
protected:
    test::TempHome home;
    // Built from home, so it has to be declared after it.
    fs::path entry = home / ".config" / "autostart" / "pelmar.desktop";
};

TEST_F(LoginItemFiles, RegistersReplacesAndUnregisters) {
    EXPECT_EQ(LoginItem::entryPath(), entry);
    EXPECT_FALSE(LoginItem::isEnabled());

    ASSERT_TRUE(LoginItem::apply(true, "/opt/old place/pelmar"));
    EXPECT_TRUE(LoginItem::isEnabled());
    const std::string first = test::readFile(entry);
    EXPECT_NE(first.find("[Desktop Entry]\n"), std::string::npos);
    // The newline in front pins the start of the line, so a longer key that ends in the same
    // letters would not match.
    EXPECT_NE(first.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(first.find("\nExec=\"/opt/old place/pelmar\"\n"), std::string::npos) << first;

    ASSERT_TRUE(LoginItem::apply(true, "/usr/bin/pelmar")) << "registering again replaces the entry";
    EXPECT_NE(test::readFile(entry).find("\nExec=/usr/bin/pelmar\n"), std::string::npos);
    for (const auto& file : fs::directory_iterator(entry.parent_path()))
        EXPECT_EQ(file.path().filename(), "pelmar.desktop") << "no temporary file left";

    ASSERT_TRUE(LoginItem::apply(false, "/usr/bin/pelmar"));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(LoginItem::apply(false, "/usr/bin/pelmar")) << "unregistering twice is no error";
}

TEST_F(LoginItemFiles, AFailureCarriesTheReason) {
    // A plain file where the folder belongs makes the write fail without relying on permissions,
    // which would not stop a test run as root.
    test::writeFile(home / ".config" / "autostart", "not a folder");
    const auto result = LoginItem::apply(true, "/usr/bin/pelmar");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, LoginItemError::Kind::writeFailed);
    EXPECT_FALSE(result.error().detail.isEmpty());
    EXPECT_TRUE(loginItemErrorText(result.error()).startsWith("The autostart entry could not be written: "));
    EXPECT_FALSE(LoginItem::isEnabled());
}

}  // namespace
