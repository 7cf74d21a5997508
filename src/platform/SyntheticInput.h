#pragma once

#include <QPoint>
#include <optional>

namespace pelmar {

// Synthetic pointer moves and wheel clicks for automatic scrolling (XTest),
// and the pointer position. Coordinates are Qt global coordinates.
class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    virtual std::optional<QPoint> pointer() const = 0;
    virtual bool warp(QPoint to) const = 0;
    // Turns the wheel `clicks` notches towards the user, so the page under
    // the pointer moves up and reveals what lies below.
    virtual bool scrollDown(int clicks) const = 0;

    static const SyntheticInput& shared();
    // Tests install a fake; nullptr restores the XTest provider.
    static void install(const SyntheticInput* provider);
};

class XTestInput final : public SyntheticInput {
public:
    std::optional<QPoint> pointer() const override;
    bool warp(QPoint to) const override;
    bool scrollDown(int clicks) const override;
};

}  // namespace pelmar
