#pragma once

#include "platform/GlobalShortcuts.h"

#include <QString>
#include <vector>

namespace pelmar {

// One editable global shortcut as the settings and onboarding list it: its
// name, the label beside its chip and the group it is listed in.
struct ShortcutItem {
    GlobalShortcuts::Name name;
    QString label;
    QString group;

    bool operator==(const ShortcutItem& other) const { return name.name == other.name.name; }

    // The catalogue, in display order: capture (region, screen, scrolling,
    // record), tools (live annotate, recent files), compression (the two
    // clipboard optimisations); `all` is the three in that order.
    static const std::vector<ShortcutItem>& capture();
    static const std::vector<ShortcutItem>& tools();
    static const std::vector<ShortcutItem>& compression();
    static const std::vector<ShortcutItem>& all();
};

}  // namespace pelmar
