/*
 * Draws the set-up pill from its model and turns clicks and menu choices into calls on that model.
 * The constructor builds the lasting widgets once and runs a first sync; after that, each changed
 * signal from the model runs sync again, so a choice shows once the model has reported it. The
 * static functions turn model state into marks and texts without touching a widget. Record and
 * "Allow screen recording" are not lasting: they are deleted and rebuilt as screen access changes.
 * The model is held weakly, so handlers test the pointer before they use it.
 */
#include "recorder/RecordPill.h"

#include "design/Accessibility.h"
#include "design/PButton.h"
#include "design/PSplitButton.h"
#include "design/PullDownMenu.h"
#include "design/SymbolView.h"
#include "design/TooltipTrigger.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "platform/core/Defaults.h"
#include "platform/core/ScreenAccess.h"
#include "recorder/MicMeter.h"
#include "shell/core/CaptureFailure.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace pelmar {

namespace {

using Access = RecordPillModel::Access;

// Restricted counts as much as denied, so either one gives the microphone button its warning mark.
bool accessRefused(Access a) { return a == Access::denied || a == Access::restricted; }

// The row becomes the button's own layout and is owned by it; callers only add symbols, which let
// clicks through to the button beneath.
QHBoxLayout* pillLabelRow(QWidget* button) {
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    row->setAlignment(Qt::AlignCenter);
    return row;
}

// Shows a menu under its button, or above it where the screen has no room
// below (the pill stands at the bottom of the screen at first).
void popUp(QMenu* menu, QWidget* button) { PullDownMenu::popUp(menu, button, button->rect()); }

}  // namespace

// Judges the saved choice against the device that would really be used. With "A" saved and only
// "B" connected, the model resolves to B, the ids differ and the result is a warning.
RecordPillView::MicMark RecordPillView::micMark(const RecordPillModel& model) {
    // Choosing no microphone is not a problem to warn about, and the comparison below needs an id
    // to dereference.
    if (!model.microphoneID()) return MicMark::none;
    const std::optional<CaptureDevice> mic = model.microphone();
    if (accessRefused(model.micStatus()) || !mic || mic->id != *model.microphoneID()) return MicMark::warning;
    // A working Bluetooth microphone falls through to no mark at all, because the model never
    // meters it and a meter here would stay flat.
    if (model.micIsLive() && !mic->isBluetooth) return MicMark::meter;
    return MicMark::none;
}

// Live already implies that the switch is on, so an "on" that is not live can only mean refused
// access, which is the warning.
RecordPillView::CameraMark RecordPillView::cameraMark(const RecordPillModel& model) {
    if (model.cameraIsLive()) return CameraMark::live;
    return model.cameraOn() ? CameraMark::warning : CameraMark::none;
}

// The callout's own text is used in two cases only: as the whole detail of a failure, and as the
// name of the device standing in for the chosen microphone.
RecordPillView::CalloutText RecordPillView::calloutText(const RecordPillModel::Callout& callout) {
    using Kind = RecordPillModel::Callout::Kind;
    switch (callout.kind) {
    case Kind::screen:
        return {QStringLiteral("Screen Recording is off for pelmar"), Capture::describe(screenDenial())};
    case Kind::failure: return {QStringLiteral("Could not open the device"), callout.text};
    case Kind::microphone:
        return {QStringLiteral("Microphone is off for pelmar"),
                QStringLiteral("The sound server is not answering. Pick another, or record without sound.")};
    case Kind::camera:
        return {QStringLiteral("Camera is off for pelmar"),
                QStringLiteral("Your account cannot open the camera (see the video group).")};
    case Kind::noMicrophone:
        return {QStringLiteral("No microphone found"),
                QStringLiteral("Connect one, or choose No microphone. This take will have no sound.")};
    case Kind::microphoneSubstituted:
        return {QStringLiteral("Your microphone is not connected"),
                QStringLiteral("Recording with ") + callout.text +
                    QStringLiteral(" instead. Pick another in the microphone menu.")};
    }
    // Reached when no case matched; the card would then have empty texts.
    return {};
}

RecordPillView::RecordPillView(RecordPillModel& model, QWidget* parent) : RecordContent(parent), model_(&model) {
    auto* column = new QVBoxLayout(this);
    // The wide margin leaves room for the shadows that the content paints around its surfaces; a
    // smaller one would cut them off at the panel's edge.
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(10);
    // Ties the view's size to its layout's size hint, so showing or hiding the card resizes the
    // view, and the panel can follow.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // The callout card.
    card_ = new RecordSurface(16, this);
    // The width of the detail text in sync is worked out from this 400 and from the margins and
    // spacings below; change them together.
    card_->setFixedWidth(400);
    auto* cardRow = new QHBoxLayout(card_);
    cardRow->setContentsMargins(14, 14, 14, 14);
    cardRow->setSpacing(12);
    auto* warn = recordSymbol(QStringLiteral("exclamationmark.triangle"), 16, card_);
    warn->setColor(Palette::annotate());
    cardRow->addWidget(warn, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    cardTitle_ = recordText(QString(), Typeface::sans(13, QFont::Bold), Palette::ink(), card_);
    cardDetail_ = recordText(QString(), Typeface::sans(12, QFont::Normal), Palette::ink2(), card_);
    cardDetail_->setWordWrap(true);
    texts->addWidget(cardTitle_);
    texts->addWidget(cardDetail_);
    cardRow->addLayout(texts, 1);
    cardRow->addSpacing(8);
    column->addWidget(card_, 0, Qt::AlignHCenter);

    // The row.
    auto* rowSurface = new RecordSurface(30, this);
    row_ = new QHBoxLayout(rowSurface);
    row_->setContentsMargins(6, 6, 6, 6);
    row_->setSpacing(2);
    column->addWidget(rowSurface, 0, Qt::AlignHCenter);

    row_->addWidget(new RecordGrip(rowSurface), 0, Qt::AlignVCenter);

    auto* close = new RecordToolButton(rowSurface);
    auto* xmark = recordSymbol(QStringLiteral("xmark"), 14, close, Icons::Weight::bold);
    pillLabelRow(close)->addWidget(xmark);
    // The symbol is a child of the button that holds this callback, so the captured pointer lasts
    // as long as the callback can be called by it.
    close->onColor = [xmark](const QColor& c) { xmark->setColor(c); };
    close->setAccessibleName(QStringLiteral("Close"));
    TooltipTrigger::attach(close, QStringLiteral("Close"), QStringLiteral("Esc"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->onClose();
    });
    close_ = close;
    row_->addWidget(close, 0, Qt::AlignVCenter);
    row_->addWidget(recordSeparator(rowSurface), 0, Qt::AlignVCenter);

    auto* mic = new RecordToolButton(rowSurface);
    auto* micRow = pillLabelRow(mic);
    micSymbol_ = recordSymbol(QStringLiteral("mic"), 15, mic);
    micDot_ = new RecordDot(Palette::annotate(), 6, mic);
    micMeter_ = new MicMeter(mic);
    // Without this the meter would take the clicks that land on it, and that part of the button
    // would not open the menu.
    micMeter_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* micChevron = recordSymbol(QStringLiteral("chevron.down"), 9, mic, Icons::Weight::bold);
    micRow->addWidget(micSymbol_);
    micRow->addWidget(micDot_);
    micRow->addWidget(micMeter_);
    micRow->addWidget(micChevron);
    // The chevron is drawn at 70 % of the label's opacity: a label colour with alpha 0.8 gives it
    // 0.56. The mark and the meter keep their own colours.
    mic->onColor = [this, micChevron](const QColor& c) {
        micSymbol_->setColor(c);
        QColor faint = c;
        faint.setAlphaF(0.7 * c.alphaF());
        micChevron->setColor(faint);
    };
    mic->setAccessibleName(QStringLiteral("Microphone"));
    // The menu is filled at the moment of the click, so its entries and ticks show the model as it
    // is then.
    connect(mic, &QAbstractButton::clicked, this, [this] { popUp(micMenu(), mic_); });
    mic_ = mic;
    row_->addWidget(mic, 0, Qt::AlignVCenter);

    auto* camera = new RecordToolButton(rowSurface);
    auto* cameraRow = pillLabelRow(camera);
    cameraSymbol_ = recordSymbol(QStringLiteral("video.slash"), 15, camera);
    cameraDot_ = new RecordDot(Palette::green(), 6, camera);
    cameraRow->addWidget(cameraSymbol_);
    cameraRow->addWidget(cameraDot_);
    camera->onColor = [this](const QColor& c) { cameraSymbol_->setColor(c); };
    camera->setAccessibleName(QStringLiteral("Camera bubble"));
    // Only asks the model for the opposite state; the switch itself is redrawn by the sync that
    // follows.
    connect(camera, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->setCamera(!model_->cameraOn());
    });
    camera_ = camera;
    row_->addWidget(camera, 0, Qt::AlignVCenter);

    auto* cameraMenu = new RecordToolButton(rowSurface);
    auto* chevronRow = pillLabelRow(cameraMenu);
    // The usual 8 on each side would leave 24 − 16 = 8 for the chevron with nothing to spare;
    // without margins it is centred in the whole button.
    chevronRow->setContentsMargins(0, 0, 0, 0);
    auto* chevron = recordSymbol(QStringLiteral("chevron.down"), 9, cameraMenu, Icons::Weight::bold);
    chevron->setFixedWidth(8);
    chevronRow->addWidget(chevron);
    cameraMenu->onColor = [chevron](const QColor& c) {
        QColor faint = c;
        faint.setAlphaF(0.7 * c.alphaF());
        chevron->setColor(faint);
    };
    cameraMenu->setFixedWidth(24);
    cameraMenu->setAccessibleName(QStringLiteral("Choose camera"));
    TooltipTrigger::attach(cameraMenu, QStringLiteral("Choose camera"));
    connect(cameraMenu, &QAbstractButton::clicked, this, [this] { popUp(this->cameraMenu(), cameraMenu_); });
    cameraMenu_ = cameraMenu;
    // The negative space pulls the chevron button towards the camera switch, so the two read as
    // one control.
    row_->addSpacing(-6);
    row_->addWidget(cameraMenu, 0, Qt::AlignVCenter);
    row_->addWidget(recordSeparator(rowSurface), 0, Qt::AlignVCenter);

    // Puts the buttons in their resting state without an animation, once their colour callbacks
    // are in place.
    for (auto* b : {close, mic, camera, cameraMenu}) b->setHovering(false, false);

    connect(&model, &RecordPillModel::changed, this, &RecordPillView::sync);
    // Has to come last, since sync touches nearly all the widgets made above.
    sync();
}

// One menu is kept and refilled on each call. Clearing it deletes the old actions along with their
// connections, so handlers do not pile up. With the model gone the menu comes back empty.
QMenu* RecordPillView::micMenu() {
    if (!micMenu_) micMenu_ = new QMenu(this);
    QMenu* menu = micMenu_;
    menu->clear();
    if (!model_) return menu;
    const std::optional<CaptureDevice> current = model_->microphone();
    if (model_->microphones().empty()) {
        menu->addAction(QStringLiteral("No microphone found"))->setEnabled(false);
    }
    for (const CaptureDevice& d : model_->microphones()) {
        QAction* a = menu->addAction(d.name);
        a->setCheckable(true);
        // The tick follows the resolved device, not the saved id, so a substitute is ticked while
        // the chosen microphone is away.
        a->setChecked(current && current->id == d.id);
        // The handler keeps its own copy of the id, because the model replaces its device list
        // whenever devices come or go.
        const QString id = d.id;
        connect(a, &QAction::triggered, this, [this, id] {
            if (model_) model_->pickMicrophone(id);
        });
    }
    menu->addSeparator();
    QAction* none = menu->addAction(QStringLiteral("No microphone"));
    none->setCheckable(true);
    none->setChecked(!model_->microphoneID());
    connect(none, &QAction::triggered, this, [this] {
        if (model_) model_->pickMicrophone(std::nullopt);
    });
    return menu;
}

QMenu* RecordPillView::cameraMenu() {
    if (!cameraMenuPopup_) cameraMenuPopup_ = new QMenu(this);
    QMenu* menu = cameraMenuPopup_;
    menu->clear();
    if (!model_) return menu;
    for (const CaptureDevice& d : model_->cameras()) {
        QAction* a = menu->addAction(d.name);
        a->setCheckable(true);
        // Unlike the microphone menu, this compares with the saved id, so no device is ticked when
        // none was saved or the saved one is away.
        a->setChecked(model_->cameraID() == d.id);
        const QString id = d.id;
        connect(a, &QAction::triggered, this, [this, id] {
            if (model_) model_->pickCamera(id);
        });
    }
    menu->addSeparator();
    QAction* show = menu->addAction(QStringLiteral("Show camera bubble"));
    show->setCheckable(true);
    show->setChecked(model_->cameraOn());
    // Connected after setChecked, so that filling the menu does not itself count as a switch and
    // call the model.
    connect(show, &QAction::toggled, this, [this](bool on) {
        if (model_) model_->setCamera(on);
    });
    return menu;
}

// Null while "Allow screen recording" stands in Record's place. The entries are filled when the
// button asks for its menu, not by this call.
QMenu* RecordPillView::modeMenu() { return record_ ? record_->menu() : nullptr; }

// Keeps one of the two buttons at the end of the row, the one that screen access calls for. When
// it is already there, only Record's title can need a change, and the button is left alone.
void RecordPillView::setRecordButton() {
    const bool allowed = model_->screenAllowed();
    const QString title = model_->mode() == RecordMode::window ? QStringLiteral("Record window")
                                                                : QStringLiteral("Record entire screen");
    if (allowed && record_ && !allow_) return record_->setTitle(title);
    if (!allowed && allow_ && !record_) return;
    // The other button takes Record's place, but never while its menu is
    // open: that waits until the menu has closed.
    if (record_ && record_->menu()->isVisible()) {
        // Syncs may come many times while the menu is open; the flag lets only the first of them
        // connect, so one swap is pending at a time.
        if (!std::exchange(swapWaits_, true))
            connect(
                record_->menu(), &QMenu::aboutToHide, this,
                [this] {
                    // The signal comes from the menu while it is still closing. Waiting for the
                    // next turn of the event loop keeps Record from being deleted inside it, and
                    // the new sync decides afresh which button is due.
                    QTimer::singleShot(0, this, [this] {
                        swapWaits_ = false;
                        sync();
                    });
                },
                Qt::SingleShotConnection);
        return;
    }
    // Deleting a widget also takes it out of the row. The pointers are cleared because the tests
    // above read them to tell which button exists.
    delete record_;
    record_ = nullptr;
    delete allow_;
    allow_ = nullptr;
    QWidget* surface = row_->parentWidget();
    if (!allowed) {
        allow_ = new PButton(QStringLiteral("Allow screen recording"), {PButtonStyle::Kind::primary}, surface);
        // Nothing to ask for here: the display either opens or it does not,
        // so the button looks again.
        connect(allow_, &QAbstractButton::clicked, this, [this] {
            if (model_) model_->refreshAccess();
        });
        row_->addWidget(allow_, 0, Qt::AlignVCenter);
        return;
    }
    record_ = new PSplitButton(title, false, surface);
    connect(record_, &PSplitButton::triggered, this, [this] {
        if (model_) model_->onRecord();
    });
    // Refilled at each opening, so the tick shows the current mode.
    connect(record_, &PSplitButton::menuRequested, this, [this] {
        QMenu* menu = record_->menu();
        menu->clear();
        for (const auto& [mode, name] : {std::pair{RecordMode::screen, QStringLiteral("Entire screen")},
                                         std::pair{RecordMode::window, QStringLiteral("Window")}}) {
            QAction* a = menu->addAction(name);
            a->setCheckable(true);
            a->setChecked(model_ && model_->mode() == mode);
            connect(a, &QAction::triggered, this, [this, mode] {
                if (model_) model_->setMode(mode);
            });
        }
    });
    row_->addWidget(record_, 0, Qt::AlignVCenter);
}

// Runs for each microphone level as well as for each choice, so it must be cheap to repeat: the
// card's fade and the button swap first check whether anything has changed.
void RecordPillView::sync() {
    if (!model_) return;
    const RecordPillModel& m = *model_;

    const std::optional<RecordPillModel::Callout> callout = m.callout();
    if (callout) {
        const CalloutText t = calloutText(*callout);
        cardTitle_->setText(t.title);
        cardDetail_->setText(t.detail);
        // Wrapped onto as many lines as it needs: the fixed-width card
        // cannot learn the height from the label by itself.
        const int room = 400 - 2 * 14 - 18 - 12 - 8;
        // The room is 400 − 28 − 18 − 12 − 8 = 334: the card less its two margins, the symbol's
        // column, the row's spacing and the extra space at the end.
        cardDetail_->setFixedWidth(room);
        // Needs the text to be set already, as the height depends on how that text wraps at this
        // width.
        cardDetail_->setFixedHeight(cardDetail_->heightForWidth(room));
    }
    // When the callout has gone the old texts stay in place, so the card fades out with its words
    // still on it.
    showCard(callout.has_value());

    micSymbol_->setSymbol(m.microphoneID() ? QStringLiteral("mic") : QStringLiteral("mic.slash"));
    const MicMark mark = micMark(m);
    micDot_->setVisible(mark == MicMark::warning);
    micMeter_->setVisible(mark == MicMark::meter);
    micMeter_->setLive(mark == MicMark::meter);
    micMeter_->setLevel(m.micLevel());
    const std::optional<CaptureDevice> mic = m.microphone();
    TooltipTrigger::attach(mic_, mic ? QStringLiteral("Microphone: ") + mic->name : QStringLiteral("Choose microphone"));

    // The member is typed as the plain button; the constructor made it a RecordToolButton, which
    // the cast relies on. The dot below is cast on the same ground.
    auto* camera = static_cast<RecordToolButton*>(camera_);
    camera->setOn(m.cameraOn());
    cameraSymbol_->setSymbol(m.cameraOn() ? QStringLiteral("video.fill") : QStringLiteral("video.slash"));
    cameraSymbol_->setColor(camera->labelColor());
    const CameraMark cmark = cameraMark(m);
    cameraDot_->setVisible(cmark != CameraMark::none);
    static_cast<RecordDot*>(cameraDot_)->setColor(cmark == CameraMark::live ? Palette::green() : Palette::annotate());
    TooltipTrigger::attach(camera_, m.cameraOn() ? QStringLiteral("Camera bubble on") : QStringLiteral("Camera bubble off"));
    Accessibility::setValue(camera_, m.cameraOn() ? QStringLiteral("On") : QStringLiteral("Off"));

    setRecordButton();
    // Settles the new sizes now rather than at the next event, so the view does not linger at the
    // size of its former content.
    if (layout()) layout()->activate();
    update();
    // Set only after showCard has run, which tells the first state from later changes by this
    // flag.
    synced_ = true;
}

void RecordPillView::showCard(bool shown) {
    // The first call goes through even when nothing differs: a child widget shows by default, so a
    // card that starts unwanted must be hidden explicitly.
    if (shown == cardShown_ && synced_) return;
    cardShown_ = shown;
    // The first state is shown as it is; changes fade (0.2 s, ease-out).
    if (!synced_) return card_->setVisible(shown);
    if (!cardFade_) {
        // Made at the first change only. The card owns the effect and the view owns the animation,
        // and both are reused for later fades.
        auto* effect = new QGraphicsOpacityEffect(card_);
        card_->setGraphicsEffect(effect);
        cardFade_ = new QVariantAnimation(this);
        cardFade_->setDuration(200);
        cardFade_->setEasingCurve(Motion::easeOut());
        connect(cardFade_, &QVariantAnimation::valueChanged, effect,
                [effect](const QVariant& v) { effect->setOpacity(v.toReal()); });
        connect(cardFade_, &QAbstractAnimation::finished, this, [this] {
            // The card is hidden only once it has faded out, and the layout closes up then. After
            // a fade in, cardShown_ is true and it stays.
            if (!cardShown_) card_->hide();
        });
    }
    // A fade that is turned round midway goes on from where it is: at opacity 0.4 on the way out,
    // it comes back from 0.4 without a jump.
    const qreal from = card_->isVisible() ? static_cast<QGraphicsOpacityEffect*>(card_->graphicsEffect())->opacity() : 0.0;
    cardFade_->stop();
    cardFade_->setStartValue(from);
    cardFade_->setEndValue(shown ? 1.0 : 0.0);
    if (shown) card_->show();
    cardFade_->start();
}

// The remembered positions and the size have to be set before place, which looks up the spot and
// otherwise centres the panel by its width.
RecordPill::RecordPill(RecordPillModel& model, const ScreenInfo& screen) : RecordPanel(new RecordPillView(model)) {
    QPointer<RecordPillModel> weak(&model);
    // Escape ends in the same onClose as the close button.
    onCancel = [weak] {
        if (weak) weak->onClose();
    };
    setWindowTitle(QStringLiteral("Record"));
    setPositions(PanelPositions(QStringLiteral("pill"), Defaults::shared()));
    takeKeyboard(this);
    resize(content()->sizeHint());
    place(screen);
    present(true);
    bringToFront();
}

void RecordPill::bringToFront() {
    PanelWindow::orderFront(this);
    activateWindow();
    setFocus();
    // The window can take the keyboard only once the X server has mapped it.
    QPointer<RecordPill> self(this);
    for (int ms : {50, 200})
        QTimer::singleShot(ms, this, [self] {
            if (self && self->isVisible() && !self->isActiveWindow()) self->activateWindow();
        });
}

}  // namespace pelmar
