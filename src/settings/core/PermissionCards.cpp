/*
 * Holds the texts and icons of the two permission cards, built on first use and shared by
 * reference.
 */
#include "settings/core/PermissionCards.h"

namespace pelmar::PermissionCards {

const std::array<Card, 2>& all() {
    // The final flag goes with the badge text: true beside "Required", false beside "Optional";
    // change both together.
    static const std::array<Card, 2> cards{
        Card{Permission::screen, QStringLiteral("display"), QStringLiteral("Screen Recording"), QStringLiteral("Required"),
             QStringLiteral("So pelmar can see your screen when you capture."), true},
        Card{Permission::accessibility, QStringLiteral("arrow.down.to.line"), QStringLiteral("Accessibility"),
             QStringLiteral("Optional"),
             QStringLiteral("Lets scrolling capture scroll the page for you. Without it you scroll by hand."), false},
    };
    return cards;
}

}  // namespace pelmar::PermissionCards
