/*
 * Shows the export sheet and keeps it in step with the model's export state. sync() maps the state
 * to a face, rebuilds the card's content when the face differs, fills in the current values and
 * centres the card. Buttons do not switch faces themselves: they change the model or ask the
 * running export to stop, and the model's signals bring control back to sync(). An event filter on
 * the application handles Return and repaints the shadow when the card moves or resizes.
 */
#include "video-editor/ExportOverlay.h"

#include "design/Card.h"
#include "design/PButton.h"
#include "design/Painting.h"
#include "design/Segmented.h"
#include "design/TabularLabel.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "platform/Workspace.h"
#include "platform/core/ByteCount.h"
#include "platform/core/Clock.h"
#include "shell/CapturePasteboard.h"
#include "video-editor/PaneBlocks.h"
#include "video-editor/core/InspectorTexts.h"
#include "video-editor/core/Time.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// The bar under a running export's title: a 6-pt capsule, green up to the fraction.
class ExportBar final : public QWidget {
public:
    ExportBar() { setFixedHeight(6); }
    void setFraction(double fraction) {
        fraction_ = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Painting::fillRounded(painter, QRectF(rect()), 3, Palette::hairlineStrong());
        const qreal filled = fraction_ * width();
        // At zero the grey track alone shows. For a very short fill the horizontal radius is half
        // its width, so a fill 2 wide gets radius 1 instead of 3.
        if (filled <= 0) return;
        painter.setBrush(Palette::green());
        painter.drawRoundedRect(QRectF(0, 0, filled, height()), std::min(3.0, filled / 2), 3);
    }

private:
    double fraction_ = 0;
};

QLabel* faceTitle(const QString& text) { return paneText(text, 20, QFont::Black, Palette::ink()); }

// A section label above its control, 8 apart.
QWidget* labeled(const QString& title, QWidget* control) {
    // The layout gives both widgets to box, so whoever places box owns the control too. Left
    // alignment keeps the control at its own width instead of stretching it across the card.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new PLabel(title, PLabel::Style::section));
    column->addWidget(control, 0, Qt::AlignLeft);
    return box;
}

// A state that answers none of these questions, such as the hidden one, has no face.
ExportOverlay::Face faceOf(const ExportState& state) {
    if (state.isForm()) return ExportOverlay::Face::form;
    if (state.isRunning()) return ExportOverlay::Face::running;
    if (state.isDone()) return ExportOverlay::Face::done;
    if (state.isFailed()) return ExportOverlay::Face::failed;
    return ExportOverlay::Face::none;
}

// Subtracts in whole milliseconds and divides last, so 1500 ms gives 1.5. The result is negative
// if start lies after the clock's present time.
double secondsSince(const QDateTime& start) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::current().now().time_since_epoch());
    return double(now.count() - start.toMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

ExportOverlay::ExportOverlay(VideoEditorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Export"));
    card_ = new Card(18, this);
    card_->setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 24);
    // Ties the card's minimum and maximum size to its content, so changed content can resize the
    // card outside place(). eventFilter() picks up that resize.
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    for (auto signal : {&VideoEditorModel::exportChanged, &VideoEditorModel::projectChanged})
        connect(&model_, signal, this, &ExportOverlay::sync);
    // Filtering the application lets Return reach the sheet whichever widget of the window has the
    // focus. It also reports the card's moves and resizes.
    qApp->installEventFilter(this);
    // If the export is hidden at this point, the face is already none, so nothing is built and
    // content_ stays null.
    sync();
}

// Stops the filter before the members that it reads are destroyed.
ExportOverlay::~ExportOverlay() { qApp->removeEventFilter(this); }

// Searches just the current face, because build() empties the list. The titles double as keys
// here, so changing a button's text changes what callers must ask for.
PButton* ExportOverlay::button(const QString& title) const {
    for (PButton* b : buttons_)
        if (b->text() == title) return b;
    return nullptr;
}

// The kind travels as an int because the header does not declare PButtonStyle. Buttons take no
// focus, so a click on one leaves the keyboard focus where it was.
PButton* ExportOverlay::addButton(const QString& title, int kind, std::function<void()> action) {
    auto* b = new PButton(title, {PButtonStyle::Kind(kind), true, false});
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    buttons_.append(b);
    return b;
}

// Replaces the card's whole content. The raw pointers in buttons_ and speeds_ have to go before
// content_ is deleted, since they point into it; the QPointer members become null by themselves.
// The default action is reset too, so a face that sets none has none.
void ExportOverlay::build(Face face) {
    face_ = face;
    buttons_.clear();
    speeds_.clear();
    defaultAction_ = nullptr;
    delete content_;
    content_ = new QWidget(card_);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(face == Face::form ? 18 : 16);
    switch (face) {
    case Face::none: break;
    case Face::form: buildForm(rows); break;
    case Face::running: buildRunning(rows); break;
    case Face::done: buildDone(rows); break;
    case Face::failed: buildFailed(rows); break;
    }
    card_->layout()->addWidget(content_);
}

// Builds the controls without values. The duration and file name start empty, and sync() fills
// them and marks the chosen format, quality and speed.
void ExportOverlay::buildForm(QVBoxLayout* rows) {
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(faceTitle(QStringLiteral("Export")));
    heading->addWidget(new Hint(QStringLiteral("Exports the cut as it is")));
    rows->addLayout(heading);

    QStringList formatTitles, qualityTitles;
    // Both title lists follow the settings' own order, so a segment's index can be used directly
    // to look up the value.
    for (const auto format : ExportSettings::allFormats) formatTitles << rawValue(format);
    for (const auto quality : ExportSettings::allQualities) qualityTitles << rawValue(quality);
    formats_ = new Segmented(formatTitles);
    connect(formats_, &Segmented::activated, this, [this](int i) {
        model_.binding<ExportSettings::Format>(
                  [](EditorProject& p) -> ExportSettings::Format& { return p.exportSettings.format; },
                  QStringLiteral("format"))
            .set(ExportSettings::allFormats[std::size_t(i)]);
    });
    qualities_ = new Segmented(qualityTitles);
    connect(qualities_, &Segmented::activated, this, [this](int i) {
        model_.binding<ExportSettings::Quality>(
                  [](EditorProject& p) -> ExportSettings::Quality& { return p.exportSettings.quality; },
                  QStringLiteral("quality"))
            .set(ExportSettings::allQualities[std::size_t(i)]);
    });
    rows->addWidget(labeled(QStringLiteral("Format"), formats_));
    rows->addWidget(labeled(QStringLiteral("Quality"), qualities_));

    auto* speed = new QVBoxLayout;
    speed->setSpacing(8);
    auto* speedTitle = new QHBoxLayout;
    speedTitle->addWidget(new PLabel(QStringLiteral("Playback speed"), PLabel::Style::section));
    speedTitle->addStretch(1);
    duration_ = paneText(QString(), 12, QFont::Normal, Palette::muted());
    speedTitle->addWidget(duration_);
    speed->addLayout(speedTitle);
    QGridLayout* chips = paneGrid(4, 6);
    // Four chips to a row: index 5 lands in row 1, column 1. sync() relies on speeds_ having the
    // same order as ExportSettings::speeds.
    for (std::size_t i = 0; i < ExportSettings::speeds.size(); ++i) {
        const double value = ExportSettings::speeds[i];
        auto* chip = new PaneChip(InspectorTexts::speed(value), InspectorTexts::speedName(value));
        connect(chip, &QAbstractButton::clicked, this, [this, value] {
            model_.edit(std::nullopt, [value](EditorProject& p) { p.exportSettings.speed = value; });
        });
        speeds_.append(chip);
        chips->addWidget(chip, int(i / 4), int(i % 4));
    }
    speed->addLayout(chips);
    rows->addLayout(speed);

    fileName_ = paneText(QString(), 12, QFont::DemiBold, Palette::ink2());
    rows->addWidget(fileName_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(addButton(QStringLiteral("Cancel"), int(PButtonStyle::Kind::ghost),
                                 [this] { model_.setExport(ExportState::hidden()); }));
    // The button and the Return key share this one function, so they can't drift apart.
    defaultAction_ = [this] { model_.startExport(); };
    buttons->addWidget(addButton(QStringLiteral("Export"), int(PButtonStyle::Kind::primary), defaultAction_));
    rows->addLayout(buttons);
}

// Sets no default action, so Return does nothing while an export runs.
void ExportOverlay::buildRunning(QVBoxLayout* rows) {
    auto* top = new QHBoxLayout;
    top->addWidget(faceTitle(QStringLiteral("Exporting")));
    top->addStretch(1);
    percent_ = paneText(new TabularLabel, 20, QFont::Black, Palette::green());
    top->addWidget(percent_);
    rows->addLayout(top);
    // The member is a plain QWidget pointer because ExportBar is known to this source file alone;
    // sync() casts it back.
    bar_ = new ExportBar;
    rows->addWidget(bar_);
    details_ = paneText(QString(), 12, QFont::Normal, Palette::ink2());
    details_->setWordWrap(true);
    rows->addWidget(details_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // A copied std::stop_source shares its stop state with the original, so the request reaches
    // the running export. Nothing happens if there is no task.
    buttons->addWidget(addButton(QStringLiteral("Cancel"), int(PButtonStyle::Kind::ghost), [this] {
        // The export's own path returns the sheet to the form once the render has stopped.
        if (const auto& task = model_.exportTask()) std::stop_source(*task).request_stop();
    }));
    rows->addLayout(buttons);
}

void ExportOverlay::buildDone(QVBoxLayout* rows) {
    rows->addWidget(faceTitle(QStringLiteral("Exported")));
    result_ = paneText(QString(), 12, QFont::Normal, Palette::ink2());
    result_->setWordWrap(true);
    rows->addWidget(result_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Looks the result up at the time of the click instead of storing it. If the state is no
    // longer Done, get_if gives null and the click does nothing.
    buttons->addWidget(addButton(QStringLiteral("Show in Folder"), int(PButtonStyle::Kind::ghost), [this] {
        if (const auto* done = std::get_if<ExportState::Done>(&model_.exportState().value))
            Workspace::shared().reveal(done->url);
    }));
    buttons->addWidget(addButton(QStringLiteral("Copy file"), int(PButtonStyle::Kind::ghost), [this] {
        if (const auto* done = std::get_if<ExportState::Done>(&model_.exportState().value))
            Capture::copyToPasteboard({done->url}, QApplication::clipboard());
    }));
    buttons->addStretch(1);
    defaultAction_ = [this] { model_.setExport(ExportState::hidden()); };
    buttons->addWidget(addButton(QStringLiteral("Done"), int(PButtonStyle::Kind::primary), defaultAction_));
    rows->addLayout(buttons);
}

void ExportOverlay::buildFailed(QVBoxLayout* rows) {
    rows->addWidget(faceTitle(QStringLiteral("Export failed")));
    message_ = paneText(QString(), 13, QFont::Normal, Palette::danger());
    message_->setWordWrap(true);
    rows->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(addButton(QStringLiteral("Close"), int(PButtonStyle::Kind::ghost),
                                 [this] { model_.setExport(ExportState::hidden()); }));
    // Goes back to the form rather than straight into a new export, so the settings can be changed
    // first.
    defaultAction_ = [this] { model_.setExport(ExportState::form()); };
    buttons->addWidget(addButton(QStringLiteral("Try again"), int(PButtonStyle::Kind::primary), defaultAction_));
    rows->addLayout(buttons);
}

// Runs on each export or project change. The widgets are rebuilt just when the face changes; a
// progress step of a running export merely updates texts and the bar.
void ExportOverlay::sync() {
    const ExportState& state = model_.exportState();
    const Face face = faceOf(state);
    const bool rebuilt = face != face_;
    if (rebuilt) {
        // Has to come before the switch below, which writes to controls that build() creates.
        build(face);
        // The sheet is modal: a field of the inspector keeps no typing under it.
        if (face != Face::none)
            if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window()) focus->clearFocus();
    }
    const EditorProject& project = model_.project();
    const double output = project.outputDuration(model_.session().duration);
    switch (face) {
    case Face::none: break;
    case Face::form: {
        // The position in the list is the segment's index, matching the order in which buildForm()
        // added the titles.
        const auto format = std::find(ExportSettings::allFormats.begin(), ExportSettings::allFormats.end(),
                                      project.exportSettings.format);
        formats_->setSelection(int(format - ExportSettings::allFormats.begin()));
        const auto quality = std::find(ExportSettings::allQualities.begin(), ExportSettings::allQualities.end(),
                                       project.exportSettings.quality);
        qualities_->setSelection(int(quality - ExportSettings::allQualities.begin()));
        // Exact comparison of doubles works for a speed set by a chip, because the chip stores the
        // value from this same table. A speed outside the table leaves the chips unlit.
        for (std::size_t i = 0; i < ExportSettings::speeds.size(); ++i)
            speeds_[qsizetype(i)]->setOn(ExportSettings::speeds[i] == project.exportSettings.speed);
        duration_->setText(Time::shortClock(output) + QStringLiteral(" long"));
        fileName_->setText(model_.exportFileName());
        break;
    }
    case Face::running: {
        // std::get throws if the state holds another alternative. The face was derived from this
        // same state a few lines above, so the two agree.
        const auto& running = std::get<ExportState::Running>(state.value);
        const auto progress = InspectorTexts::ExportProgress::at(running.progress, secondsSince(running.startedAt));
        percent_->setText(QString::number(progress.percent) + QLatin1Char('%'));
        // The cast holds because buildRunning() puts an ExportBar here.
        static_cast<ExportBar*>(bar_.data())->setFraction(progress.fraction);
        details_->setText(InspectorTexts::exportDetails(model_.exportFileName(),
                                                        rawValue(project.exportSettings.quality),
                                                        project.exportSettings.speed, progress));
        break;
    }
    case Face::done: {
        const auto& done = std::get<ExportState::Done>(state.value);
        const QString dot = QStringLiteral(" · ");
        result_->setText(QString::fromStdString(done.url.filename().string()) + dot + formatByteCount(done.bytes) +
                         dot + Time::shortClock(output));
        break;
    }
    case Face::failed: message_->setText(std::get<ExportState::Failed>(state.value).message); break;
    }
    // A new face shows once it holds its values, so its controls do not animate into them.
    if (rebuilt && content_) content_->show();
    // Comes after the texts are set, since wrapped lines change the card's height.
    place();
}

// During the call, sync() may run build(), which clears defaultAction_. Calling the member
// directly would destroy the function while it is still running.
bool ExportOverlay::triggerDefault() {
    if (!defaultAction_) return false;
    const auto action = defaultAction_;  // the face may be rebuilt by the action
    action();
    return true;
}

bool ExportOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The card's shadow lies outside the card: Qt repaints only where the
    // card was and is, so the shadow's old and new places are asked for
    // here, and a card that its layout resized is centred again.
    if (watched == card_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // Asks for the old place first and then the new one, before shadowed_ is overwritten. On
        // the first event shadowed_ is still empty and adds nothing.
        update(shadowBounds(shadowed_));
        update(shadowBounds(card_->geometry()));
        shadowed_ = card_->geometry();
        // place() itself resizes the card, and placing_ keeps that resize from calling place()
        // again.
        if (event->type() == QEvent::Resize && !placing_) place();
        return false;
    }
    // With no face, or while the sheet is not visible, keys pass through untouched.
    if (event->type() != QEvent::KeyPress || face_ == Face::none || !isVisible()) return false;
    // The application filter also sees events for objects that are not widgets, and for other
    // windows. Both are let through, so Return in a separate dialog still works there.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Repeats are swallowed without acting. Otherwise one held key could start the export and then
    // dismiss the result.
    if (key->isAutoRepeat()) return true;
    // The return value is ignored on purpose of the order here: Return is consumed even on a face
    // without a default, so it does not reach the editor beneath.
    triggerDefault();
    return true;
}

void ExportOverlay::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from travelling on to the parent widget under the sheet.
    event->accept();
    // A press on the card that no control took ends here.
    if (card_->geometry().contains(event->position().toPoint())) return;
    // The dark part closes the sheet, unless an export runs.
    if (!model_.exportState().isRunning() && !model_.exportState().isHidden()) model_.setExport(ExportState::hidden());
}

void ExportOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 140));  // black at 0.55
    // The card's shadow (black at 0.5, radius 30, 16 down), painted here: a
    // graphics effect on the card draws it black on X servers without alpha.
    painter.setRenderHint(QPainter::Antialiasing);
    // Builds the soft edge from 15 translucent shapes, the largest first. The spread falls from 30
    // to 2 in steps of 2, each with alpha 7 (128 / 15 * 0.9, cut to an int). More of them overlap
    // nearer the card, so the shadow darkens towards it. The corner radius grows with the spread
    // to keep the curves parallel.
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(card_->geometry()).translated(0, shadowOffset);
    constexpr int rings = 15;
    for (int i = rings; i >= 1; --i) {
        const qreal spread = shadowRadius * i / rings;
        painter.setBrush(QColor(0, 0, 0, int(128.0 / rings * 0.9)));
        painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), 18 + spread, 18 + spread);
    }
}

void ExportOverlay::resizeEvent(QResizeEvent*) { place(); }

// Centres the card at its fixed width and the height its content asks for. In a 1000 x 700
// overlay, a card 300 high goes to x = 280, y = 200. The flag covers both adjustSize() and
// setGeometry(), as either can send a resize event to the filter.
void ExportOverlay::place() {
    placing_ = true;
    card_->adjustSize();
    const QSize size = card_->sizeHint().expandedTo(card_->minimumSizeHint());
    card_->setGeometry(QRect(QPoint((width() - cardWidth) / 2, (height() - size.height()) / 2),
                             QSize(cardWidth, size.height())));
    placing_ = false;
}

// An empty card gives an empty rectangle; without that test the spread would turn it into a real
// area. With the spread of 31, a 440 x 300 card at (280, 200) gives a 502 x 362 area at (249,
// 185). It has to cover what paintEvent() draws, or remains of the shadow stay behind when the
// card moves.
QRect ExportOverlay::shadowBounds(const QRect& card) {
    if (card.isEmpty()) return {};
    const int spread = int(shadowRadius) + 1;  // and a pixel of antialiasing
    return card.adjusted(-spread, -spread, spread, spread).translated(0, shadowOffset);
}

}  // namespace pelmar
