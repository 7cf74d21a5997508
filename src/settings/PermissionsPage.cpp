/*
 * Lays out the permissions page once and afterwards changes just the cards' controls and the
 * screen card's text. Each card holds both a button and a granted badge, and setGranted() shows
 * one and hides the other. A click doesn't touch the card: it goes to the PermissionState, which
 * looks again, and its change signal comes back to swap the controls with a spring. The
 * constructor fills the cards without animation, since those signals report changes and not the
 * state at the start.
 */
#include "settings/PermissionsPage.h"

#include "design/Card.h"
#include "design/GrantedLabel.h"
#include "design/Headline.h"
#include "design/Icons.h"
#include "design/MotionEffect.h"
#include "design/PButton.h"
#include "design/PLabel.h"
#include "design/Painting.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "settings/PermissionState.h"
#include "settings/TextLabel.h"
#include "shell/core/CaptureFailure.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace pelmar {

namespace {

// A change of a permission springs its new control in.
const Motion::Spring permissionSpring = Motion::Spring::fromResponse(0.45, 0.6);

// Drives the effect by time: the animated value is the elapsed seconds, from 0 to the spring's
// settling time, and the spring turns it into a position. A settling time of 0.8 s would give a
// duration of 800 ms.
void springIn(QWidget* widget) {
    auto* effect = new MotionEffect(widget);
    // Opacity and scale are set before the widget is shown, so it doesn't flash at full size for a
    // frame.
    effect->setOpacity(0);
    effect->setScale(GrantedLabel::startScale);
    widget->setGraphicsEffect(effect);
    widget->show();
    auto* animation = new QVariantAnimation(widget);
    const qreal seconds = permissionSpring.settlingDuration();
    animation->setDuration(int(std::lround(seconds * 1000)));
    animation->setStartValue(0.0);
    animation->setEndValue(seconds);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& t) {
        const qreal v = permissionSpring.value(t.toReal());
        // A spring may run past its target. Opacity is held between 0 and 1, but the scale is left
        // free, so the overshoot shows as a bounce: at v = 1.1 the opacity is 1 and the scale a
        // little above 1.
        effect->setOpacity(std::clamp<qreal>(v, 0, 1));
        effect->setScale(GrantedLabel::startScale + (1 - GrantedLabel::startScale) * v);
    });
    // Setting no effect deletes the current one, and the widget paints directly again.
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The 44 pt tile of a card's symbol.
class SymbolTile final : public QWidget {
public:
    SymbolTile(const QString& symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Painting::fillAndBorder(painter, QRectF(rect()), 12, Palette::surface200(), Palette::hairline());
        // Centred in the tile: (44 - 18) / 2 = 13 on each side.
        Icons::render(painter, QRectF(13, 13, 18, 18), symbol_, Palette::ink());
    }

private:
    QString symbol_;
};

// "Required" or "Optional" on a capsule.
class Badge final : public QWidget {
public:
    Badge(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // Leaves 8 on the left and right and 2 above and below, after rounding the text up so it
        // isn't cut. A text 48.3 wide gives 49 + 16 = 65.
        return QSizeF(std::ceil(metrics.horizontalAdvance(text_)) + 16, std::ceil(metrics.height()) + 4).toSize();
    }

protected:
    // Hides QWidget::font(), so measuring and painting use the same font.
    static QFont font() { return Typeface::sans(11, QFont::DemiBold); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.fillPath(Painting::capsule(QRectF(rect())), Palette::hairline());
        painter.setFont(font());
        painter.setPen(Palette::greenSoft());
        painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text_);
    }

private:
    QString text_;
};

}  // namespace

// One permission: symbol, title and badge, detail, and its button or badge.
class PermissionsPage::PermissionCard final : public Card {
public:
    PermissionCard(const PermissionCards::Card& card, QWidget* parent) : Card(16, parent), card_(card) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(18, 18, 18, 18);
        row->setSpacing(16);
        row->addWidget(new SymbolTile(card.symbol, this), 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* titleRow = new QHBoxLayout();
        titleRow->setSpacing(6);
        titleRow->addWidget(makeTextLabel(card.title, Typeface::sans(15, QFont::Bold), Palette::ink(), this));
        titleRow->addWidget(new Badge(card.badge, this), 0, Qt::AlignVCenter);
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        detail_ = makeTextLabel(card.detail, Typeface::sans(13, QFont::Normal), Palette::ink2(), this, true);
        texts->addWidget(detail_);
        // The texts take all the spare width, which keeps the button or badge at the right edge.
        row->addLayout(texts, 1);

        // Both controls are made here and neither is hidden yet; setGranted() has to run once to
        // leave just one of them.
        button_ = new PButton(PermissionCards::grantAccess,
                              {card.primary ? PButtonStyle::Kind::primary : PButtonStyle::Kind::ghost, true}, this);
        granted_ = new GrantedLabel(this);
        row->addWidget(button_, 0, Qt::AlignVCenter);
        row->addWidget(granted_, 0, Qt::AlignVCenter);
    }

    void setGranted(bool granted, bool animated) {
        // With granted true the button leaves and the badge comes, otherwise the reverse. The one
        // leaving goes at once, so the two don't share the row while the other springs in.
        QWidget* leaving = granted ? static_cast<QWidget*>(button_) : granted_;
        QWidget* coming = granted ? static_cast<QWidget*>(granted_) : button_;
        leaving->hide();
        if (animated)
            springIn(coming);
        else
            coming->show();
    }
    void setDetail(const QString& text) { detail_->setText(text); }

    // A reference to the catalogue's entry and not a copy, so the entry must outlive the card: its
    // detail text is read again when capture is granted later.
    const PermissionCards::Card& card_;
    PButton* button_;
    GrantedLabel* granted_;
    QLabel* detail_;
};

PermissionsPage::PermissionsPage(PermissionState& permissions, QWidget* parent) : QWidget(parent) {
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PLabel(PermissionCards::eyebrow, PLabel::Style::eyebrow, this));
    column->addSpacing(10);
    column->addWidget(new Headline(PermissionCards::headlineLead, PermissionCards::headlineAccent, 34, this));
    column->addSpacing(12);
    column->addWidget(makeTextLabel(PermissionCards::lead, Typeface::sans(15, QFont::Normal), Palette::ink2(), this, true));
    column->addSpacing(22);

    for (const PermissionCards::Card& entry : PermissionCards::all()) {
        // The gap goes between cards, so the first has none above it. Cards stand in catalogue
        // order, whatever the order of the map's keys.
        if (!cards_.empty())
            column->addSpacing(12);
        auto* card = new PermissionCard(entry, this);
        cards_[entry.permission] = card;
        column->addWidget(card);
    }
    column->addStretch(1);

    PermissionState* state = &permissions;
    // at() throws if the catalogue has no entry for the permission, so both have to be in it.
    PermissionCard* screen = cards_.at(Permission::screen);
    PermissionCard* accessibility = cards_.at(Permission::accessibility);
    // While capture is refused, the screen card says why.
    const auto screenDetail = [screen](bool granted) {
        // The reason is asked for each time the text is set, so a later refusal gets the reason of
        // that moment.
        screen->setDetail(granted ? screen->card_.detail : Capture::describe(screenDenial()));
    };
    screenDetail(permissions.screen());
    screen->setGranted(permissions.screen(), false);
    accessibility->setGranted(permissions.accessibility(), false);
    connect(screen->button_, &QAbstractButton::clicked, state, &PermissionState::grantScreen);
    connect(accessibility->button_, &QAbstractButton::clicked, state, &PermissionState::grantAccessibility);
    // The page is the context of these connections: the state can outlive it, and deleting the
    // page cuts them before the card pointers dangle.
    connect(state, &PermissionState::screenChanged, this, [screen, screenDetail](bool granted) {
        screenDetail(granted);
        screen->setGranted(granted, true);
    });
    connect(state, &PermissionState::accessibilityChanged, this,
            [accessibility](bool granted) { accessibility->setGranted(granted, true); });
}

// Like the two getters below, throws for a permission that has no card.
QAbstractButton* PermissionsPage::grantButton(Permission permission) const {
    return cards_.at(permission)->button_;
}

GrantedLabel* PermissionsPage::grantedLabel(Permission permission) const { return cards_.at(permission)->granted_; }

QString PermissionsPage::detail(Permission permission) const { return cards_.at(permission)->detail_->text(); }

}  // namespace pelmar
