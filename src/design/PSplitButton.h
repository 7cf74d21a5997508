#pragma once

#include <QWidget>

class QMenu;

namespace pelmar {

class GlowEffect;
class Tween;

// A green pill with a main action on the left and a menu behind a chevron
// on the right, 44 pt high (36 small). The title has 22 pt (16) before it
// and 12 pt after it; a faint divider 0.45 of the height separates the
// chevron part, 38 pt (32) wide. Hovering lightens the fill and lifts it
// with the green glow, easing over 0.18 s; there is no press scale.
//
//     auto* record = new PSplitButton(QStringLiteral("Record"));
//     record->menu()->addAction(...);
//     connect(record, &PSplitButton::triggered, ...);
class PSplitButton : public QWidget {
    Q_OBJECT
public:
    explicit PSplitButton(const QString& title, bool small = false, QWidget* parent = nullptr);

    QString title() const { return title_; }
    // A new title; the button takes the width it needs.
    void setTitle(const QString& title);
    bool isSmall() const { return small_; }
    // The pull-down menu the chevron opens; fill it as needed.
    QMenu* menu() const { return menu_; }

    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering, bool animated = true);

    // Pieces of the pill in the widget's coordinates.
    QRectF mainRect() const;
    QRectF dividerRect() const;
    QRectF chevronRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The main part was clicked.
    void triggered();
    // The menu is about to open under the chevron (before it shows).
    void menuRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qreal pillHeight() const { return small_ ? 36 : 44; }
    qreal chevronWidth() const { return small_ ? 32 : 38; }

    QString title_;
    bool small_;
    bool hovering_ = false;
    bool pressedMain_ = false;
    QMenu* menu_;
    Tween* hover_;
    GlowEffect* glow_;
};

}  // namespace pelmar
