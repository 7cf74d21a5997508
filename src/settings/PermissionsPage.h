#pragma once

#include "settings/core/PermissionCards.h"

#include <QWidget>
#include <map>

class QAbstractButton;
class QLabel;

namespace pelmar {

class GrantedLabel;
class PermissionState;

// The first-run window's permissions page, 720 wide: "Step 1 of 2", the
// headline and the lead, then one card per permission, each with a
// "Grant access" button or, once granted, the granted badge. A change of
// the state springs the new badge or button in. While screen capture is
// refused, its card says why (no display, a Wayland session).
class PermissionsPage : public QWidget {
    Q_OBJECT
public:
    using Permission = PermissionCards::Permission;

    explicit PermissionsPage(PermissionState& permissions, QWidget* parent = nullptr);

    // The parts of each card, for tests.
    QAbstractButton* grantButton(Permission permission) const;
    GrantedLabel* grantedLabel(Permission permission) const;
    QString detail(Permission permission) const;

    static constexpr int width = 720;

private:
    class PermissionCard;
    std::map<Permission, PermissionCard*> cards_;
};

}  // namespace pelmar
