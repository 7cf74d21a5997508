#pragma once

#include "platform/Screens.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace pelmar {

class Defaults;

// Where a draggable panel was left, remembered per display in the user
// defaults under "panelAnchor.<name>.<screen number>" ("main" for a screen
// without a number). The stored anchor is the middle of the frame's bottom
// edge, "{x, y}" in the bottom-left screen space, so positions written by
// earlier versions keep their meaning. Frames in and out are Qt global
// coordinates. Main thread only.
class PanelPositions {
public:
    // `name`: "bar" for the recording bar, "pill" for the recording pill.
    PanelPositions(QString name, Defaults& defaults, const Screens& screens = Screens::shared());

    const QString& name() const { return name_; }

    // Remembers `frame` as the panel's place on `screen`.
    void save(const QRectF& frame, const ScreenInfo& screen) const;

    // The stored anchor on `screen` (screen space); nothing when none is
    // stored or the stored text is not a point.
    std::optional<QPointF> anchor(const ScreenInfo& screen) const;
    // Whether anything is stored for `screen`, a point or not.
    bool isStored(const ScreenInfo& screen) const;

    // A frame of `size` with its bottom middle on the stored anchor, kept
    // inside the screen's work area; nothing without a stored anchor.
    std::optional<QRectF> restore(const QSizeF& size, const ScreenInfo& screen) const;

    // The textual point form: "{x, y}". Parsing accepts only that form.
    static QString pointText(QPointF point);
    static std::optional<QPointF> parsePoint(const QString& text);

private:
    QString key(const ScreenInfo& screen) const;
    QRectF primary(const ScreenInfo& fallback) const;

    QString name_;
    Defaults& defaults_;
    const Screens& screens_;
};

}  // namespace pelmar
