/*
 * Draws one icon over a glass layer and turns the button's state into its look. The state setters
 * and the hover events all end in updateTint, which picks the symbol colour and the glass and asks
 * for a repaint. Two independent animations, the press spring and the symbol crossfade, only move
 * numbers that paintEvent reads.
 */
#include "design/IconButton.h"

#include "design/Icons.h"
#include "design/KeycapView.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/TooltipTrigger.h"
#include "platform/KeyCombo.h"

#include <QKeySequence>
#include <QPainter>

namespace pelmar {

namespace {

const Motion::Spring pressSpring{1, 320, 12};

}  // namespace

IconButton::IconButton(const QString& symbol, const QString& label, const QString& key,
                       qreal pointSize, std::optional<QSize> size, Qt::KeyboardModifiers modifiers,
                       QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), pointSize_(pointSize),
      initialSize_(size.value_or(QSize(49, 49))) {
    resize(initialSize_);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);  // clicks never take keyboard focus
    setAccessibleName(label);
    TooltipTrigger::attach(this, label, keyText(key, modifiers));
    if (!key.isEmpty()) {
        // Only the key of the first chord is taken from the text; the modifiers come from the
        // argument, so "s" with Ctrl makes Ctrl+S.
        const QKeySequence base = QKeySequence::fromString(key);
        if (!base.isEmpty())
            setShortcut(QKeySequence(QKeyCombination(modifiers, base[0].key())));
    }
    layer_.cornerRadius = 10;

    const qreal duration = pressSpring.settlingDuration();
    // The animated value is the elapsed time in seconds, not the scale: a duration of 0.5 runs
    // from 0 to 0.5 in 500 ms, and the handler evaluates the spring at that time.
    press_.setStartValue(0.0);
    press_.setEndValue(duration);
    press_.setDuration(int(duration * 1000));
    connect(&press_, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
        // Maps the spring's 0 to 1 onto 0.88 to 1, so a value of 0.5 gives 0.94. A value above 1
        // draws the button slightly enlarged.
        scale_ = 0.88 + 0.12 * pressSpring.value(t.toReal());
        update();
    });
    connect(&press_, &QVariantAnimation::finished, this, [this] {
        // Lands on exactly 1, whatever the spring's last value was.
        scale_ = 1;
        update();
    });
    connect(&symbolFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
        fade_ = t.toReal();
        // An empty fadingSymbol_ is how paintEvent knows that no fade is running.
        if (fade_ >= 1) fadingSymbol_.clear();
        update();
    });
    updateTint();
}

void IconButton::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    // During a running fade, the symbol that was coming in becomes the one going out, and the
    // older one is dropped.
    fadingSymbol_ = symbol_;
    symbol_ = symbol;
    // Starting a running animation does nothing, so it must be stopped for the fade to begin again
    // from 0.
    symbolFade_.stop();
    symbolFade_.setStartValue(0.0);
    symbolFade_.setEndValue(1.0);
    symbolFade_.setDuration(160);
    fade_ = 0;
    symbolFade_.start();
    update();
}

bool IconButton::hasImage() const { return Icons::has(symbol_); }

std::optional<QString> IconButton::keyText(const QString& key, Qt::KeyboardModifiers modifiers) {
    if (key.isEmpty())
        return std::nullopt;
    // The modifiers named and ordered as shortcuts show them everywhere
    // ("Ctrl+Shift+…"), followed by the key itself.
    QStringList caps = KeyCombo(Qt::Key_A, modifiers & comboModifierMask).keyCaps();
    // Key_A merely fills the last cap, which the real key's text replaces here.
    caps.back() = key.toUpper();
    return caps.join(QLatin1Char('+'));
}

void IconButton::setActive(bool active) {
    active_ = active;
    updateTint();
}

void IconButton::setRestsAsKey(bool rests) {
    restsAsKey_ = rests;
    updateTint();
}

void IconButton::setTintOverride(std::optional<QColor> color) {
    tintOverride_ = color;
    updateTint();
}

void IconButton::setCaption(KeycapView* caption) {
    caption_ = caption;
    updateTint();
}

void IconButton::updateTint() {
    // An override wins over both the active and the hover colour.
    symbolColor_ = tintOverride_ ? *tintOverride_
                                 : (active_ || hovering_ ? Palette::ink() : Palette::ink2());
    if (caption_) {
        caption_->setActive(active_);
        caption_->update();
    }
    // Active outranks hover, and hover outranks resting as a key; with none of them the state
    // stays empty.
    std::optional<GlassState> state;
    if (active_)
        state = GlassState::active;
    else if (hovering_)
        state = GlassState::hover;
    else if (restsAsKey_)
        state = GlassState::rest;
    GlassStyle::apply(&layer_, state);
    update();
}

void IconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    updateTint();
}

void IconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    updateTint();
}

void IconButton::mousePressEvent(QMouseEvent* event) {
    // A new press restarts the spring from the squeezed size.
    press_.stop();
    scale_ = 0.88;
    press_.start();
    QAbstractButton::mousePressEvent(event);
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Moves the origin to the centre for the scaling, or the button would shrink towards its top
    // left corner.
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);
    layer_.paint(painter, rect());
    // A symbol of a point size fills a box a little larger than that size.
    const qreal side = std::min<qreal>(pointSize_ * 1.3, std::min(width(), height()));
    // In a 49 x 49 button, a point size of 20 gives a side of 26 and a box from 11.5 to 37.5.
    const QRectF box(centre - QPointF(side / 2, side / 2), QSizeF(side, side));
    if (!fadingSymbol_.isEmpty() && Icons::has(fadingSymbol_)) {
        painter.setOpacity(1 - fade_);
        Icons::render(painter, box, fadingSymbol_, symbolColor_);
    }
    if (hasImage()) {
        painter.setOpacity(fadingSymbol_.isEmpty() ? 1 : fade_);
        Icons::render(painter, box, symbol_, symbolColor_);
    }
}

}  // namespace pelmar
