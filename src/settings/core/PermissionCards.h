#pragma once

#include <QString>
#include <array>

// The two cards of the permissions page: what the program can use on this
// desktop, one card each.
namespace pelmar::PermissionCards {

enum class Permission { screen, accessibility };

struct Card {
    Permission permission;
    QString symbol;  // a symbol image name
    QString title;
    QString badge;
    QString detail;  // the screen card says why instead while capture is refused
    bool primary;    // its "Grant access" is the primary kind, else ghost
};

const std::array<Card, 2>& all();

inline const QString grantAccess = QStringLiteral("Grant access");
inline const QString eyebrow = QStringLiteral("Step 1 of 2");
inline const QString headlineLead = QStringLiteral("Two quick ");
inline const QString headlineAccent = QStringLiteral("permissions.");
// X11 shows no prompt and has no settings pane for these.
inline const QString lead = QStringLiteral("X11 grants these without asking. Here is what pelmar can use.");

}  // namespace pelmar::PermissionCards
