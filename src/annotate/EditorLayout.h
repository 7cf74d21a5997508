#pragma once

#include <QList>
#include <QString>

class QLabel;
class QScrollArea;
class QPainter;
class QRect;
class QWidget;

// Pieces the editor's bars are built from.
namespace pelmar::EditorLayout {

// The ground of the editor's bars: its surface colour with a hairline along
// the bottom edge (`ruleBelow`) or the top edge.
void paintBar(QPainter& painter, const QRect& rect, bool ruleBelow);

// A plain view painted as `paintBar` paints.
QWidget* bar(bool ruleBelow);

// A vertical divider, 1 x 32 points.
QWidget* rule();

// `view` above a small caption, left-aligned: `value` (the label inside
// `view` that holds the number) is set in 13-point bold ink, the caption in
// 11-point muted text.
QWidget* readout(QWidget* view, QLabel* value, const QString& caption);

// A label of `text` in capitals: 11-point bold, muted, letters 0.88 apart.
QLabel* caption(const QString& text);

// `views` side by side (4 apart) in a sideways-scrolling area without
// scroll bars, at least 200 points wide and never wider than the row: the
// first thing in its row to give up width. The wheel scrolls it sideways.
QScrollArea* scrollingStrip(const QList<QWidget*>& views);

}  // namespace pelmar::EditorLayout
