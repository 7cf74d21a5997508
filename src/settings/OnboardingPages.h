#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace pelmar {

class LoopingVideo;

// The pages of the first-run window but the permissions page. Each covers
// the whole 800 x 560 view (the video's shadow reaches past the video) and
// places its parts itself; each rises into view when first shown.
namespace OnboardingPages {

// The looping video, its headline "Welcome to pelmar.", "Let's set it up in
// two steps." and "Get started  →", which runs `onStart`.
QWidget* welcome(std::function<void()> onStart, QWidget* parent);
// The second video, "Record your screen." and the recording shortcut's caps
// (`shortcut`, or one cap "None" when empty).
QWidget* tour(const QStringList& shortcut, QWidget* parent);
// A chip for every shortcut of the catalogue, two columns.
QWidget* shortcuts(QWidget* parent);
// How the user reaches the program once onboarding is over: its tray icon,
// or on a desktop without a system tray its shortcuts (the caps of each,
// empty when unset) and a second start, which opens the settings window.
struct Reach {
    bool tray = true;
    QStringList capture;
    QStringList record;
};
// Where the program lives (the tray, with a pulsing ring; without one, how to
// reach it) and the open-at-login switch.
QWidget* done(const Reach& reach, QWidget* parent);

// The onboarding video `name` ("welcome", "record"), 576 x 324 with rounded
// corners. When the program has no such clip, the line "pelmar: onboarding
// video <name>.mp4 is missing" goes to the system log, every time, and the
// area stays empty.
LoopingVideo* video(const QString& name, QWidget* parent);

// The bytes of the onboarding clip `name`, when the program has it.
std::optional<QByteArray> clip(const QString& name);

// Where the clips are looked for: the program's resources unless a test
// points elsewhere (a folder path or resource prefix); empty restores it.
void setVideoFolder(const QString& folder);

}  // namespace OnboardingPages

}  // namespace pelmar
