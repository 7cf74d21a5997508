#pragma once

#include <QColor>
#include <QLabel>
#include <QList>

namespace pelmar {

// A one-line label with monospaced digits: a clock, a percentage or a value
// that changes while it is watched keeps its width and does not jitter.
// The text may come in runs of colours (setRuns); plain setText() shows it
// in the palette's text colour. text() is always the plain text.
class TabularLabel : public QLabel {
    Q_OBJECT
public:
    struct Run {
        QString text;
        QColor color;  // invalid: the palette's text colour
    };

    explicit TabularLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setRuns(const QList<Run>& runs);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Run> runs() const;

    QList<Run> runs_;  // what setRuns gave, while text() is still theirs
};

}  // namespace pelmar
