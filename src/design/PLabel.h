#pragma once

#include <QLabel>

namespace pelmar {

// A text in one of the four type styles of the windows. The eyebrow and
// section styles show the text in capitals (the stored text keeps its case).
//
//   eyebrow  Figtree Bold 12, tracking 0.96, muted, capitals
//   section  Figtree Bold 11, tracking 0.88, muted, capitals
//   caption  Figtree Regular 12, ink2
//   row      Figtree SemiBold 14, ink
//
// Captions and rows wrap when their container is narrower than the text.
class PLabel : public QLabel {
    Q_OBJECT
public:
    enum class Style { eyebrow, section, caption, row };

    PLabel(const QString& text, Style style, QWidget* parent = nullptr);

    QString sourceText() const { return source_; }
    void setSourceText(const QString& text);
    Style labelStyle() const { return style_; }

    static QFont font(Style style);
    static QColor color(Style style);
    // The text as shown: upper case for eyebrow and section.
    static QString shownText(const QString& text, Style style);

private:
    QString source_;
    Style style_;
};

// A full-size pill that looks like a button that cannot be pressed: the
// title in Figtree Bold 15 and the disabled ink, 22 pt beside it, 44 pt
// high, on a faint capsule. No action, no hover, no press.
class DisabledPill : public QWidget {
    Q_OBJECT
public:
    explicit DisabledPill(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

}  // namespace pelmar
