#include "annotate/EditorLayout.h"

#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace pelmar::EditorLayout {

namespace {

class Rule final : public QWidget {
public:
    Rule() { setFixedSize(1, 32); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 20)); }
};

void paint(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

void paintBar(QPainter& painter, const QRect& rect, bool ruleBelow) {
    painter.fillRect(rect, Palette::surface100());
    painter.fillRect(QRect(rect.left(), ruleBelow ? rect.bottom() : rect.top(), rect.width(), 1), Palette::hairline());
}

QWidget* rule() { return new Rule; }

QWidget* readout(QWidget* view, QLabel* value, const QString& caption) {
    value->setFont(Typeface::sans(13, QFont::Bold));
    paint(value, Palette::ink());
    auto* label = new QLabel(caption);
    label->setFont(Typeface::sans(11, QFont::Normal));
    paint(label, Palette::muted());

    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(view, 0, Qt::AlignLeft);
    layout->addWidget(label, 0, Qt::AlignLeft);
    return stack;
}

}  // namespace pelmar::EditorLayout
