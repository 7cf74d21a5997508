/*
 * Adapts a plain text editor into an in-place entry that reports commit, cancel and growth through
 * callbacks, each of which may be unset. event() claims shortcuts so that the keys reach
 * keyPressEvent(), which sorts them into editing commands, callbacks and ordinary typing. The
 * caret is kept apart from the editor's: wake() shows it, a timer flips it and paintEvent() draws
 * it.
 */
#include "annotate/TextEntry.h"

#include "design/core/Theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QKeyEvent>
#include <QTextLayout>

namespace pelmar {

TextEntry::TextEntry(const QFont& font, const QColor& color, QWidget* parent) : QPlainTextEdit(parent), color_(color) {
    setFont(font);
    document()->setDefaultFont(font);
    // The document's own margin would add to the border and padding and push the text off the
    // inset.
    document()->setDocumentMargin(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    // A 1-point accent border and a faint dark fill; border plus padding
    // place the text at the inset.
    const QColor accent = Theme::accent();
    // With an inset of 4 x 3 the padding is 2 vertically and 3 horizontally; the 1-wide border
    // makes up the rest.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(0, 0, 0, 31); border: 1px solid %1;"
                                 " border-radius: 4px; padding: %2px %3px; color: %4;"
                                 " selection-background-color: rgba(125, 179, 148, 110); selection-color: %4; }")
                      .arg(accent.name(), QString::number(inset.height() - 1), QString::number(inset.width() - 1),
                           color.name()));
    // The caret is drawn here, in the ink; the text view's own stays dark.
    setCursorWidth(0);
    const int flash = QApplication::cursorFlashTime();
    // The flash time covers one on and one off phase, so 1000 gives a flip every 500. If it is not
    // positive, wake() leaves the timer alone and the caret stays steady.
    blink_.setInterval(flash > 0 ? flash / 2 : 530);
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update();
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TextEntry::wake);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (onGrow) onGrow();
    });
}

double TextEntry::lineHeight() const { return QFontMetricsF(font(), this).lineSpacing(); }

// Lays the text out afresh, one layout per paragraph, with the same wrap mode as the editor so
// that lines break alike. An empty paragraph still yields one line: empty text measures one line,
// and text ending in a newline counts the line after it.
double TextEntry::usedHeight(double width) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    double height = 0;
    for (const QString& paragraph : toPlainText().split(u'\n')) {
        QTextLayout layout(paragraph, font(), const_cast<TextEntry*>(this));
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return height;
}

bool TextEntry::event(QEvent* event) {
    // Every key is the text's while the entry has the focus, shortcuts included.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as a normal press instead of firing a
        // matching shortcut.
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void TextEntry::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Handled before Return and Escape, so Ctrl+Return does not commit and Ctrl+Escape does not
    // cancel.
    if (mods & Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_C: copy(); break;
        case Qt::Key_V: paste(); break;
        case Qt::Key_X: cut(); break;
        case Qt::Key_A: selectAll(); break;
        case Qt::Key_Z:
            if (mods & Qt::ShiftModifier) redo();
            else undo();
            break;
        default: break;  // claimed, and nothing happens
        }
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods & Qt::ShiftModifier) insertPlainText(QStringLiteral("\n"));
        else if (onCommit) onCommit();
        return;
    case Qt::Key_Escape:
        if (onCancel) onCancel();
        return;
    default: QPlainTextEdit::keyPressEvent(event);
    }
}

void TextEntry::wake() {
    caretShown_ = hasFocus();
    // Starting a running timer begins its interval again, so the caret stays solid while the
    // cursor keeps moving.
    if (caretShown_ && QApplication::cursorFlashTime() > 0) blink_.start();
    viewport()->update();
}

void TextEntry::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    wake();
}

void TextEntry::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // A timer left running would bring the caret back in a box without focus.
    blink_.stop();
    caretShown_ = false;
    viewport()->update();
}

void TextEntry::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    // The caret goes on after the text is painted, and gives way to a selection.
    if (!caretShown_ || textCursor().hasSelection()) return;
    QPainter painter(viewport());
    const QRect caret = cursorRect();
    painter.fillRect(QRect(caret.left(), caret.top(), 2, caret.height()), color_);
}

void TextEntry::wheelEvent(QWheelEvent* event) {
    // Zoom and pan belong to the canvas below; Ctrl+wheel would scale the text.
    event->ignore();
}

}  // namespace pelmar
