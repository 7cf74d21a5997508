#include "shell/AppDelegate.h"

#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "platform/core/Defaults.h"
#include "platform/core/Modules.h"
#include "platform/GlobalShortcuts.h"
#include "platform/Memory.h"
#include "platform/Permissions.h"
#include "platform/Screens.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/CompressionServices.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"
#include "shell/core/LaunchRequest.h"
#include "shell/CornerDeck.h"
#include "shell/EditorBridge.h"
#include "shell/FolderPicker.h"
#include "shell/LiveAnnotate.h"
#include "shell/NoTrayNotice.h"
#include "shell/Onboarding.h"
#include "shell/core/Prefs.h"
#include "shell/RecordingFlow.h"
#include "shell/core/RecordingPackages.h"
#include "shell/modules/sound/SoundModule.h"
#include "shell/RegionOverlay.h"
#include "shell/ScrollCapture.h"
#include "shell/Settings.h"
#include "shell/ShelfBridge.h"
#include "shell/Shortcuts.h"
#include "shell/ShotCard.h"
#include "shell/StatusItem.h"
#include "shell/Updater.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFuture>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>

namespace pelmar {

namespace fs = std::filesystem;

namespace {

AppDelegate* sharedDelegate = nullptr;

AppDelegate::Feedback& feedback() {
    static AppDelegate::Feedback installed;
    return installed;
}

void showAlert(const QString& message, const QString& informative) {
    if (feedback().alert) {
        feedback().alert(message, informative);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("pelmar"), message, QMessageBox::Ok);
    if (!informative.isEmpty()) box.setInformativeText(informative);
    box.exec();
}

void askForAccess(const QString& message, const QString& informative) {
    if (feedback().askForAccess) {
        feedback().askForAccess(message, informative);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("pelmar"), message);
    box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// The desktop's own screenshot sound, through the sound module on a worker
// thread: connecting to the sound server can take a moment the first time.
void playShutter() {
    if (feedback().shutter) {
        feedback().shutter();
        return;
    }
    (void)QtConcurrent::run([] {
        if (const auto sound = module<SoundModule>()) (*sound)->playShutter();
    });
}

QString recordingsText(qsizetype count) {
    return QStringLiteral("Could not move ") + QString::number(count) +
           QStringLiteral(" recording(s) to the new format: ");
}

// A saved capture: the picture and its library file.
struct Saved {
    QImage image;
    fs::path file;
};

}  // namespace

// No preference is touched here. The software-update controller has no
// counterpart: distributions deliver updates (see Updater).
AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() {
    if (sharedDelegate == this) sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

void AppDelegate::setFeedback(Feedback value) { feedback() = std::move(value); }

void AppDelegate::applicationDidFinishLaunching(const LaunchRequest& request) {
    if (started_) return;
    started_ = true;

    sharedDelegate = this;
    Memory::configure();  // a tray program lives for days: give big pictures back
    // Needed once text is drawn, read once the tray is up (below), unless text comes sooner.
    Typeface::registerFontsLater();
    // The icon first: the tray embeds it while the rest of start-up runs.
    createStatusItem();
    // The program starts without a task-bar presence: DockPresence counts the
    // windows that need one, starting from none.
    migrateShortcutDefaults();
    GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
    shortcuts.reset({Shortcuts::showPanel});
    if (shortcuts.shortcut(Shortcuts::showDeck) == KeyCombo(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier))
        shortcuts.reset({Shortcuts::showDeck});
    (void)Capture::migrateOldLibrary();
    (void)Capture::removeStaleTemporaries();
    migrateRecordings();
    handleLaunchFlags(request);

    Defaults& defaults = Defaults::shared();
    installShortcutHandlers();
    // Without a tray the icon cannot show: say how to reach the program.
    if (Prefs::showsMenuBarIcon() && !StatusItem::trayAvailable()) NoTrayNotice::show();
    if (const std::optional<fs::path> kept = defaults.setAsideDamaged())
        Toast::show(QStringLiteral("Settings reset"),
                    QStringLiteral("Kept as ") + QFile::decodeName(kept->filename().c_str()),
                    QStringLiteral("exclamationmark.circle"), 6.0);

    CompressionServices& compression = CompressionServices::shared();
    compression.syncClipboardOptimizer();
    compression.syncSystemCaptureWatcher();

    // What the tray does not need at once waits until the event loop has
    // answered what is already waiting for it (a later start handing its
    // request over): the work started on other threads, the deck, the notch
    // shelf, the drag watcher and its drop tile.
    const bool onboarded = defaults.boolean(QStringLiteral("onboardingDone")).value_or(false);
    auto later = [self = QPointer<AppDelegate>(this), onboarded] {
        if (!self) return;
        // The first listing reads the date of every library entry; later ones
        // follow the folder's changes. Read it off the GUI thread before the
        // deck asks.
        FileWork::run([] { (void)Capture::recent(1); });
        CompressionServices::shared().purgeOldOriginals();
        // The faces, read on a worker meanwhile: the deck and the shelf set text in them.
        Typeface::registerFontsSoon();
        // Opens the capture connection, so the first capture finds it ready.
        if (onboarded) self->requestCaptureAccessIfNeeded();
        self->deck_ = std::make_unique<CornerDeck>();
        self->tryNotchShelf();
        self->observeScreens();
        self->wireDragWatcher();
        ShelfBridge::shared().prewarmDropTile();
    };
    if (defer_)
        defer_(std::move(later));
    else
        QMetaObject::invokeMethod(this, std::move(later), Qt::QueuedConnection);

    if (!onboarded) Onboarding::show();

    isLaunched_ = true;
    std::vector<fs::path> queued;
    queued.swap(pendingOpens_);
    openRecordings(queued);
    std::vector<LaunchRequest> requests;
    requests.swap(pendingRequests_);
    for (const LaunchRequest& pending : requests) handle(pending);
}

void AppDelegate::open(const std::vector<fs::path>& packages) {
    if (isLaunched_)
        openRecordings(packages);
    else
        pendingOpens_.insert(pendingOpens_.end(), packages.begin(), packages.end());
}

void AppDelegate::applicationShouldHandleReopen() { Settings::show(Settings::Pane::shortcuts); }

void AppDelegate::handle(const LaunchRequest& request) {
    if (!isLaunched_) {
        pendingRequests_.push_back(request);
        return;
    }
    if (request.isEmpty()) {
        applicationShouldHandleReopen();
        return;
    }
    handleLaunchFlags(request);
    open(request.packages);
}

void AppDelegate::handleForwarded(const QStringList& arguments) {
    // The instance refuses an oversized request before it gets here; this is
    // the same check for any other caller.
    if (const auto request = LaunchRequest::readForwarded(arguments)) handle(*request);
}

void AppDelegate::migrateShortcutDefaults() {
    Defaults& defaults = Defaults::shared();
    const QString key = QStringLiteral("shortcutDefaultsVersion");
    if (defaults.integer(key).value_or(0) > 2) return;
    GlobalShortcuts::shared().reset({Shortcuts::captureRegion, Shortcuts::captureScreen, Shortcuts::showDeck,
                                     Shortcuts::liveAnnotate, Shortcuts::scrollCapture});
    (void)defaults.set(key, qint64(3));
}

void AppDelegate::migrateRecordings() {
    const std::vector<LegacyRecordingFailure> failures =
        RecordingPackages::shared().migrateLegacy(Capture::libraryFolder());
    if (failures.empty()) return;
    QStringList names;
    for (const LegacyRecordingFailure& failure : failures) names << failure.name;
    showAlert(recordingsText(static_cast<qsizetype>(failures.size())) + names.join(QStringLiteral(", ")),
              failures.front().error);
}

void AppDelegate::handleLaunchFlags(const LaunchRequest& request) {
    if (request.capture) {
        if (request.captureRegion)
            captureRegion();
        else
            captureScreen();
    }
    if (request.settings) Settings::show(Settings::Pane::shortcuts);
    if (request.onboarding) Onboarding::show();
    if (request.annotate) LiveAnnotate::shared().start();
    if (request.edit) {
        // The newest entry may be a large picture, or no regular file at all:
        // it is found and read off the GUI thread.
        FileWork::runThen(
            this,
            []() -> std::optional<Saved> {
                const std::vector<fs::path> newest = Capture::recent(1);
                if (newest.empty()) return std::nullopt;
                std::expected<QImage, Capture::FileProblem> image = Capture::readImage(newest.front());
                if (!image) return std::nullopt;
                return Saved{*std::move(image), newest.front()};
            },
            [](const std::optional<Saved>& found) {
                if (found) EditorBridge::shared().open(found->image, found->file);
            });
    }
}

void AppDelegate::requestCaptureAccessIfNeeded() {
    if (Permissions::shared().granted(Permissions::Kind::screenRecording)) return;
    // X11 has no permission to request and no settings page that grants it:
    // the alert says what is wrong here (no display, or a Wayland session).
    askForAccess(QStringLiteral("pelmar cannot capture the screen"),
                 Capture::describe(Capture::Failure::noAccess));
}

void AppDelegate::openRecordings(const std::vector<fs::path>& packages) {
    if (packages.empty()) return;
    using Loaded = std::expected<std::shared_ptr<const RecordingSession>, QString>;
    const auto title = [](const fs::path& package) {
        return QStringLiteral("Could not open ") + QString::fromStdString(package.filename().string());
    };
    // A package's record may hold a million pointer samples: it is read off
    // the GUI thread, and the packages open in the order they were given.
    const bool started = FileWork::runThen(
        this,
        [packages] {
            std::vector<Loaded> sessions;
            for (const fs::path& package : packages) {
                // A link in the package's place is refused as its tracks' links are.
                if (isPackageLink(package))
                    sessions.push_back(std::unexpected(QFile::decodeName(package.filename().c_str()) +
                                                       QStringLiteral(" is a link, not the package itself.")));
                else
                    sessions.push_back(RecordingPackages::shared().load(package));
            }
            return sessions;
        },
        [this, packages, title](std::vector<Loaded> sessions) {
            RecordingPackages& recordings = RecordingPackages::shared();
            for (std::size_t i = 0; i < packages.size(); ++i) {
                if (sessions[i])
                    recordings.openEditor(*std::move(sessions[i]), recordings.makeRenderer());
                else
                    showAlert(title(packages[i]), sessions[i].error());
            }
        });
    if (!started)
        showAlert(title(packages.front()), QStringLiteral("Too many files are being read at once. Try again."));
}

void AppDelegate::createStatusItem() {
    StatusMenu::Hooks hooks;
    QPointer<AppDelegate> self(this);
    auto action = [self](void (AppDelegate::*member)()) {
        return [self, member] {
            if (self) (self->*member)();
        };
    };
    using A = StatusMenu::Action;
    hooks.actions = {
        {A::openPrivacySettings, action(&AppDelegate::openPrivacySettings)},
        {A::captureRegion, action(&AppDelegate::captureRegion)},
        {A::captureScreen, action(&AppDelegate::captureScreen)},
        {A::captureScrolling, action(&AppDelegate::captureScrolling)},
        {A::toggleRecording, action(&AppDelegate::toggleRecording)},
        {A::toggleAnnotate, action(&AppDelegate::toggleAnnotate)},
        {A::showRecentFiles, action(&AppDelegate::showRecentFiles)},
        {A::clearFiles, action(&AppDelegate::clearFiles)},
        {A::showSettings, action(&AppDelegate::showSettings)},
        {A::checkForUpdates, action(&AppDelegate::checkForUpdates)},
        {A::quitApp, action(&AppDelegate::quitApp)},
    };
    hooks.isRecording = [] { return RecordingFlow::shared().isRecording(); };
    hooks.isAnnotating = [] { return LiveAnnotate::shared().isActive(); };
    statusItem_ = std::make_unique<StatusItem>(std::move(hooks));
    statusItem_->setVisible(Prefs::showsMenuBarIcon());
}

void AppDelegate::installShortcutHandlers() {
    QPointer<AppDelegate> self(this);
    auto action = [self](void (AppDelegate::*member)()) {
        return [self, member] {
            if (self) (self->*member)();
        };
    };
    Shortcuts::Handlers handlers;
    handlers.captureRegion = action(&AppDelegate::captureRegion);
    handlers.captureScreen = action(&AppDelegate::captureScreen);
    handlers.showDeck = action(&AppDelegate::showRecentFiles);
    handlers.scrollCapture = action(&AppDelegate::captureScrolling);
    // A shortcut whose feature is not installed stays without a handler, so
    // its keys are not grabbed and remain free for other programs.
    if (LiveAnnotate::isAvailable()) handlers.liveAnnotate = action(&AppDelegate::toggleAnnotate);
    if (RecordingFlow::isAvailable()) handlers.recordScreen = action(&AppDelegate::toggleRecording);
    if (CompressionServices::shared().optimizesClipboard()) {
        handlers.optimizeClipboard = [] { CompressionServices::shared().optimizeClipboard(savedCompressionLevel()); };
        handlers.optimizeClipboardHard = [] {
            CompressionServices::shared().optimizeClipboard(CompressionLevel::strong);
        };
    }
    Shortcuts::installHandlers(handlers);
}

void AppDelegate::tryNotchShelf() {
    if (!notch_) notch_ = ShelfBridge::shared().makeNotchShelf();
}

void AppDelegate::observeScreens() {
    // A notched display attached later gets its shelf at the next change of
    // the screens; a shelf once made stays.
    auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &AppDelegate::tryNotchShelf);
        connect(screen, &QScreen::availableGeometryChanged, this, &AppDelegate::tryNotchShelf);
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        tryNotchShelf();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &AppDelegate::tryNotchShelf);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &AppDelegate::tryNotchShelf);
    // The virtual notch turned back on.
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("virtualNotch")) tryNotchShelf();
    });
}

void AppDelegate::wireDragWatcher() {
    // Made with the shelf's other parts: making it waits on the display server.
    if (!dragWatcher_) dragWatcher_ = ShelfBridge::shared().makeDragWatcher();
    if (!dragWatcher_) return;
    QPointer<AppDelegate> self(this);
    dragWatcher_->onDragStart = [self] {
        if (!self) return;
        if (self->notch_ && self->notch_->hasPanel())
            self->notch_->presentForDrag();
        else
            ShelfBridge::shared().showDropTile();
    };
    dragWatcher_->onDragEnd = [self] {
        if (!self) return;
        if (self->notch_ && self->notch_->hasPanel()) self->notch_->endDrag();
        ShelfBridge& shelf = ShelfBridge::shared();
        if (shelf.isDropTileShowing()) shelf.hideDropTile();
    };
    dragWatcher_->start();
}

// ---- Menu and shortcut actions

void AppDelegate::captureRegion() {
    QPointer<AppDelegate> self(this);
    RegionOverlay::begin([self](std::optional<QRectF> rect) {
        if (self) self->regionCaptured(rect);
    });
}

void AppDelegate::regionCaptured(std::optional<QRectF> rect) {
    if (!rect) return;  // cancelled: nothing at all
    const QRectF area = *rect;
    // What the user saw, where the picker showed a still screen.
    deliver([area, seen = RegionOverlay::frozenScreen()] { return Capture::region(area, seen.get()); });
}

void AppDelegate::captureScreen() {
    const std::optional<ScreenInfo> screen = mainScreen();
    if (!screen) return;
    const ScreenInfo target = *screen;
    deliver([target] { return Capture::fullScreen(target); });
}

void AppDelegate::captureScrolling() {
    QPointer<AppDelegate> self(this);
    ScrollCapture::toggle([self](std::optional<QImage> image) {
        if (!self || !image) return;
        QImage picture = *std::move(image);
        self->deliver([picture]() -> std::expected<QImage, Capture::CaptureError> { return picture; });
    });
}

void AppDelegate::toggleRecording() { RecordingFlow::shared().toggle(); }

void AppDelegate::toggleAnnotate() {
    LiveAnnotate& annotate = LiveAnnotate::shared();
    if (annotate.isActive())
        annotate.stop();
    else
        annotate.start();
}

void AppDelegate::showRecentFiles() {
    if (deck_) deck_->toggle();
}

void AppDelegate::clearFiles() {
    QPointer<AppDelegate> self(this);
    QMetaObject::Connection cleared = connect(&FolderPicker::shared(), &FolderPicker::libraryCleared, this, [self] {
        if (self && self->notch_ && self->notch_->hasPanel()) self->notch_->reloadFiles();
    });
    FolderPicker::shared().clearLibrary();
    disconnect(cleared);
}

void AppDelegate::showSettings() { Settings::show(Settings::Pane::shortcuts); }

void AppDelegate::checkForUpdates() { Updater::checkForUpdates(); }

void AppDelegate::quitApp() { QCoreApplication::quit(); }

void AppDelegate::openPrivacySettings() {
    // The macOS privacy page has no X11 counterpart: screen access is granted
    // wherever the display is usable, so there is nothing to open.
}

void AppDelegate::highlightStatusItem(bool on) {
    if (statusItem_) statusItem_->highlight(on);
}

std::optional<ScreenInfo> AppDelegate::mainScreen() {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty()) return std::nullopt;
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) {
        for (const ScreenInfo& screen : screens)
            if (screen.screen == under) return screen;
    }
    return screens.front();
}

// ---- Delivery

void AppDelegate::deliver(Producer producer) {
    // Capturing and encoding never block the main thread; the result comes
    // back here only while the delegate exists.
    QFuture<std::expected<Saved, Capture::CaptureError>> work =
        QtConcurrent::run([producer = std::move(producer)]() -> std::expected<Saved, Capture::CaptureError> {
            std::expected<QImage, Capture::CaptureError> image = producer();
            if (!image) return std::unexpected(image.error());
            std::expected<fs::path, Capture::CaptureError> file = Capture::save(*image);
            if (!file) return std::unexpected(file.error());
            return Saved{*std::move(image), *std::move(file)};
        });
    work.then(this, [this](std::expected<Saved, Capture::CaptureError> result) {
        if (!result) {
            if (result.error().failure == Capture::Failure::tooSmall) return;
            showAlert(result.error().message(), {});
            return;
        }
        if (Defaults::shared().boolean(QStringLiteral("playsShutterSound")).value_or(false)) playShutter();
        if (Prefs::showsCaptureCard()) {
            ShotCard::show(result->image, result->file);
        } else {
            AutoCompress::process(result->file);
            Toast::show(QStringLiteral("Saved"), QString(), QStringLiteral("arrow.down.to.line"), 2.8);
            Memory::trimSoon();  // the picture goes back, and the grab's buffer once captures pause
        }
        if (deck_ && deck_->gallery()) deck_->refresh();
        if (notch_ && notch_->hasPanel()) notch_->reloadFiles();
    });
}

void AppDelegate::importDropped(const std::vector<fs::path>& files) {
    int kept = 0;
    for (const fs::path& file : files)
        if (Capture::archive(file)) ++kept;
    if (kept == 0) {
        Toast::show(QStringLiteral("Nothing to keep"), QStringLiteral("That link had no image behind it"),
                    QStringLiteral("exclamationmark.circle"), 2.8);
        return;
    }
    if (notch_ && notch_->hasPanel()) {
        notch_->reloadFiles();
        notch_->showDropped(kept);
    }
    Toast::show(QStringLiteral("Kept ") + QString::number(kept) + QStringLiteral(" file") +
                    (kept == 1 ? QString() : QStringLiteral("s")),
                QString(), QStringLiteral("tray.and.arrow.down"), 2.8);
    highlightStatusItem(true);
    QTimer::singleShot(450, this, [this] { highlightStatusItem(false); });
}

void AppDelegate::openInEditor(const fs::path& file) {
    const QString path = QString::fromStdString(file.string());
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || !type.name().startsWith(u"image/")) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    // Read off the GUI thread; what is no readable picture goes to the default application.
    FileWork::runThen(
        this, [file] { return Capture::readImage(file); },
        [file, path](const std::expected<QImage, Capture::FileProblem>& image) {
            if (image)
                EditorBridge::shared().open(*image, file);
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        });
}

}  // namespace pelmar
