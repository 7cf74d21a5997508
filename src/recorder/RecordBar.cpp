/*
 * Shows the controls of a running take and the question asked before a take is thrown away. The
 * constructor builds both rows once, and sync() then shows one of them and rewrites texts, symbols
 * and colours from the model each time it reports a change. Clicks go the other way: the handlers
 * set the model's state or call its callbacks and leave the widgets to sync(). The one thing
 * sync() compares with its last run is the paused state, which starts and stops the blinking
 * clock.
 */
#include "recorder/RecordBar.h"

#include "design/Accessibility.h"
#include "design/PButton.h"
#include "design/SymbolView.h"
#include "design/TooltipTrigger.h"
#include "design/TabularLabel.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "platform/GlobalShortcuts.h"
#include "platform/core/Defaults.h"
#include "recorder/MicMeter.h"
#include "shell/Shortcuts.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace pelmar {

namespace {

// The stop button: a white rounded square on a red disc.
class StopButton final : public QAbstractButton {
public:
    explicit StopButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(40, 40);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor red = Palette::danger();
        red.setAlphaF(0.9);
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        p.drawEllipse(QRectF(rect()));
        p.setBrush(Qt::white);
        // Centred on the disc: 13 + 14 + 13 = 40.
        p.drawRoundedRect(QRectF(13, 13, 14, 14), 3, 3);
    }
};

// Builds a button around a single symbol. `shown` hands the symbol back to a caller that changes
// it later, as the pause button does; the trash button leaves it out.
RecordToolButton* tool(const QString& symbolName, qreal size, const QString& name, QWidget* parent,
                       SymbolView** shown = nullptr) {
    auto* b = new RecordToolButton(parent);
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(8, 0, 8, 0);
    row->setAlignment(Qt::AlignCenter);
    auto* s = recordSymbol(symbolName, size, b);
    row->addWidget(s);
    b->onColor = [s](const QColor& c) { s->setColor(c); };
    b->setAccessibleName(name);
    b->setHovering(false, false);
    if (shown) *shown = s;
    return b;
}

}  // namespace

// Nothing rather than an empty text when the shortcut has no display text, so the tooltip gets no
// key.
std::optional<QString> RecordBarView::stopKey() {
    const QString text = GlobalShortcuts::shared().displayText(Shortcuts::recordScreen);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

RecordBarView::RecordBarView(RecordBarModel& model, QWidget* parent) : RecordContent(parent), model_(&model) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(28, 28, 28, 28);
    // Keeps the view at its size hint, so the bar grows and shrinks as sync() shows and hides its
    // parts.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* surface = new RecordSurface(28, this);
    outer->addWidget(surface);
    auto* surfaceRow = new QHBoxLayout(surface);
    surfaceRow->setContentsMargins(6, 6, 6, 6);
    // The stop button's 40 and the margins of 6 above and below come to only 52.
    surface->setMinimumHeight(56);

    // Controls.
    controls_ = new QWidget(surface);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(new RecordGrip(controls_), 0, Qt::AlignVCenter);
    dot_ = new RecordDot(Palette::danger(), 9, controls_);
    dot_->setObjectName(QStringLiteral("recordingDot"));
    pausedSign_ = recordSymbol(QStringLiteral("pause.fill"), 12, controls_);
    pausedSign_->setColor(Palette::ink2());
    pausedSign_->setObjectName(QStringLiteral("pausedSign"));
    row->addSpacing(8);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(pausedSign_, 0, Qt::AlignVCenter);
    clock_ = recordText(new TabularLabel(QString(), controls_), Typeface::sans(15, QFont::Bold), Palette::ink());
    clock_->setObjectName(QStringLiteral("clock"));
    clock_->setContentsMargins(8, 0, 8, 0);
    auto* fade = new QGraphicsOpacityEffect(clock_);
    fade->setOpacity(1);
    // setClockOpacity() casts the clock's effect to this type without a check, so the clock must
    // keep it for as long as the view lives.
    clock_->setGraphicsEffect(fade);
    row->addWidget(clock_, 0, Qt::AlignVCenter);
    auto* sep1 = recordSeparator(controls_);
    sep1->setObjectName(QStringLiteral("separator"));
    row->addWidget(sep1, 0, Qt::AlignVCenter);

    micGroup_ = new QWidget(controls_);
    auto* micRow = new QHBoxLayout(micGroup_);
    micRow->setContentsMargins(0, 0, 0, 0);
    micRow->setSpacing(2);
    auto* mute = new RecordToolButton(micGroup_);
    auto* muteRow = new QHBoxLayout(mute);
    muteRow->setContentsMargins(8, 0, 8, 0);
    muteRow->setSpacing(6);
    muteSymbol_ = recordSymbol(QStringLiteral("mic"), 15, mute);
    mutedText_ = recordText(QStringLiteral("Muted"), Typeface::sans(12, QFont::DemiBold), Palette::ink2(), mute);
    meter_ = new MicMeter(mute);
    // The meter lies inside the mute button; a click on it has to count as a click on the button.
    meter_->setAttribute(Qt::WA_TransparentForMouseEvents);
    muteRow->addWidget(muteSymbol_);
    muteRow->addWidget(mutedText_);
    muteRow->addWidget(meter_);
    // Symbol and "Muted" take the button's colour together; the meter picks its own colours when
    // it paints.
    mute->onColor = [this](const QColor& c) {
        muteSymbol_->setColor(c);
        setTextColor(mutedText_, c);
    };
    mute->setAccessibleName(QStringLiteral("Microphone"));
    mute->setHovering(false, false);
    connect(mute, &QAbstractButton::clicked, this, [this] {
        if (!model_) return;
        // The model changes first, so onMute() is given the new state: a click while unmuted
        // passes true.
        model_->setMuted(!model_->isMuted());
        model_->onMute(model_->isMuted());
    });
    mute_ = mute;
    micRow->addWidget(mute);
    auto* sep2 = recordSeparator(micGroup_);
    micRow->addWidget(sep2, 0, Qt::AlignVCenter);
    row->addWidget(micGroup_, 0, Qt::AlignVCenter);

    pause_ = tool(QStringLiteral("pause.fill"), 14, QStringLiteral("Pause"), controls_, &pauseSymbol_);
    connect(pause_, &QAbstractButton::clicked, this, [this] {
        if (!model_) return;
        // Only asks for the change. The symbol, the tooltip and the clock turn over when the model
        // reports that it is paused or running again.
        if (model_->isPaused()) model_->onResume();
        else model_->onPause();
    });
    row->addWidget(pause_, 0, Qt::AlignVCenter);
    delete_ = tool(QStringLiteral("trash"), 15, QStringLiteral("Delete and restart"), controls_);
    TooltipTrigger::attach(delete_, QStringLiteral("Delete and restart"));
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        // Nothing is deleted yet: this only swaps the controls for the question, and onRestart()
        // is called from its second button.
        if (model_) model_->setConfirmingDelete(true);
    });
    row->addWidget(delete_, 0, Qt::AlignVCenter);
    stop_ = new StopButton(controls_);
    stop_->setAccessibleName(QStringLiteral("Stop recording"));
    TooltipTrigger::attach(stop_, QStringLiteral("Stop"), stopKey());
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->onStop();
    });
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    surfaceRow->addWidget(controls_);

    // Confirmation.
    confirm_ = new QWidget(surface);
    auto* crow = new QHBoxLayout(confirm_);
    crow->setContentsMargins(10, 0, 0, 0);
    crow->setSpacing(10);
    auto* trash = recordSymbol(QStringLiteral("trash"), 15, confirm_);
    trash->setColor(Palette::danger());
    crow->addWidget(trash, 0, Qt::AlignVCenter);
    crow->addWidget(recordText(QStringLiteral("Delete this take and start over?"), Typeface::sans(13, QFont::Bold),
                         Palette::ink(), confirm_),
                    0, Qt::AlignVCenter);
    keep_ = new PButton(QStringLiteral("Keep recording"), {PButtonStyle::Kind::ghost, true}, confirm_);
    connect(keep_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->setConfirmingDelete(false);
    });
    crow->addWidget(keep_, 0, Qt::AlignVCenter);
    restart_ = new PButton(QStringLiteral("Delete and restart"), {PButtonStyle::Kind::destructive, true}, confirm_);
    connect(restart_, &QAbstractButton::clicked, this, [this] {
        if (!model_) return;
        // The question is closed before the restart, so the bar is back on its controls when the
        // callback runs.
        model_->setConfirmingDelete(false);
        model_->onRestart();
    });
    crow->addWidget(restart_, 0, Qt::AlignVCenter);
    surfaceRow->addWidget(confirm_);

    // One run is half a blink, opacity 1 to 0.35; the finished handler below turns it round, so a
    // full blink takes 1.8 s.
    blink_ = new QVariantAnimation(this);
    blink_->setStartValue(1.0);
    blink_->setEndValue(0.35);
    blink_->setDuration(900);
    blink_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(blink_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setClockOpacity(v.toReal()); });
    // Fades out and back, 0.9 s each way, for as long as the pause lasts.
    connect(blink_, &QAbstractAnimation::finished, this, [this] {
        // Ends the chain: a fade that finishes after the pause is over must not start another.
        if (!model_ || !model_->isPaused()) return;
        blink_->setDirection(blink_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
        blink_->start();
    });

    connect(&model, &RecordBarModel::changed, this, &RecordBarView::sync);
    // The signal tells only of later changes, so the first state is brought in by hand.
    sync();
}

void RecordBarView::setClockOpacity(qreal opacity) {
    clockOpacity_ = opacity;
    static_cast<QGraphicsOpacityEffect*>(clock_->graphicsEffect())->setOpacity(opacity);
}

// Names what the controls row shows, from left to right. An accessible name is preferred to an
// object name, and a widget with neither is left out.
QStringList RecordBarView::rowItems() const {
    QStringList items;
    auto* row = controls_->layout();
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        // Spacings have no widget. isHidden() tells only of widgets hidden on purpose, so the
        // answer is also right before the bar is on screen.
        if (!w || w->isHidden()) continue;
        // The group is one item of the row but stands for two, the mute button and the separator
        // after it.
        if (w == micGroup_) {
            items << QStringLiteral("Microphone") << QStringLiteral("separator");
            continue;
        }
        if (qobject_cast<RecordGrip*>(w)) items << QStringLiteral("grip");
        else if (!w->accessibleName().isEmpty()) items << w->accessibleName();
        else if (!w->objectName().isEmpty()) items << w->objectName();
    }
    return items;
}

// May run at any time and any number of times: apart from the blink, all is set anew from the
// model.
void RecordBarView::sync() {
    if (!model_) return;
    const RecordBarModel& m = *model_;
    const bool paused = m.isPaused();
    // Exactly one of the two rows is visible at a time.
    controls_->setVisible(!m.isConfirmingDelete());
    confirm_->setVisible(m.isConfirmingDelete());

    dot_->setVisible(!paused);
    pausedSign_->setVisible(paused);
    clock_->setText(m.clock());
    // As wide as its widest digits, so the bar does not twitch each second.
    QString widest = m.clock();
    for (QChar& c : widest)
        if (c.isDigit()) c = u'0';
    // 16 is the clock's own left and right margins of 8, and 2 is spare room.
    clock_->setMinimumWidth(int(std::ceil(QFontMetricsF(clock_->font()).horizontalAdvance(widest))) + 16 + 2);
    setTextColor(clock_, paused ? Palette::ink2() : Palette::ink());
    // The model also reports changes of the clock and the level; starting the blink on each of
    // them would keep throwing it back to its beginning.
    if (paused != wasPaused_) {
        wasPaused_ = paused;
        blink_->stop();
        if (paused) {
            // The last pause may have ended on the way back, which would leave the direction
            // reversed.
            blink_->setDirection(QAbstractAnimation::Forward);
            blink_->start();
        } else {
            // Stopping leaves the opacity wherever the fade was, so it is put back to full.
            setClockOpacity(1);
        }
    }

    micGroup_->setVisible(m.hasMicrophone());
    // The cast holds because the constructor stores a RecordToolButton in mute_.
    auto* mute = static_cast<RecordToolButton*>(mute_);
    mute->setTint(m.isMuted() ? std::optional(Palette::danger()) : std::nullopt);
    muteSymbol_->setSymbol(m.isMuted() ? QStringLiteral("mic.slash") : QStringLiteral("mic"));
    // Asked for after setTint(), so that the symbol's colour goes with the new state.
    muteSymbol_->setColor(mute->labelColor());
    mutedText_->setVisible(m.isMuted());
    meter_->setVisible(!m.isMuted());
    meter_->setLive(!paused);
    // While paused the target is 0, so after a resume the capsules rise from empty instead of from
    // an old level.
    meter_->setLevel(paused ? 0 : m.micLevel());
    // The tooltip names what a click will do, the accessible value below what is the case now.
    TooltipTrigger::attach(mute_, m.isMuted() ? QStringLiteral("Unmute microphone") : QStringLiteral("Mute microphone"));
    Accessibility::setValue(mute_, m.isMuted() ? QStringLiteral("Muted") : QStringLiteral("On"));

    pauseSymbol_->setSymbol(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    TooltipTrigger::attach(pause_, paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    pause_->setAccessibleName(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // Lays the row out at once, so the bar has its new size without waiting for the next layout
    // event.
    if (layout()) layout()->activate();
    update();
}

RecordBar::RecordBar(RecordBarModel& model, const ScreenInfo& screen) : RecordPanel(new RecordBarView(model)) {
    setWindowTitle(QStringLiteral("Recording bar"));
    setPositions(PanelPositions(QStringLiteral("bar"), Defaults::shared()));
    // The view has already synced with the model in its constructor, so the hint fits what will be
    // shown. The size is set before place(), so the panel is positioned at the size it appears
    // with.
    resize(content()->sizeHint());
    place(screen);
    present(true);
}

}  // namespace pelmar
