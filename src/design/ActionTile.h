#pragma once

#include <QAbstractButton>

namespace pelmar {

class KeycapView;
class SymbolView;

// One action of a card: a symbol over a key cap, 76 pt high, that also fires
// on its plain letter key. The whole tile is one button: its symbol and cap
// take no clicks. Connect to `clicked`; the caller sets width and position.
class ActionTile : public QAbstractButton {
    Q_OBJECT
public:
    ActionTile(const QString& symbol, const QString& label, const QString& key,
               QWidget* parent = nullptr);

    SymbolView* glyph() const { return glyph_; }
    KeycapView* keycap() const { return keycap_; }
    bool isHovering() const { return hovering_; }
    // The hover fill (hairline) or clear.
    QColor background() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SymbolView* glyph_;
    KeycapView* keycap_;
    bool hovering_ = false;
};

}  // namespace pelmar
