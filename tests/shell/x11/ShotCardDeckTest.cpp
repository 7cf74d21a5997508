/*
 * Drives on-screen cards, the corner deck and a confirmation box on a real X server, with
 * synthetic pointer and key input, and checks what a user or another program would see. The
 * fixture covers the primary screen with a plain backdrop, so a pixel of another colour means
 * something is drawn there. A typical test saves a generated picture, opens a card or deck, waits
 * until its window is exposed, sends input through XInput and polls with waitUntil for the effect.
 * Clipboard contents come from xclip, and stacking order is read over separate X connections, so
 * both are observed from outside the toolkit. Windows must be exposed, focused or holding their
 * grabs before input is sent, because X delivers input to whatever is there at that moment.
 */
#include "design/ActionTile.h"
#include "design/FloatingPanel.h"
#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "platform/core/Defaults.h"
#include "platform/CaptureExclusion.h"
#include "platform/PressZone.h"
#include "platform/core/Folders.h"
#include "platform/Screens.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/CornerDeck.h"
#include "shell/FolderPicker.h"
#include "shell/RegionOverlay.h"
#include "shell/ShotCard.h"
#include "shell/ThumbnailView.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cmath>
#include <gtest/gtest.h>

#include "support/X11TestWindow.h"
#include "XInput.h"

namespace pelmar {
namespace {

namespace fs = std::filesystem;

const QColor backdropColour(52, 64, 92);

// The hue tints only the background, so captures in one test can be told apart; it must stay
// within 0 to 359. The five lower bars shrink by 90 pixels a row, from 900 wide at r = 0 to 540 at
// r = 4. The 1280 by 800 size is checked again when the picture is pasted back.
QImage picture(int hue) {
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue, 60, 240));
    QPainter p(&image);
    p.fillRect(0, 0, 1280, 64, QColor(40, 44, 52));
    p.fillRect(120, 160, 700, 90, QColor(125, 179, 148));
    for (int r = 0; r < 5; ++r)
        p.fillRect(120, 300 + r * 70, 900 - r * 90, 30, QColor(60, 60, 70, 90));
    return image;
}

// Reads one clipboard target with xclip while this process, which owns the
// selection, keeps answering it.
QByteArray readClipboard(const QString& target) {
    // Failures come back as readable words in place of clipboard data, so they fail the caller's
    // comparison and show up in its message.
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
    if (!xclip.waitForStarted(5000))
        return "xclip did not start";
    // Polling keeps this process's events running. A plain waitForFinished would block them, and
    // xclip would wait for an answer that could not be given.
    test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
    if (xclip.state() != QProcess::NotRunning) {
        xclip.kill();
        xclip.waitForFinished(2000);
        return "xclip timed out";
    }
    return xclip.readAllStandardOutput();
}

QImage grabScreen(QRect area) {
    // An area that sticks out over the screen edge is cropped, so the image then starts at the
    // cropped corner and not at the one asked for.
    area &= QGuiApplication::primaryScreen()->geometry();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// Saves what the X server shows in `area` once the pixel at `probe` (inside
// the area) is no longer the backdrop's.
void saveScreen(const QRect& area, QPoint probe, const std::string& name) {
    QImage shot;
    // The probe is in screen coordinates and has to be measured from the cropped corner. With an
    // area starting at (-10, 20), the image starts at (0, 20), and a probe at (50, 60) reads pixel
    // (50, 40). If the wait runs out, the last grab is still saved, which leaves a picture to look
    // at.
    test::waitUntil([&] {
        shot = grabScreen(area);
        const QRect shown = area & QGuiApplication::primaryScreen()->geometry();
        return shot.pixelColor(probe - shown.topLeft()) != backdropColour;
    });
    shot.save(QString::fromStdString((test::outputDir() / name).string()));
}

// Whether top-level window `upper` is stacked above `lower`.
bool stackedAbove(quintptr upper, quintptr lower) {
    // XQueryTree lists children from bottom to top, so the larger index is the higher window. Only
    // direct children of the root are found; a window inside a window manager's frame needs
    // framedAbove. If either window is absent the answer is false: a missing upper stays at -1,
    // which cannot exceed a valid lower index.
    Display* dpy = XOpenDisplay(nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int upperAt = -1, lowerAt = -1;
    if (dpy && XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == upper) upperAt = int(i);
            if (children[i] == lower) lowerAt = int(i);
        }
        XFree(children);
    }
    if (dpy) XCloseDisplay(dpy);
    return upperAt > lowerAt && lowerAt >= 0;
}

// Notes that a window of ours received a click.
struct PressSeen : QObject {
    bool released = false;
    // Returning false lets the event go on to the widget, so watching does not change how the
    // click is handled. The flag stays set once a release has been seen.
    bool eventFilter(QObject*, QEvent* event) override {
        released = released || event->type() == QEvent::MouseButtonRelease;
        return false;
    }
};

// Members are destroyed in reverse order, so the temporary home outlives the defaults object whose
// path lies inside it.
class ShotCardDeckX11 : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        defaults_ = std::make_unique<Defaults>(home_ / "config/pelmar/defaults.json");
        Defaults::install(defaults_.get());
        // Something to look at behind the panels.
        backdrop_.setWindowFlag(Qt::FramelessWindowHint);
        backdrop_.setGeometry(QGuiApplication::primaryScreen()->geometry());
        QPalette colours;
        colours.setColor(QPalette::Window, backdropColour);
        backdrop_.setPalette(colours);
        backdrop_.setAutoFillBackground(true);
        backdrop_.show();
        // Tests compare pixels with the backdrop's colour, so it must be on screen first. A
        // failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(test::waitUntil([&] { return backdrop_.windowHandle()->isExposed(); }));
    }
    void TearDown() override {
        // The deck and cards go before the defaults are uninstalled, so their destructors still
        // run with them in place. The loop relies on a deleted card leaving ShotCard::open();
        // otherwise it would delete the same pointer again.
        deck_.reset();
        while (!ShotCard::open().isEmpty())
            delete ShotCard::open().back();
        // Objects released with deleteLater would otherwise wait for an event loop and survive
        // into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Defaults::install(nullptr);
    }

    test::TempHome home_;
    std::unique_ptr<Defaults> defaults_;
    QWidget backdrop_;
    std::unique_ptr<CornerDeck> deck_;
};

TEST_F(ShotCardDeckX11, CardAppearsAndItsCopyTilePutsTheFileOnTheClipboard) {
    ASSERT_TRUE(defaults_->set("compressOnCopy", false));  // Copy confirms itself
    const auto file = Capture::save(picture(210));
    ASSERT_TRUE(file);
    ShotCard::show(picture(210), *file);
    ASSERT_EQ(ShotCard::open().size(), 1);
    QPointer<ShotCard> card = ShotCard::open().front();
    ASSERT_TRUE(test::waitUntil([&] { return card->isVisible() && card->windowHandle()->isExposed(); }));
    // Centred in the work area of the screen under the pointer.
    const QPointF centre = QRectF(Screens::shared().all().front().availableGeometry).center();
    // The card is 340 square, so its corner lies 170 from the centre, rounded down. A work area
    // 1365 wide from x = 0 has its centre at 682.5, which gives 512.5 and so x = 512.
    const QRect expected(int(std::floor(centre.x() - 170)), int(std::floor(centre.y() - 170)), 340, 340);
    EXPECT_TRUE(test::waitUntil([&] { return card->geometry() == expected; }));
    saveScreen(card->geometry().adjusted(-30, -30, 30, 30), card->geometry().center(), "shot-card-x11.png");

    // A real click on the Copy tile.
    test::XInput input;
    // Tiles are taken by position: the first must be Copy, or the click below would test another
    // action.
    ActionTile* copy = card->tiles()[0];
    const QPoint target = copy->mapToGlobal(copy->rect().center());
    input.moveTo(target);
    input.button(1, true);
    input.button(1, false);
    ASSERT_TRUE(test::waitUntil([&] { return !ShotCard::open().contains(card.data()); }));

    // The picture and the file, but no text: a terminal or chat field would
    // paste the path instead of the picture.
    EXPECT_TRUE(test::waitUntil([] { return Toast::current() != nullptr; }));
    // The wait above is only an EXPECT, so the toast may be null here; an empty string then fails
    // the comparison without a crash.
    EXPECT_EQ(Toast::current() ? Toast::current()->message() : QString(), "Copied to clipboard");
    // xclip prints one target per line. Splitting makes each check an exact match, so "text/plain"
    // is not mistaken for "text/plain;charset=utf-8", and both have to be listed below.
    const QList<QByteArray> targets = readClipboard("TARGETS").split('\n');
    EXPECT_TRUE(targets.contains("image/png")) << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains("text/uri-list")) << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains("x-special/gnome-copied-files")) << targets.join(' ').toStdString();
    for (const char* text : {"text/plain", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
        EXPECT_FALSE(targets.contains(text)) << targets.join(' ').toStdString();

    // For a target that is not offered, xclip complains on standard error, which readClipboard
    // does not return, so the expected output is empty.
    EXPECT_EQ(readClipboard("UTF8_STRING"), "") << "a terminal asks for this without looking";
    const QByteArray uris = readClipboard("text/uri-list");
    // Lines of a URI list end in CR LF, hence the trim before comparing with the encoded URL.
    EXPECT_EQ(uris.trimmed(), QUrl::fromLocalFile(QString::fromStdString(file->string())).toEncoded());
    const QByteArray png = readClipboard("image/png");
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(png, "PNG")) << png.left(80).toStdString();
    EXPECT_EQ(pasted.size(), QSize(1280, 800));
}

TEST_F(ShotCardDeckX11, CardTakesTheKeyboard) {
    const auto file = Capture::save(picture(30));
    ASSERT_TRUE(file);
    ShotCard::show(picture(30), *file);
    QPointer<ShotCard> card = ShotCard::open().front();
    ASSERT_TRUE(test::waitUntil([&] { return card->isVisible() && card->windowHandle()->isExposed(); }));
    // A synthetic key goes to the window that has the focus, so Escape must wait for it. No click
    // comes first: the card has to obtain the focus by itself.
    ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::focusWindow() == card->windowHandle(); }));
    test::XInput input;
    input.key(XK_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return card.isNull(); }));
}

TEST_F(ShotCardDeckX11, CardGetsTheKeyboardBackAfterACancelledPicker) {
    const auto file = Capture::save(picture(60));
    ASSERT_TRUE(file);
    ShotCard::show(picture(60), *file);
    QPointer<ShotCard> card = ShotCard::open().front();
    ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::focusWindow() == card->windowHandle(); }));

    test::XInput input;
    // The outer optional tells whether the callback has run, the inner one whether a region was
    // chosen. A cancelled picker therefore leaves an outer value holding an empty inner one.
    std::optional<std::optional<QRectF>> picked;
    RegionOverlay::begin([&](std::optional<QRectF> rect) { picked = rect; });
    // isActive alone is not enough: until the overlay holds both pointer and keyboard, Escape
    // could still reach the card and close it.
    ASSERT_TRUE(test::waitUntil([&] { return RegionOverlay::isActive() && input.grabbedElsewhere(); }));
    input.key(XK_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return picked.has_value(); }));
    EXPECT_FALSE(*picked);

    // The card's own key works again without a click.
    ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::focusWindow() == card->windowHandle(); }));
    input.key(XK_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return card.isNull(); }));
}

TEST_F(ShotCardDeckX11, HoldingTheHotStripOpensTheTileAndThenTheGallery) {
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(Capture::save(picture(i * 40)));
    deck_ = std::make_unique<CornerDeck>();
    auto* strip = dynamic_cast<X11PressZone*>(deck_->hotZone());
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return strip->isShown(); }));
    // Nothing of it shows, so captures never have to hide it.
    EXPECT_EQ(grabScreen(strip->geometry()).pixelColor(3, 30), backdropColour);
    const auto excluded = CaptureExclusion::windows();
    EXPECT_EQ(std::count(excluded.begin(), excluded.end(), strip->windowId()), 0);
    // A window raised over it does not bury it.
    backdrop_.raise();
    // The raise was sent on the toolkit's connection, while stackedAbove asks on another. Syncing
    // makes sure that the server has handled the raise before it is asked.
    XSync(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(), False);
    // The strip must first be seen buried, or the wait after it would prove nothing. No events are
    // processed between the raise and this check, so the strip has had no chance to react to them.
    ASSERT_FALSE(stackedAbove(strip->windowId(), backdrop_.winId()));
    ASSERT_TRUE(test::waitUntil([&] { return stackedAbove(strip->windowId(), backdrop_.winId()); }));

    test::XInput input;
    input.moveTo(strip->geometry().center());
    // The button stays down until the tile appears, since it is the hold that opens it. A second,
    // ordinary click on the tile then opens the gallery.
    input.button(1, true);
    ASSERT_TRUE(test::waitUntil([&] { return deck_->tile() != nullptr; }));
    input.button(1, false);
    FloatingPanel* tile = deck_->tile();
    ASSERT_TRUE(test::waitUntil([&] { return tile->windowHandle() && tile->windowHandle()->isExposed(); }));

    input.moveTo(tile->geometry().center());
    input.button(1, true);
    input.button(1, false);
    ASSERT_TRUE(test::waitUntil([&] { return deck_->gallery() != nullptr; }));
    FloatingPanel* gallery = deck_->gallery();
    EXPECT_EQ(gallery->size(), QSize(426, 180));
    // Ready means that the fan has come to rest, every thumbnail has its picture and the fade-in
    // is over; an earlier grab would save a half-drawn gallery.
    ASSERT_TRUE(test::waitUntil([&] {
        if (deck_->isFanning())
            return false;
        for (ThumbnailView* t : deck_->thumbnails())
            if (!t->hasThumbnail())
                return false;
        return gallery->windowOpacity() == 1.0;
    }));
    const ThumbnailView* first = deck_->thumbnails().front();
    saveScreen(gallery->geometry().adjusted(-24, -24, 24, 24), first->mapToGlobal(first->rect().center()),
               "corner-deck-x11.png");

    // A press on another of our windows closes it.
    input.moveTo(QPoint(900, 300));
    input.button(1, true);
    input.button(1, false);
    EXPECT_TRUE(test::waitUntil([&] { return deck_->gallery() == nullptr; }));
}

TEST_F(ShotCardDeckX11, APressInAnotherProgramClosesTheDeck) {
    ASSERT_TRUE(Capture::save(picture(90)));
    test::X11Window other(QRect(1200, 200, 300, 200), test::X11Window::solid({300, 200}, 0x336699));
    ASSERT_TRUE(other.show());
    deck_ = std::make_unique<CornerDeck>();
    deck_->toggle();
    ASSERT_NE(deck_->gallery(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return deck_->gallery()->windowHandle()->isExposed(); }));

    test::XInput input;
    // A press inside the gallery keeps it.
    input.moveTo(deck_->gallery()->geometry().topLeft() + QPoint(deck_->gallery()->width() / 2, 5));
    PressSeen seen;
    deck_->gallery()->glass()->installEventFilter(&seen);
    input.button(1, true);
    input.button(1, false);
    // The release shows that the click really arrived. Without this wait, the check that the
    // gallery is still open could pass before the press had been handled.
    ASSERT_TRUE(test::waitUntil([&] { return seen.released; }));
    QCoreApplication::processEvents();  // the raw press has been read by now too
    EXPECT_NE(deck_->gallery(), nullptr);

    // This is the middle of the other window: 1200 + 300 / 2 across and 200 + 200 / 2 down.
    input.moveTo(QPoint(1350, 300));
    input.button(1, true);
    input.button(1, false);
    EXPECT_TRUE(test::waitUntil([&] { return deck_->gallery() == nullptr; }));
}

// A window of ours that takes dropped files, as a copy or as a move.
class DropTarget : public QWidget {
public:
    explicit DropTarget(Qt::DropAction action) : action_(action) {
        setAcceptDrops(true);
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(1100, 300, 400, 300);
        QPalette colours;
        colours.setColor(QPalette::Window, QColor(90, 90, 90));
        setPalette(colours);
        setAutoFillBackground(true);
    }
    // Stays empty until a drop arrives, so the test also uses it as the sign that the drag has
    // ended on this window.
    QList<QUrl> dropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // The action is set before a plain accept; acceptProposedAction would put the source's
        // proposal back in its place. The move and drop handlers repeat it so that the answer
        // stays the same throughout the drag.
        event->setDropAction(action_);
        event->accept();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->setDropAction(action_);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override {
        dropped = event->mimeData()->urls();
        event->setDropAction(action_);
        event->accept();
    }

private:
    Qt::DropAction action_;
};

class DragOut : public ShotCardDeckX11, public ::testing::WithParamInterface<Qt::DropAction> {};

TEST_P(DragOut, DraggingAThumbnailHandsTheFileOverAndOnlyAMoveTrashesIt) {
    const Qt::DropAction action = GetParam();
    const auto older = Capture::save(picture(120));
    // Two captures are needed: after a move, the older one must be the only one left in the deck.
    // The newest is expected first, which the url check below confirms before dragging.
    const auto newest = Capture::save(picture(300));
    ASSERT_TRUE(older && newest);
    DropTarget target(action);
    target.show();
    ASSERT_TRUE(test::waitUntil([&] { return target.windowHandle()->isExposed(); }));
    deck_ = std::make_unique<CornerDeck>();
    deck_->toggle();
    ASSERT_TRUE(test::waitUntil([&] { return deck_->gallery() && !deck_->isFanning(); }));
    ThumbnailView* cell = deck_->thumbnails().front();
    ASSERT_EQ(cell->url(), *newest);

    // The drag runs its own event loop: the pointer is driven from timers.
    test::XInput input;
    const QPoint from = cell->mapToGlobal(cell->rect().center());
    const QPoint to = target.geometry().center();
    input.moveTo(from);
    input.button(1, true);
    int step = 0;
    QTimer drive;
    // Ticks come every 40 ms. Steps 1 to 20 move the pointer in a straight line; from (99, 849) to
    // (1299, 449), step 10 lands on (699, 649). Steps 21 to 23 rest over the target so that the
    // drag can settle there, and step 24 lets go.
    QObject::connect(&drive, &QTimer::timeout, [&] {
        ++step;
        if (step <= 20)
            input.moveTo(from + (to - from) * step / 20);
        else if (step == 24)
            input.button(1, false);
    });
    drive.start(40);
    // Asking for a step past 24 makes sure that the button was released by the timer before it is
    // stopped; a button left down would disturb later input.
    ASSERT_TRUE(test::waitUntil([&] { return !target.dropped.isEmpty() && step > 24; }, std::chrono::seconds(20)));
    drive.stop();
    EXPECT_EQ(target.dropped, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(newest->string()))});

    if (action == Qt::MoveAction) {
        EXPECT_TRUE(test::waitUntil([&] { return !fs::exists(*newest); }));
        // The file must have been moved into the trash and not erased, under its own name.
        EXPECT_TRUE(fs::exists(Folders::applicationSupport() / "Trash/files" / newest->filename()));
        ASSERT_TRUE(test::waitUntil([&] { return deck_->thumbnails().size() == 1; }));
        EXPECT_EQ(deck_->thumbnails().front()->url(), *older);
    } else {
        EXPECT_TRUE(fs::exists(*newest));
        EXPECT_EQ(deck_->thumbnails().size(), 2);
    }
}

// The names become the suffix of each test, as in Deck/DragOut with /Copy or /Move at its end, so
// they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Deck, DragOut, ::testing::Values(Qt::CopyAction, Qt::MoveAction),
                         [](const auto& info) { return info.param == Qt::MoveAction ? "Move" : "Copy"; });

// The frame (or the window itself, unmanaged) that holds `window` among
// the root's children.
Window topLevelOf(Display* dpy, Window window) {
    // Climbs one parent at a time. For a client inside a frame, the first pass finds the frame as
    // parent and the second finds the root, so the frame is returned; an unframed window is
    // returned on the first pass. Zero means that the query failed.
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) return 0;
        // The server's list of children is allocated on every query, though only the parent is
        // wanted here.
        if (children) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

// Whether our window `upper` is stacked above our window `lower`, frames
// of a window manager included.
bool framedAbove(quintptr upper, quintptr lower) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    // The frames are looked up afresh on each call, because a window manager may wrap a window
    // some time after it is shown.
    const Window a = topLevelOf(dpy, upper), b = topLevelOf(dpy, lower);
    XCloseDisplay(dpy);
    return a && b && stackedAbove(a, b);
}

bool windowManagerRuns() {
    Display* dpy = XOpenDisplay(nullptr);
    // By convention, the window manager of screen 0 owns the WM_S0 selection, so an owner means
    // that one is in charge.
    const bool owned = dpy && XGetSelectionOwner(dpy, XInternAtom(dpy, "WM_S0", False)) != 0;
    if (dpy) XCloseDisplay(dpy);
    return owned;
}

TEST_F(ShotCardDeckX11, AConfirmationOpensOverTheCardAndTakesTheClick) {
    const auto file = Capture::save(picture(120));
    ASSERT_TRUE(file);
    // The bare server comes first because openbox, once started, manages the whole display.
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "openbox" : "bare");
        QProcess openbox;
        if (managed) {
            openbox.start(QStringLiteral("openbox"), {});
            ASSERT_TRUE(openbox.waitForStarted()) << "openbox is missing";
            // A started process is not yet a working window manager; the card must not be shown
            // until openbox has taken over.
            ASSERT_TRUE(test::waitUntil(windowManagerRuns));
        }
        ShotCard::show(picture(120), *file);
        QPointer<ShotCard> card = ShotCard::open().back();
        ASSERT_TRUE(test::waitUntil([&] { return card->isVisible() && card->windowHandle()->isExposed(); }));

        // "Clear Files…" asks first; the question must stand over the card,
        // which it blocks, and answer a real click.
        bool over = false, clicked = false;
        // Queued before clearLibrary is called, so that it runs inside the event loop of the
        // question. The captured locals stay valid because clearLibrary is called, and has to
        // return, within this same pass.
        QTimer::singleShot(0, [&] {
            QPointer<QMessageBox> box;
            test::waitUntil([&] {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box && box->windowHandle() && box->windowHandle()->isExposed();
            });
            // With no box found, both flags stay false and the expectations below report it.
            if (!box) return;
            // The box is the timer's context, so the timer is dropped if the box is destroyed
            // first.
            QTimer::singleShot(30000, box, [box] { box->reject(); });  // never hang
            over = test::waitUntil([&] { return framedAbove(box->winId(), card->winId()); });
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Cancel")) {
                    QObject::connect(button, &QPushButton::clicked, [&clicked] { clicked = true; });
                    QTest::qWait(300);  // settled where the window manager put it
                    test::XInput input;
                    input.moveTo(button->mapToGlobal(button->rect().center()));
                    input.button(1, true);
                    input.button(1, false);
                }
        });
        // Must not return before the question is answered, since both flags are read straight
        // after it.
        FolderPicker::shared().clearLibrary();
        EXPECT_TRUE(over);
        EXPECT_TRUE(clicked);
        EXPECT_TRUE(fs::exists(*file)) << "cancelled: nothing cleared";
        // Removes the card before the next pass, so that back() there is the new one. Deleting
        // null is harmless if the card has already gone.
        delete card.data();
        if (managed) {
            openbox.kill();
            openbox.waitForFinished(5000);
            // Later tests in this process expect the bare server again, so the selection must be
            // free before this one ends.
            EXPECT_TRUE(test::waitUntil([] { return !windowManagerRuns(); }));
        }
    }
}

}  // namespace
}  // namespace pelmar
