#pragma once

#include "shell/CaptureScreen.h"
#include "shell/core/LaunchRequest.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar {

class CornerDeck;
class DragWatcher;
class NotchShelf;
class StatusItem;

// The tray application: owns the long-lived pieces of the shell (status
// item, corner deck, notch shelf, drag watcher), runs start-up with its
// migrations and launch flags, opens recording packages, and is the target of
// the status menu, the global shortcuts and capture delivery. One lives for
// the whole process, on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate once start-up has begun; nullptr before and after.
    static AppDelegate* shared();

    // What asks the user or makes a sound, replaceable by tests.
    struct Feedback {
        // A modal error alert: the message and an informative text (may be empty).
        std::function<void(const QString& message, const QString& informative)> alert;
        // The alert that screen capture is unavailable here (no display, Wayland).
        std::function<void(const QString& message, const QString& informative)> askForAccess;
        // The shutter sound; returns at once.
        std::function<void()> shutter;
    };
    // Empty members fall back to message boxes and the desktop's sound.
    static void setFeedback(Feedback feedback);

    // How start-up puts off what the tray does not need at once (the deck,
    // the notch shelf, the drag watcher, the library's first listing and the
    // purge of old originals); by default until the event loop runs.
    void setDeferral(std::function<void(std::function<void()>)> defer) { defer_ = std::move(defer); }
    // The start-up sequence, once; `request` holds the launch flags.
    void applicationDidFinishLaunching(const LaunchRequest& request);
    // Packages asked to open: at once after start-up, else queued until its end.
    void open(const std::vector<std::filesystem::path>& packages);
    // The program was started again with nothing to do: settings on Shortcuts.
    void applicationShouldHandleReopen();
    // A request handed over by a later start: its flags and packages as at
    // launch, or a reopen when it holds neither. Queued until start-up ends.
    void handle(const LaunchRequest& request);
    // The same from the arguments themselves; an oversized list does nothing.
    void handleForwarded(const QStringList& arguments);

    bool isLaunched() const { return isLaunched_; }
    const std::vector<std::filesystem::path>& pendingOpens() const { return pendingOpens_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    CornerDeck* deck() const { return deck_.get(); }
    NotchShelf* notch() const { return notch_.get(); }
    DragWatcher* dragWatcher() const { return dragWatcher_.get(); }

    // Menu and shortcut actions.
    void captureRegion();
    void captureScreen();
    void captureScrolling();
    void toggleRecording();
    void toggleAnnotate();
    void showRecentFiles();
    void clearFiles();
    void showSettings();
    void checkForUpdates();
    void quitApp();
    void openPrivacySettings();
    // The short pulse that confirms kept files.
    void highlightStatusItem(bool on);

    // Yields one picture or fails; runs on a worker thread.
    using Producer = std::function<std::expected<QImage, Capture::CaptureError>()>;
    // The road every screenshot takes: produce and save off the main thread,
    // then shutter, card (or toast) and refreshes back on it; errors other
    // than a too-small selection as alerts. Several may be in flight; each
    // finishes in the order its save does.
    void deliver(Producer producer);

    // Keeps pasted files in the library and says how many were kept.
    void importDropped(const std::vector<std::filesystem::path>& files);
    // Opens a library file: pictures in the screenshot editor, anything else
    // with the desktop's default application.
    void openInEditor(const std::filesystem::path& file);

    // The main screen's capture target: the screen under the pointer, else
    // the first one; nothing without screens.
    static std::optional<ScreenInfo> mainScreen();

private:
    void migrateShortcutDefaults();
    void migrateRecordings();
    void handleLaunchFlags(const LaunchRequest& request);
    void requestCaptureAccessIfNeeded();
    void openRecordings(const std::vector<std::filesystem::path>& packages);
    void createStatusItem();
    void installShortcutHandlers();
    void tryNotchShelf();
    void observeScreens();
    void wireDragWatcher();
    void regionCaptured(std::optional<QRectF> rect);

    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<CornerDeck> deck_;
    std::unique_ptr<NotchShelf> notch_;
    std::unique_ptr<DragWatcher> dragWatcher_;
    std::vector<std::filesystem::path> pendingOpens_;
    std::vector<LaunchRequest> pendingRequests_;
    bool isLaunched_ = false;
    bool started_ = false;
    std::function<void(std::function<void()>)> defer_;
};

}  // namespace pelmar
