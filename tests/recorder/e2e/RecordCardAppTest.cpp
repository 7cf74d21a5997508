// The record card after real takes in the tray application: where it opens,
// Copy to the clipboard, Save as through the dialog, Show in Folder over the
// session bus, two cards at once, and Escape.
#include "recorder/e2e/TrayApp.h"
#include "support/Xclip.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QUrl>

namespace pelmar::test {
namespace {

// A stand-in file manager on the test bus that notes what it is shown.
class CardFileManager final : public QDBusVirtualObject {
public:
    QStringList shown;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.FileManager1") ||
            message.member() != QStringLiteral("ShowItems"))
            return false;
        shown += message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
};

// The "Copied" and "Saved" toasts: the one short strip pelmar shows.
bool cardToastShown() {
    for (const Window& window : pelmarWindows())
        if (window.geometry.height() == 32 && window.geometry.width() <= 380) return true;
    return false;
}

// The ids of the visible windows called `name`, front first (xwininfo lists
// the root's children top to bottom).
QStringList stackedFrontFirst(const QString& name) {
    const QStringList named = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                              QStringLiteral("--name"), QStringLiteral("^%1$").arg(name)})
                                  .split(u'\n', Qt::SkipEmptyParts);
    QList<qulonglong> ids;
    for (const QString& id : named) ids << id.toULongLong();
    QStringList stacked;
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+)"));
    for (const QString& line : run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}).split(u'\n')) {
        const auto m = child.match(line);
        if (m.hasMatch() && ids.contains(m.captured(1).toULongLong(nullptr, 16))) stacked.append(m.captured(1));
    }
    return stacked;
}

class RecordCardApp : public RecordingApp {
protected:
    // The card of a take that has just ended, grown into place.
    static std::optional<QRect> card() { return waitWindow(QStringLiteral("Recording"), 30s); }
};

TEST_F(RecordCardApp, CopyPutsAnMp4OfTheTakeOnTheClipboard) {
    Animation animation;
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    const std::optional<fs::path> package = take(2s);
    ASSERT_TRUE(package) << "no take";
    const std::optional<QRect> frame = card();
    ASSERT_TRUE(frame) << "no record card";
    EXPECT_EQ(frame->size(), QSize(340, 378));
    EXPECT_NEAR(frame->center().x(), 960, 2);
    EXPECT_NEAR(frame->center().y(), 540, 2);

    const QByteArray before = xclipPaste(QStringLiteral("text/uri-list"), 2s);
    key(QStringLiteral("c"));
    // The export runs first, then the clipboard changes and the card goes.
    QByteArray uris;
    ASSERT_TRUE(waitUntil(
        [&] {
            uris = xclipPaste(QStringLiteral("text/uri-list"), 2s).trimmed();
            return !uris.isEmpty() && uris != before.trimmed();
        },
        120s))
        << "nothing on the clipboard: " << app.standardError().toStdString();
    // The toast stays 2.8 s: looked for before anything slow.
    EXPECT_TRUE(waitUntil(cardToastShown, 30s)) << "no \"Copied to clipboard\"";
    EXPECT_TRUE(gone(QStringLiteral("Recording"))) << "the card stayed";
    const QList<QByteArray> lines = uris.split('\n');
    ASSERT_EQ(lines.size(), 1) << uris.toStdString();
    const fs::path movie = QUrl::fromEncoded(lines.front().trimmed()).toLocalFile().toStdString();
    const RecordingSession s = session(*package);
    EXPECT_EQ(movie.filename().string(), package->stem().string() + ".mp4");
    EXPECT_EQ(movie.parent_path().filename(), "Copies");
    ASSERT_TRUE(fs::is_regular_file(movie)) << movie;
    const TrackProbe probe = probeTrack(movie);
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    EXPECT_NEAR(probe.duration, s.duration, 0.1);
    EXPECT_TRUE(plays(movie));
}

TEST_F(RecordCardApp, SaveAsWritesTheMovieWhereTheUserSays) {
    Animation animation;
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    const std::optional<fs::path> package = take(2s);
    ASSERT_TRUE(package) << "no take";
    ASSERT_TRUE(card()) << "no record card";
    key(QStringLiteral("s"));
    ASSERT_TRUE(waitWindow(QStringLiteral("Save as"), 30s)) << "no save dialog";
    const fs::path folder = home / "Elsewhere";
    fs::create_directories(folder);
    const fs::path destination = folder / "take.mp4";
    // The name field holds the suggested name, selected: typing replaces it.
    key(QStringLiteral("ctrl+a"));
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QString::fromStdString(destination.string())});
    key(QStringLiteral("Return"));
    ASSERT_TRUE(gone(QStringLiteral("Save as"))) << "the dialog stayed";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(destination); }, 120s))
        << "nothing saved: " << app.standardError().toStdString();
    EXPECT_TRUE(waitUntil(cardToastShown, 30s)) << "no \"Saved\"";
    EXPECT_TRUE(gone(QStringLiteral("Recording"))) << "the card stayed";
    EXPECT_EQ(entryNames(folder), std::vector<std::string>{"take.mp4"}) << "a hidden sibling stayed behind";
    const TrackProbe probe = probeTrack(destination);
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    EXPECT_NEAR(probe.duration, session(*package).duration, 0.1);
}

TEST_F(RecordCardApp, TwoTakesMakeTwoCardsTheLaterInFront) {
    QDBusConnection fileBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("file-manager"));
    ASSERT_TRUE(fileBus.isConnected());
    CardFileManager manager;
    ASSERT_TRUE(fileBus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    ASSERT_TRUE(fileBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    Animation animation;
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    const std::optional<fs::path> first = take(2s);
    ASSERT_TRUE(first) << "no first take";
    ASSERT_TRUE(card()) << "no first card";
    const QStringList one = stackedFrontFirst(QStringLiteral("Recording"));
    ASSERT_EQ(one.size(), 1);
    const std::optional<fs::path> second = take(2s);
    ASSERT_TRUE(second) << "no second take";
    ASSERT_TRUE(waitUntil([] { return stackedFrontFirst(QStringLiteral("Recording")).size() == 2; }, 30s))
        << "not two cards";
    QTest::qWait(500);
    const QStringList two = stackedFrontFirst(QStringLiteral("Recording"));
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two.back(), one.front()) << "the earlier card is in front: " << two.join(u' ').toStdString();

    // The front card has the keys: f shows the later take's track.
    key(QStringLiteral("f"));
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }, 30s)) << "no ShowItems";
    EXPECT_EQ(manager.shown,
              QStringList{QUrl::fromLocalFile(QString::fromStdString((*second / "screen.mov").string())).toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(waitUntil([] { return stackedFrontFirst(QStringLiteral("Recording")).size() == 1; }, 15s))
        << "Show in Folder left its card";
    EXPECT_EQ(stackedFrontFirst(QStringLiteral("Recording")), one);

    // The earlier card, its preview running under the pointer: Escape ends both.
    const std::optional<Window> left = windowNamed(QStringLiteral("Recording"));
    ASSERT_TRUE(left);
    // No window manager here hands the keys on when a window goes.
    xdotool({QStringLiteral("windowfocus"), one.front()});
    xdotool({QStringLiteral("mousemove"), QString::number(left->geometry.x() + 170), QString::number(left->geometry.y() + 144)});
    QTest::qWait(1500);
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("Recording"))) << "Escape did not close the card";
    fileBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    fileBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

}  // namespace
}  // namespace pelmar::test
