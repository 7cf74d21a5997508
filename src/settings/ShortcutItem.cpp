/*
 * Builds the fixed catalogue of editable shortcuts, each list once on first use and then handed
 * out by reference for the rest of the run. The whole list is copied together from the three group
 * lists, so an entry added to a group also reaches the recorder, which walks the whole list to
 * look up names and to find combinations already bound.
 */
#include "settings/ShortcutItem.h"

#include "shell/Shortcuts.h"

namespace pelmar {

const std::vector<ShortcutItem>& ShortcutItem::capture() {
    static const std::vector<ShortcutItem> items{
        {Shortcuts::captureRegion, QStringLiteral("Capture region"), QStringLiteral("Capture")},
        {Shortcuts::captureScreen, QStringLiteral("Capture screen"), QStringLiteral("Capture")},
        {Shortcuts::scrollCapture, QStringLiteral("Scrolling capture"), QStringLiteral("Capture")},
        {Shortcuts::recordScreen, QStringLiteral("Record screen"), QStringLiteral("Capture")},
    };
    return items;
}

const std::vector<ShortcutItem>& ShortcutItem::tools() {
    static const std::vector<ShortcutItem> items{
        {Shortcuts::liveAnnotate, QStringLiteral("Live annotate"), QStringLiteral("Tools")},
        {Shortcuts::showDeck, QStringLiteral("Recent files"), QStringLiteral("Tools")},
    };
    return items;
}

const std::vector<ShortcutItem>& ShortcutItem::compression() {
    static const std::vector<ShortcutItem> items{
        {Shortcuts::optimizeClipboard, QStringLiteral("Optimise clipboard"), QStringLiteral("Compression")},
        {Shortcuts::optimizeClipboardHard, QStringLiteral("Optimise harder"), QStringLiteral("Compression")},
    };
    return items;
}

const std::vector<ShortcutItem>& ShortcutItem::all() {
    static const std::vector<ShortcutItem> items = [] {
        // Starts from a copy, so the group lists stay as they are; 4 + 2 + 2 entries give 8.
        std::vector<ShortcutItem> list = capture();
        list.insert(list.end(), tools().begin(), tools().end());
        list.insert(list.end(), compression().begin(), compression().end());
        return list;
    }();
    return items;
}

}  // namespace pelmar
