#pragma once

#include "platform/GlobalShortcuts.h"

#include <functional>
#include <vector>

// The program's global shortcuts with their default bindings. The command
// key of the original bindings is Ctrl here and its control key Super.
namespace pelmar::Shortcuts {

using Name = GlobalShortcuts::Name;

inline const Name captureRegion{"captureRegion", KeyCombo{Qt::Key_8, Qt::ControlModifier | Qt::ShiftModifier}};
inline const Name captureScreen{"captureScreen", KeyCombo{Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier}};
inline const Name showDeck{"showDeck", std::nullopt};
inline const Name liveAnnotate{"liveAnnotate", KeyCombo{Qt::Key_7, Qt::ControlModifier | Qt::ShiftModifier}};
inline const Name scrollCapture{"scrollCapture", KeyCombo{Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier}};
inline const Name recordScreen{"recordScreen", KeyCombo{Qt::Key_6, Qt::ControlModifier | Qt::ShiftModifier}};
inline const Name optimizeClipboard{"optimizeClipboard", KeyCombo{Qt::Key_C, Qt::MetaModifier | Qt::ShiftModifier}};
inline const Name optimizeClipboardHard{"optimizeClipboardHard", KeyCombo{Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier}};

// A name earlier versions used; start-up resets it so its binding goes away.
inline const Name showPanel{"showPanel", std::nullopt};

// The eight names, in the order their handlers are installed.
const std::vector<Name>& all();

// What each shortcut does. An empty function leaves its name without a
// handler (and so without a hot key).
struct Handlers {
    std::function<void()> captureRegion;
    std::function<void()> captureScreen;
    std::function<void()> showDeck;
    std::function<void()> liveAnnotate;
    std::function<void()> scrollCapture;
    std::function<void()> recordScreen;
    std::function<void()> optimizeClipboard;
    std::function<void()> optimizeClipboardHard;
};

// Installs the key-down handlers of the eight names, in the order of all(),
// on GlobalShortcuts::shared().
void installHandlers(const Handlers& handlers);

}  // namespace pelmar::Shortcuts
