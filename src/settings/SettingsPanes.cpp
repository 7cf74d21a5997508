/*
 * Builds the settings panes: make() creates an empty widget and hands it to the function for that
 * pane, which fills it with rows from Builder. Controls don't keep settings themselves. A switch
 * or the level control writes the store and then raises the view's revision, and the callbacks
 * registered with the view read the store back into the controls. The tray item and the card deck
 * are looked up at the moment of use, from the functions given to setServices() or else from the
 * AppDelegate.
 */
#include "settings/SettingsPanes.h"

#include "design/Card.h"
#include "design/Icons.h"
#include "design/PLabel.h"
#include "design/Painting.h"
#include "design/Segmented.h"
#include "design/SwitchToggle.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "settings/SettingsView.h"
#include "settings/TextLabel.h"
#include "settings/ShortcutChip.h"
#include "settings/ShortcutItem.h"
#include "settings/core/AppVersion.h"
#include "settings/core/SettingsKeys.h"
#include "shell/AppDelegate.h"
#include "design/FloatingPanel.h"
#include "shell/CornerDeck.h"
#include "shell/FolderPicker.h"
#include "shell/LoginItem.h"
#include "shell/StatusItem.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/CompressionServices.h"
#include "shell/core/Prefs.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace pelmar::SettingsPanes {

namespace {

// One set for the whole program, made at first use. Until setServices() runs, its functions are
// empty and the lookups below go to the AppDelegate.
Services& services() {
    static Services s;
    return s;
}

StatusItem* statusItem() {
    // A function that was set decides alone: if it returns null, the AppDelegate isn't asked. The
    // result is null too when there is no delegate, so callers have to test it.
    if (services().statusItem)
        return services().statusItem();
    AppDelegate* delegate = AppDelegate::shared();
    return delegate ? delegate->statusItem() : nullptr;
}

CornerDeck* deck() {
    // The same order as for the tray item, and null is possible here as well.
    if (services().deck)
        return services().deck();
    AppDelegate* delegate = AppDelegate::shared();
    return delegate ? delegate->deck() : nullptr;
}

QLabel* text(const QString& content, const QFont& font, const QColor& color, QWidget* parent, bool wraps = false) {
    return makeTextLabel(content, font, color, parent, wraps);
}

// A 1 pt line between two rows of a card.
class Hairline final : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::hairline());
    }
};

// The pill button of the rows: 30 high, the title at 12 semibold, 14 beside
// it, on a faint capsule with a strong hairline edge.
class SmallButton final : public QAbstractButton {
public:
    SmallButton(const QString& title, bool danger, QWidget* parent) : QAbstractButton(parent), danger_(danger) {
        setText(title);
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        // The padding is added before rounding up: a title 52.4 wide gives 80.4, so the button is
        // 81 wide and 30 high.
        return QSizeF(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()) + 28), 30).toSize();
    }
    // Equal to the size hint, so a layout can't squeeze the button and cut its title.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Hides QWidget::font(), so sizeHint() measures with the font that paintEvent() draws with.
    QFont font() const { return Typeface::sans(12, QFont::DemiBold); }
    // The corners outside the capsule belong to the widget but don't take clicks.
    bool hitButton(const QPoint& pos) const override { return Painting::capsule(QRectF(rect())).contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QRectF r(rect());
        // The radius is half the height, 15 at a height of 30, which makes the ends full half
        // circles.
        Painting::fillAndBorder(painter, r, r.height() / 2, Palette::hairline(), Palette::hairlineStrong());
        painter.setFont(font());
        painter.setPen(danger_ ? Palette::danger() : Palette::ink());
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    bool danger_;
};

// The folder symbol of the library row.
class Symbol final : public QWidget {
public:
    Symbol(const QString& symbol, qreal size, QWidget* parent) : QWidget(parent), symbol_(symbol), size_(size) {
        // The widget gets whole pixels, while the drawing uses the exact size.
        setFixedSize(QSizeF(size, size).toSize());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Icons::render(painter, QRectF(0, 0, size_, size_), symbol_, Palette::ink2(), Icons::Weight::light);
    }

private:
    QString symbol_;
    qreal size_;
};

// The building blocks every pane is made of.
class Builder {
public:
    // A builder lives on the stack of make() and is gone when the pane is used. Handlers made here
    // therefore hold the view or their own copies and must not capture the builder.
    Builder(SettingsView& view, QWidget* pane) : view_(view), pane_(pane) {}

    QLabel* title(const QString& content) {
        QFont font = Typeface::sans(20, QFont::Bold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
        return text(content, font, Palette::ink(), pane_);
    }

    // The section label over a card of `rows`, a hairline above every row
    // but the first.
    QWidget* section(const QString& name, const std::vector<QWidget*>& rows) {
        auto* box = new QWidget(pane_);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* label = new PLabel(name, PLabel::Style::section, box);
        label->setContentsMargins(4, 0, 0, 0);
        column->addWidget(label);
        auto* card = new Card(12, box);
        auto* list = new QVBoxLayout(card);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        // A line goes before each row except the first, so four rows get three lines.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0)
                list->addWidget(new Hairline(card));
            // Rows are made as children of the pane and move into the card here, so they are
            // placed in it and destroyed with it.
            rows[i]->setParent(card);
            list->addWidget(rows[i]);
        }
        column->addWidget(card);
        return box;
    }

    // The row's title and its caption (which wraps, never cut).
    QWidget* labels(const QString& titleText, const QString& caption, QLabel** captionLabel = nullptr) {
        auto* box = new QWidget(pane_);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(text(titleText, Typeface::sans(14, QFont::DemiBold), Palette::ink(), box, true));
        QLabel* c = text(caption, Typeface::sans(13, QFont::Normal), Palette::ink2(), box, true);
        column->addWidget(c);
        // Hands out the caption for a caller that has to change it later, as the compression level
        // does; others leave the argument out.
        if (captionLabel)
            *captionLabel = c;
        return box;
    }

    QWidget* row(int minHeight, QWidget* leading, QWidget* trailing) {
        auto* box = new QWidget(pane_);
        // A minimum and not a fixed height, so a caption that wraps onto more lines can make the
        // row taller.
        box->setMinimumHeight(minHeight);
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(16, 8, 16, 8);
        line->setSpacing(16);
        leading->setParent(box);
        // The leading part takes the spare width and the trailing control keeps its own, so
        // controls line up at the right edge.
        line->addWidget(leading, 1, Qt::AlignVCenter);
        trailing->setParent(box);
        line->addWidget(trailing, 0, Qt::AlignVCenter);
        return box;
    }

    QWidget* toggleRow(const QString& titleText, const QString& caption, std::function<bool()> get,
                       std::function<void(bool)> set) {
        auto* toggle = new SwitchToggle(titleText, pane_);
        // Set before the handler is connected, so the first state comes from the store and writes
        // nothing back.
        toggle->setChecked(get());
        SettingsView* view = &view_;
        // Listens to clicked and not toggled. setChecked() in the callback below doesn't emit
        // clicked, so updating the switch from the store can't write the store again and start a
        // loop.
        QObject::connect(toggle, &QAbstractButton::clicked, toggle, [view, set](bool on) {
            set(on);
            // Raised after the write, because the callbacks read the store straight away to set
            // their controls.
            view->raiseRevision();
        });
        // Shows what the store says after any write, also one that was refused.
        view_.onRevision(toggle, [toggle, get] { toggle->setChecked(get()); });
        return row(52, labels(titleText, caption), toggle);
    }

    QAbstractButton* smallButton(const QString& titleText, bool danger, std::function<void()> action) {
        auto* button = new SmallButton(titleText, danger, pane_);
        SettingsView* view = &view_;
        // The revision goes up after each action, whether or not it changed a setting, so an
        // action needs no code of its own to refresh the pane.
        QObject::connect(button, &QAbstractButton::clicked, button, [view, action] {
            action();
            view->raiseRevision();
        });
        return button;
    }

    QWidget* shortcutRow(const ShortcutItem& item) {
        auto* box = new QWidget(pane_);
        // The same height and margins as a toggle row, so labels and controls keep the same edges
        // from pane to pane.
        box->setMinimumHeight(52);
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(16, 8, 16, 8);
        line->setSpacing(16);
        line->addWidget(text(item.label, Typeface::sans(14, QFont::DemiBold), Palette::ink(), box), 1, Qt::AlignVCenter);
        line->addWidget(new ShortcutChip(item, QStringLiteral("Record shortcut"), box), 0, Qt::AlignVCenter);
        return box;
    }

    std::vector<QWidget*> shortcutRows(const std::vector<ShortcutItem>& items) {
        std::vector<QWidget*> rows;
        // Keeps the order of the list, which is thus the order on screen.
        for (const ShortcutItem& item : items)
            rows.push_back(shortcutRow(item));
        return rows;
    }

    SettingsView& view() { return view_; }

private:
    SettingsView& view_;
    QWidget* pane_;
};

// The login switch reads LoginItem itself instead of a stored setting. If turning it on fails, the
// revision that follows puts the switch back to what is really in force.
void general(Builder& b, QVBoxLayout* column) {
    column->addWidget(b.title(QStringLiteral("General")));
    column->addWidget(b.section(
        QStringLiteral("Startup and system tray"),
        {
            b.toggleRow(QStringLiteral("Open pelmar at login"), QStringLiteral("Keeps your shortcuts working after a restart."),
                        [] { return LoginItem::isEnabled(); }, [](bool on) { LoginItem::set(on); }),
            b.toggleRow(QStringLiteral("Show in system tray"), QStringLiteral("Hide it if you only use shortcuts."),
                        [] { return Prefs::showsMenuBarIcon(); },
                        [](bool on) {
                            // The new value has to be stored before the tray item is updated,
                            // because setVisible() gets what Prefs reads back and not the value of
                            // the click. A write that didn't take then leaves the tray item and
                            // the switch in agreement.
                            SettingsKeys::store(SettingsKeys::Key::showsMenuBarIcon, on);
                            // Without a tray item just the setting changes.
                            if (StatusItem* item = statusItem())
                                item->setVisible(Prefs::showsMenuBarIcon());
                        }),
            b.toggleRow(QStringLiteral("Show the card after each capture"),
                        QStringLiteral("Copy, edit or save straight from it."), [] { return Prefs::showsCaptureCard(); },
                        [](bool on) { SettingsKeys::store(SettingsKeys::Key::showsCaptureCard, on); }),
            b.toggleRow(QStringLiteral("Play a shutter sound"), QStringLiteral("A short click when a capture lands."),
                        [] { return SettingsKeys::playsShutterSound(); },
                        [](bool on) { SettingsKeys::store(SettingsKeys::Key::playsShutterSound, on); }),
        }));
}

void shortcuts(Builder& b, QVBoxLayout* column, QWidget* pane) {
    // The title and the hint share one widget, so they stand 4 apart; added to the column
    // separately, they would be 22 apart like the sections.
    auto* head = new QWidget(pane);
    auto* lines = new QVBoxLayout(head);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    lines->addWidget(b.title(QStringLiteral("Shortcuts")));
    lines->addWidget(text(QStringLiteral("Click a shortcut, then press the new keys. Print Screen belongs to your desktop."),
                          Typeface::sans(12, QFont::Normal), Palette::ink2(), head, true));
    column->addWidget(head);
    column->addWidget(b.section(QStringLiteral("Capture"), b.shortcutRows(ShortcutItem::capture())));
    column->addWidget(b.section(QStringLiteral("Tools"), b.shortcutRows(ShortcutItem::tools())));
}

QString levelCaption(CompressionLevel level) {
    // There is no default case, so a compiler can warn when a level is added without a caption. A
    // value outside the three cases falls through to the empty text below.
    switch (level) {
    case CompressionLevel::light: return QStringLiteral("Keeps full size. Images and video look the same.");
    case CompressionLevel::balanced: return QStringLiteral("Images up to 2560 px, video at 1080p. Good for sharing.");
    case CompressionLevel::strong: return QStringLiteral("Images up to 1600 px, video at 720p. Smallest files.");
    }
    return {};
}

void compression(Builder& b, QVBoxLayout* column, QWidget* pane) {
    column->addWidget(b.title(QStringLiteral("Compression")));
    QLabel* caption = nullptr;
    // The caption comes back through the last argument, so that it can follow the level later.
    QWidget* leading = b.labels(QStringLiteral("How hard to squeeze"), levelCaption(savedCompressionLevel()), &caption);
    // The titles have to stand in the order of the CompressionLevel values, because an index is
    // stored as the level and a level is cast to an index. A click on the third segment stores 2.
    auto* level = new Segmented({QStringLiteral("Light"), QStringLiteral("Balanced"), QStringLiteral("Strong")}, pane);
    level->setAccessibleName(QStringLiteral("How hard to squeeze"));
    level->setSelection(int(savedCompressionLevel()));
    SettingsView& view = b.view();
    // Holds a reference to the view, which therefore has to outlive the pane.
    QObject::connect(level, &Segmented::activated, level, [&view](int index) {
        SettingsKeys::store(SettingsKeys::Key::compressionLevel, qint64(index));
        view.raiseRevision();
    });
    // Selection and caption are both set from the saved level, so they can't disagree, even after
    // a write that didn't take. The two sit in the same row and are destroyed together, so the
    // caption pointer stays good as long as the control does.
    view.onRevision(level, [level, caption] {
        level->setSelection(int(savedCompressionLevel()));
        caption->setText(levelCaption(savedCompressionLevel()));
    });
    column->addWidget(b.section(QStringLiteral("Level"), {b.row(64, leading, level)}));
    column->addWidget(b.section(
        QStringLiteral("When to compress"),
        {
            b.toggleRow(QStringLiteral("My captures"), QStringLiteral("Every pelmar screenshot is saved compressed."),
                        [] { return SettingsKeys::autoCompressScreenshots(); },
                        [](bool on) { SettingsKeys::store(SettingsKeys::Key::autoCompressScreenshots, on); }),
            b.toggleRow(QStringLiteral("When I copy a screenshot"),
                        QStringLiteral("The copied image is smaller, the saved file stays full quality."),
                        [] { return SettingsKeys::compressOnCopy(); },
                        [](bool on) { SettingsKeys::store(SettingsKeys::Key::compressOnCopy, on); }),
            b.toggleRow(QStringLiteral("Desktop screenshots and recordings"),
                        QStringLiteral("Also compresses what your desktop's screenshot tools save."),
                        [] { return SettingsKeys::optimiseSystemCaptures(); },
                        [](bool on) {
                            // Stored first: the sync call below takes no argument, so the new
                            // value has to be in the store by then. The two switches above just
                            // store their value.
                            SettingsKeys::store(SettingsKeys::Key::optimiseSystemCaptures, on);
                            CompressionServices::shared().syncSystemCaptureWatcher();
                        }),
            b.toggleRow(QStringLiteral("Any image I copy"),
                        QStringLiteral("Optimises images from any app as they hit the clipboard."),
                        [] { return SettingsKeys::optimiseClipboard(); },
                        [](bool on) {
                            // The same order as above, here for the clipboard.
                            SettingsKeys::store(SettingsKeys::Key::optimiseClipboard, on);
                            CompressionServices::shared().syncClipboardOptimizer();
                        }),
        }));
    column->addWidget(b.section(QStringLiteral("Clipboard shortcuts"), b.shortcutRows(ShortcutItem::compression())));
}

// The folder with the home folder written as a tilde.
QString abbreviated(const QString& path) {
    const QString home = QDir::homePath();
    // The home folder itself is tested on its own, since it has no slash after it and would fail
    // the test below.
    if (path == home)
        return QStringLiteral("~");
    // The slash keeps out folders whose names merely begin alike. With the home folder /home/me,
    // /home/me/Pictures becomes ~/Pictures, while /home/me2/Pictures stays as it is.
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

void library(Builder& b, QVBoxLayout* column, QWidget* pane) {
    column->addWidget(b.title(QStringLiteral("Library")));
    // Read once, when the pane is built. The labels and the button that shows the folder use this
    // same value, so they agree with each other; a pane built later reads it again.
    const QString folder = QString::fromStdString(Capture::libraryFolder().string());
    auto* place = new QWidget(pane);
    auto* placeRow = new QHBoxLayout(place);
    placeRow->setContentsMargins(0, 0, 0, 0);
    placeRow->setSpacing(12);
    placeRow->addWidget(new Symbol(QStringLiteral("folder"), 22, place), 0, Qt::AlignVCenter);
    // The last part of the path is the title and the shortened path the caption:
    // /home/me/Pictures/shots gives "shots" over "~/Pictures/shots".
    QWidget* names = b.labels(QFileInfo(folder).fileName(), abbreviated(folder));
    // labels() makes its box a child of the pane, so it is moved next to the folder symbol here.
    names->setParent(place);
    placeRow->addWidget(names, 1);
    // The handler keeps its own copy of the path, as the local one ends with this function.
    QWidget* reveal = b.smallButton(QStringLiteral("Show in Folder"),
                                    false, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    QWidget* open = b.smallButton(QStringLiteral("Open"), false, [] {
        // Looked up at the click and not when the pane is built, so a deck made in between is
        // found. With no deck the click opens nothing.
        CornerDeck* corner = deck();
        if (!corner)
            return;
        // The button works as a switch: if the gallery is open already, a second click dismisses
        // it.
        if (corner->gallery())
            corner->dismiss();
        else
            corner->showGallery();
    });
    column->addWidget(b.section(QStringLiteral("Save location"),
                                {b.row(60, place, reveal),
                                 b.row(52, b.labels(QStringLiteral("Open library"), QStringLiteral("Browse and reuse every capture.")),
                                       open)}));
    // The flag true only colours the title as a danger; it asks for no confirmation by itself.
    QWidget* clear = b.smallButton(QStringLiteral("Clear…"), true, [] { FolderPicker::shared().clearLibrary(); });
    column->addWidget(b.section(
        QStringLiteral("Clean up"),
        {b.row(52,
               b.labels(QStringLiteral("Clear files"),
                        QStringLiteral("Moves every capture to the Trash. You can still restore them from there.")),
               clear)}));
}

void about(Builder& b, QVBoxLayout* column) {
    column->addWidget(b.title(QStringLiteral("pelmar ") + Settings::appVersion()));
    const Settings::Feedback feedback = Settings::feedback();
    if (feedback.url.isEmpty())
        return;  // a build without a feedback link has no feedback row
    // Made here and copied into the handler, because feedback is gone once the pane is built.
    const QUrl url(feedback.url);
    QWidget* button = b.smallButton(feedback.button, false, [url] { QDesktopServices::openUrl(url); });
    column->addWidget(b.section(QStringLiteral("Feedback"),
                                {b.row(60, b.labels(QStringLiteral("Feel free to reach out"), feedback.caption), button)}));
}

}  // namespace

QWidget* make(Settings::Pane pane, SettingsView& view) {
    // Has no parent yet, so the caller takes it over and must give it a parent or delete it.
    auto* widget = new QWidget();
    widget->setObjectName(Settings::paneName(pane));
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(28, 22, 28, 28);
    column->setSpacing(22);
    // Made after the widget, since the rows are created as its children.
    Builder b(view, widget);
    switch (pane) {
    case Settings::Pane::general: general(b, column); break;
    case Settings::Pane::shortcuts: shortcuts(b, column, widget); break;
    case Settings::Pane::compression: compression(b, column, widget); break;
    case Settings::Pane::library: library(b, column, widget); break;
    case Settings::Pane::about: about(b, column); break;
    }
    // Takes up the height left over, so the sections stay at the top instead of spreading out.
    column->addStretch(1);
    return widget;
}

// Replaces the whole set at once, so a function left empty goes back to the AppDelegate. Panes
// already built follow too, because they look the services up at each click.
void setServices(Services s) { services() = std::move(s); }

}  // namespace pelmar::SettingsPanes
