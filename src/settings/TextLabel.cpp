/*
 * Builds a label whose text is taken literally and whose colour comes from its own palette.
 */
#include "settings/TextLabel.h"

#include <QLabel>

namespace pelmar {

QLabel* makeTextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wraps) {
    auto* label = new QLabel(text, parent);
    // Otherwise text resembling markup could be shown as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(wraps);
    return label;
}

}  // namespace pelmar
