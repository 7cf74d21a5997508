#pragma once

#include <QString>

class QLabel;
class QPainter;
class QRect;
class QWidget;

// Pieces the editor's bars are built from.
namespace pelmar::EditorLayout {

// The ground of the editor's bars: its surface colour with a hairline along
// the bottom edge (`ruleBelow`) or the top edge.
void paintBar(QPainter& painter, const QRect& rect, bool ruleBelow);

// A vertical divider, 1 x 32 points.
QWidget* rule();

// `view` above a small caption, left-aligned: `value` (the label inside
// `view` that holds the number) is set in 13-point bold ink, the caption in
// 11-point muted text.
QWidget* readout(QWidget* view, QLabel* value, const QString& caption);

}  // namespace pelmar::EditorLayout
