#include "annotate/EditorLayout.h"

#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace pelmar::EditorLayout {

namespace {

class Bar final : public QWidget {
public:
    explicit Bar(bool ruleBelow) : ruleBelow_(ruleBelow) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintBar(painter, rect(), ruleBelow_);
    }

private:
    bool ruleBelow_;
};

class Rule final : public QWidget {
public:
    Rule() { setFixedSize(1, 32); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 20)); }
};

// A strip that takes both wheel axes sideways and is as wide as its row
// allows, between 200 points and its content's width.
class Strip final : public QScrollArea {
public:
    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return QSize(std::max(200, content.width()), content.height());
    }
    QSize minimumSizeHint() const override { return QSize(200, sizeHint().height()); }

protected:
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
        const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
        event->accept();
    }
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

QWidget* bar(bool ruleBelow) { return new Bar(ruleBelow); }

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

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text.toUpper());
    QFont font = Typeface::sans(11, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.88);
    label->setFont(font);
    paint(label, Palette::muted());
    return label;
}

QScrollArea* scrollingStrip(const QList<QWidget*>& views) {
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget* view : views) layout->addWidget(view);
    auto* strip = new Strip;
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidget(row);
    strip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    strip->setAutoFillBackground(false);
    strip->viewport()->setAutoFillBackground(false);
    strip->setFixedHeight(row->sizeHint().height());
    strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    strip->setMaximumWidth(row->sizeHint().width());
    return strip;
}

}  // namespace pelmar::EditorLayout
