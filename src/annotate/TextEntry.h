#pragma once

#include <QPlainTextEdit>
#include <QSizeF>
#include <QTimer>
#include <functional>

namespace pelmar {

// The borderless box a text mark is typed in, over the canvas. Plain text
// only. While it has the focus it claims every key: the editor's one-letter
// tool keys and its Ctrl commands never fire, Ctrl with C, V, X, A, Z and
// Shift+Z edit the text and every other Ctrl key does nothing. Return
// commits, Shift+Return starts a new line, Escape cancels.
class TextEntry final : public QPlainTextEdit {
    Q_OBJECT
public:
    // The text's distance from the box's left and top edges.
    static constexpr QSizeF inset{4, 3};

    // `font` is fixed for the entry's life; `color` inks the text and caret.
    TextEntry(const QFont& font, const QColor& color, QWidget* parent = nullptr);

    std::function<void()> onCommit;
    std::function<void()> onCancel;
    // The text changed: the box may need to grow.
    std::function<void()> onGrow;

    // One line's height in the entry's font.
    double lineHeight() const;
    // The height the text takes when wrapped at `width`.
    double usedHeight(double width) const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Shows the caret and starts its blinking over.
    void wake();

    QColor color_;
    QTimer blink_;
    bool caretShown_ = false;
};

}  // namespace pelmar
