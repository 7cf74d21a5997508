#pragma once

#include "design/GlassStyle.h"
#include "design/KeycapView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <optional>

namespace pelmar {


// A borderless button showing one symbol, with hover, active and
// resting-as-key glass, a springy press and its own tooltip. Connect to
// `clicked` for its action; its key (with its modifiers) also triggers it.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    // `label` names the button for accessibility and its tooltip; `key` is its
    // key equivalent ("" for none); `size` its initial size (49 x 49 when
    // absent; layouts usually decide). Ctrl is the command modifier.
    IconButton(const QString& symbol, const QString& label, const QString& key, qreal pointSize,
               std::optional<QSize> size = std::nullopt, Qt::KeyboardModifiers modifiers = {},
               QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    // Shows another symbol, crossfading from the current one over 0.16 s.
    void setSymbol(const QString& symbol);
    // False when the symbol name has no icon: the button works without one.
    bool hasImage() const;

    bool isActive() const { return active_; }
    void setActive(bool active);
    bool restsAsKey() const { return restsAsKey_; }
    void setRestsAsKey(bool rests);
    std::optional<QColor> tintOverride() const { return tintOverride_; }
    void setTintOverride(std::optional<QColor> color);
    // A key cap shown with the button that follows its active state.
    KeycapView* caption() const { return caption_; }
    void setCaption(KeycapView* caption);
    // Kept for callers that lay out by the full frame; Qt layouts always do.
    bool fillsAlignmentRect() const { return fillsAlignmentRect_; }
    void setFillsAlignmentRect(bool fills) { fillsAlignmentRect_ = fills; }

    bool isHovering() const { return hovering_; }
    QColor symbolColor() const { return symbolColor_; }
    const GlassLayer& glassLayer() const { return layer_; }
    // The press spring's current scale (1 at rest).
    qreal pressScale() const { return scale_; }

    // The key text the tooltip shows: none for no key; otherwise the key in
    // upper case after its modifiers' names ("Ctrl+S", "Ctrl+Shift+Z", "E").
    static std::optional<QString> keyText(const QString& key, Qt::KeyboardModifiers modifiers);

    QSize sizeHint() const override { return initialSize_; }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateTint();

    QString symbol_;
    qreal pointSize_;
    QSize initialSize_;
    bool hovering_ = false;
    bool active_ = false;
    bool restsAsKey_ = false;
    bool fillsAlignmentRect_ = false;
    std::optional<QColor> tintOverride_;
    QPointer<KeycapView> caption_;
    QColor symbolColor_;
    GlassLayer layer_;
    qreal scale_ = 1;
    QVariantAnimation press_;
    QString fadingSymbol_;  // the symbol being replaced, while the fade runs
    qreal fade_ = 1;        // the new symbol's opacity
    QVariantAnimation symbolFade_;
};

}  // namespace pelmar
