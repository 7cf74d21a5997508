/*
 * Shows one shortcut as a framed chip that is either a row of key caps, a blinking prompt while
 * recording, or a title when nothing is bound. Clicks go only to the shared recorder, by the
 * shortcut's name; the chip changes when the recorder or the global shortcuts signal a change.
 * Both signals end in refresh(), which works out the look again, hands it with the glyphs to the
 * main button and shows or hides the clear button.
 */
#include "settings/ShortcutChip.h"

#include "design/GlowEffect.h"
#include "design/Icons.h"
#include "design/Painting.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "settings/ShortcutRecording.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace pelmar {

namespace {

constexpr qreal framePadding = 4;
constexpr qreal capHeight = 22;
constexpr qreal capPadding = 5;
constexpr qreal capSpacing = 3;
constexpr qreal textPadding = 8;

QFont capFont() { return Typeface::sans(12, QFont::DemiBold); }
QFont emptyFont() { return Typeface::sans(12, QFont::Normal); }
QString prompt() { return QStringLiteral("Press keys…"); }

// Ease in and out over each half of the progress.
qreal easeEachHalf(qreal t) {
    // Both halves meet at 0.5, where the blink has its dimmest key value, so the fade slows down
    // there instead of turning sharply. For example, 0.125 becomes 0.0625, which gives an opacity
    // of 0.925.
    static const QEasingCurve inOut(QEasingCurve::InOutQuad);
    return t < 0.5 ? 0.5 * inOut.valueForProgress(2 * t) : 0.5 + 0.5 * inOut.valueForProgress(2 * t - 1);
}

qreal capWidth(const QString& glyph) {
    // A narrow glyph still gets a square cap: an advance of 10 needs 20 with its padding and is
    // raised to 22, while an advance of 15.2 needs 25.2 and rounds up to 26.
    return std::max(capHeight, std::ceil(QFontMetricsF(capFont()).horizontalAdvance(glyph) + 2 * capPadding));
}

}  // namespace

// The chip's main button: caps, prompt or empty title inside the frame.
class MainButton final : public QAbstractButton {
public:
    MainButton(ShortcutChip* chip) : QAbstractButton(chip), chip_(chip) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        glow_ = new GlowEffect(this);
        glow_->setColor(Painting::withAlpha(Palette::green(), 0.3));
        glow_->setRadius(3);
        // The button takes ownership of the effect.
        setGraphicsEffect(glow_);
        // Down to 40 % and back, easing in and out each way: one cycle per
        // second, for as long as it listens.
        blink_.setDuration(1000);
        blink_.setKeyValueAt(0, 1.0);
        blink_.setKeyValueAt(0.5, 0.4);
        blink_.setKeyValueAt(1, 1.0);
        QEasingCurve halves;
        halves.setCustomType(easeEachHalf);
        blink_.setEasingCurve(halves);
        // Loops until stop() is called, which setLook() does on leaving the listening look.
        blink_.setLoopCount(-1);
        // Each animation step only asks for a repaint; paintEvent() reads the current opacity
        // itself.
        connect(&blink_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    bool hovering = false;

    void setLook(ShortcutChip::Look look, const QStringList& glyphs) {
        const bool wasListening = look_ == ShortcutChip::Look::listening;
        look_ = look;
        glyphs_ = glyphs;
        const bool listening = look == ShortcutChip::Look::listening;
        // refresh() can run again while the chip is still listening; comparing with the previous
        // look keeps the blink from jumping back to full opacity each time.
        if (listening && !wasListening) {
            blink_.stop();
            blink_.start();  // a new listening chip starts its blink afresh
        } else if (!listening) {
            blink_.stop();
        }
        glow_->setStrength(listening ? 1 : 0);
        // The shape comes from sizeHint() because the layout has not yet resized the button to its
        // new content. sizeHint() reads look_ and glyphs_, so both must be set before this.
        glow_->setShape(QRectF(QPointF(), QSizeF(sizeHint())), ShortcutChip::radius);
        setAccessibleName(look == ShortcutChip::Look::keyCaps
                              ? QStringLiteral("Change shortcut for ") + chip_->item().label
                              : look == ShortcutChip::Look::listening ? prompt() : chip_->emptyTitle());
        // The size policy is fixed, so the layout has to be told to ask for the new size hint.
        updateGeometry();
        update();
    }

    qreal blinkOpacity() const { return blink_.state() == QAbstractAnimation::Running ? blink_.currentValue().toReal() : 1; }

    QSize sizeHint() const override {
        qreal content = 0;
        switch (look_) {
        case ShortcutChip::Look::listening:
            content = QFontMetricsF(capFont()).horizontalAdvance(prompt()) + 2 * textPadding;
            break;
        case ShortcutChip::Look::empty:
            content = QFontMetricsF(emptyFont()).horizontalAdvance(chip_->emptyTitle()) + 2 * textPadding;
            break;
        case ShortcutChip::Look::keyCaps:
            for (const QString& glyph : glyphs_)
                content += capWidth(glyph);
            // Gaps lie only between caps: three caps of 22 take 66 + 6 = 72, and 80 with the frame
            // padding. The lower bound keeps an empty list from counting as minus one gap.
            content += capSpacing * std::max<qsizetype>(0, glyphs_.size() - 1);
            break;
        }
        // Rounded up so that the text is not cut by a fraction of a pixel.
        return QSizeF(std::ceil(content + 2 * framePadding), ShortcutChip::height).toSize();
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        hovering = true;
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        hovering = false;
        update();
    }
    bool hitButton(const QPoint& pos) const override {
        // Clicks in the corners outside the rounded frame do not count.
        return Painting::rounded(QRectF(rect()), ShortcutChip::radius).contains(pos);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QRectF frame(rect());
        Painting::fillAndBorder(painter, frame, ShortcutChip::radius, Palette::ground(),
                                hovering ? Palette::muted() : Palette::hairlineStrong());
        const QRectF content = frame.adjusted(framePadding, 0, -framePadding, 0);
        switch (look_) {
        case ShortcutChip::Look::listening:
            painter.save();
            painter.setOpacity(blinkOpacity());
            painter.setFont(capFont());
            painter.setPen(Palette::greenSoft());
            painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, prompt());
            painter.restore();
            // Drawn after the restore, so the green border stays steady while the prompt blinks;
            // the transparent fill leaves the prompt visible.
            Painting::fillAndBorder(painter, frame, ShortcutChip::radius, QColor(0, 0, 0, 0), Palette::green());
            break;
        case ShortcutChip::Look::empty:
            painter.setFont(emptyFont());
            painter.setPen(Palette::muted());
            painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, chip_->emptyTitle());
            break;
        case ShortcutChip::Look::keyCaps: {
            painter.setFont(capFont());
            // Uses the same cap widths and spacing as sizeHint(), so the caps fill the content
            // exactly. With caps of 22, the first starts at 4 and the second at 29. Change both
            // places together.
            qreal x = content.left();
            for (const QString& glyph : glyphs_) {
                const QRectF cap(x, (height() - capHeight) / 2, capWidth(glyph), capHeight);
                painter.fillPath(Painting::rounded(cap, 6), Palette::surface200());
                painter.setPen(Palette::ink());
                painter.drawText(cap, Qt::AlignCenter | Qt::TextSingleLine, glyph);
                x += cap.width() + capSpacing;
            }
            break;
        }
        }
    }

private:
    ShortcutChip* chip_;
    ShortcutChip::Look look_ = ShortcutChip::Look::empty;
    QStringList glyphs_;
    GlowEffect* glow_;
    QVariantAnimation blink_;
};

// The small cross beside the caps.
class ClearButton final : public QAbstractButton {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qreal glyph = 9;
        Icons::render(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph),
                      QStringLiteral("xmark"), Palette::muted(), Icons::Weight::bold);
    }
};

ShortcutChip::ShortcutChip(const ShortcutItem& item, const QString& emptyTitle, QWidget* parent)
    : QWidget(parent), item_(item), emptyTitle_(emptyTitle), main_(new MainButton(this)), clear_(new ClearButton(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(main_, 0, Qt::AlignVCenter);
    row->addWidget(clear_, 0, Qt::AlignVCenter);
    clear_->setAccessibleName(QStringLiteral("Clear shortcut for ") + item.label);
    ShortcutRecording& recorder = ShortcutRecording::shared();
    connect(main_, &QAbstractButton::clicked, this, [this] { ShortcutRecording::shared().toggle(item_.name.name); });
    connect(clear_, &QAbstractButton::clicked, this, [this] { ShortcutRecording::shared().clear(item_.name.name); });
    // Every recorder change reaches this chip, whichever shortcut it concerns, so a chip also
    // drops its prompt when listening ends elsewhere.
    connect(&recorder, &ShortcutRecording::changed, this, &ShortcutChip::refresh);
    // A binding changed elsewhere (a reset, the store reloaded) shows too.
    connect(&GlobalShortcuts::shared(), &GlobalShortcuts::changed, this, [this](const QString& name) {
        if (name == item_.name.name)
            refresh();
    });
    // Sets the first look, and comes last because it needs both buttons.
    refresh();
}

ShortcutChip::Look ShortcutChip::look() const {
    // Listening is tested first, so a shortcut that already has keys shows the prompt while it is
    // being recorded again.
    if (ShortcutRecording::shared().isListening(item_.name.name))
        return Look::listening;
    return ShortcutRecording::glyphs(item_.name.name).isEmpty() ? Look::empty : Look::keyCaps;
}

QAbstractButton* ShortcutChip::mainButton() const { return main_; }
QAbstractButton* ShortcutChip::clearButton() const { return clear_; }

void ShortcutChip::refresh() {
    const Look shown = look();
    main_->setLook(shown, ShortcutRecording::glyphs(item_.name.name));
    // The cross shows only when there are keys to clear. Hidden, it takes no room in the row, so
    // the chip shrinks to the main button.
    clear_->setVisible(shown == Look::keyCaps);
}

}  // namespace pelmar
