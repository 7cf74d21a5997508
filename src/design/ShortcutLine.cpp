/*
 * Builds a row of key caps and a label once, in the constructor, and leaves the rest to the
 * layout.
 */
#include "design/ShortcutLine.h"

#include "design/Keycap.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>

namespace pelmar {

ShortcutLine::ShortcutLine(const QStringList& glyphs, const QString& label, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new KeyComboView(glyphs, this), 0, Qt::AlignVCenter);
    auto* text = new QLabel(label, this);
    text->setFont(Typeface::sans(14, QFont::Normal));
    // Changing one role in a copy of the label's palette keeps its other colours.
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, Palette::ink());
    text->setPalette(p);
    row->addWidget(text, 0, Qt::AlignVCenter);
    // The stretch takes up spare width, keeping caps and label together at the leading edge.
    row->addStretch(1);
}

}  // namespace pelmar
