/*
 * Defines the shared base of the inspector panes that follow the model, the backdrop swatch, and
 * the pane that edits a project's background. Controls keep no project state of their own: a click
 * or a slider move writes to the model. The connected model signals call sync(), which copies the
 * project's values back into the controls. A pane's constructor therefore creates its controls
 * first and calls follow() last.
 */
#include "design/Accessibility.h"
#include "design/Icons.h"
#include "design/PButton.h"
#include "design/core/Palette.h"
#include "video-editor/InspectorPanes.h"
#include "video-editor/core/InspectorTexts.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QGridLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace pelmar {

// An empty endEdit becomes a function that does nothing, because calling an empty std::function
// throws. Later code can pass endEdit_ on without testing it.
ModelPane::ModelPane(VideoEditorModel& model, std::function<void()> endEdit, QWidget* parent)
    : Pane(parent), model_(model), endEdit_(endEdit ? std::move(endEdit) : [] {}) {}

// Call this once the controls exist: it runs sync() at once, and sync() writes to them.
void ModelPane::follow() {
    // One loop can connect these signals because their member pointers share one type; a signal
    // with other parameters needs its own connect.
    for (auto signal : {&VideoEditorModel::projectChanged, &VideoEditorModel::selectionChanged,
                        &VideoEditorModel::toolChanged, &VideoEditorModel::inkHexChanged,
                        &VideoEditorModel::markWidthChanged})
        connect(&model_, signal, this, &ModelPane::sync);
    sync();
}

// The row comes back without a parent, so the caller has to hand it to add(). endEdit_ is passed
// without a move because the pane's next row needs it too.
SliderRow* ModelPane::sliderRow(const QString& title, double lower, double upper,
                                std::function<void(double)> onChange) {
    return new SliderRow(title, lower, upper, std::move(onChange), endEdit_);
}

// --- Swatches ----------------------------------------------------------------

BackdropSwatch::BackdropSwatch(Backdrop::Preset preset, QWidget* parent)
    : QAbstractButton(parent), preset_(std::move(preset)) {
    // Reads the member, since the parameter was moved from in the initializer list.
    setAccessibleName(preset_.name + QStringLiteral(" backdrop"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(20, 20);
}

// sync() calls this for each swatch on each model signal, so an unchanged state returns before it
// costs a repaint or an accessibility update.
void BackdropSwatch::setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    Accessibility::setSelected(this, on);
    update();
}

void BackdropSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keeps the swatch square and centred in whatever cell it gets: at 60 x 40 the side is 40 and
    // outer starts at x = 10. The 2-pixel inset of square leaves room for the selection ring.
    const qreal side = std::min(width(), height());
    const QRectF outer((width() - side) / 2, (height() - side) / 2, side, side);
    const QRectF square = outer.adjusted(2, 2, -2, -2);
    // Painted from the top-left to the bottom-right corner; the preset's angle is not used here.
    QBrush fill(Palette::surface200());
    // One colour has its own branch because the gradient's stops divide by n - 1, which would be
    // zero. Three colours get stops at 0, 0.5 and 1. No colours keep the plain surface fill and
    // get the cross below.
    if (preset_.colors.size() == 1) {
        fill = QBrush(preset_.colors.front());
    } else if (preset_.colors.size() > 1) {
        QLinearGradient gradient(square.topLeft(), square.bottomRight());
        const qsizetype n = preset_.colors.size();
        for (qsizetype i = 0; i < n; ++i) gradient.setColorAt(double(i) / double(n - 1), preset_.colors[i]);
        fill = QBrush(gradient);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(square, 8, 8);
    if (preset_.colors.isEmpty())
        Icons::render(painter, QRectF(square.center() - QPointF(6, 6), QSizeF(12, 12)), QStringLiteral("xmark"),
                     Palette::muted(), Icons::Weight::bold);
    // Half a pixel of inset keeps the 1-pixel outline inside the square, and the radius shrinks
    // with it from 8 to 7.5.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Palette::hairlineStrong(), 1));
    painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    // The 2-pixel pen is centred on a path 1 pixel in, so the ring fills just the margin between
    // outer and square.
    if (on_) {
        painter.setPen(QPen(Palette::green(), 2));
        painter.drawRoundedRect(outer.adjusted(1, 1, -1, -1), 9, 9);
    }
}

// --- The pane ----------------------------------------------------------------

BackgroundPane::BackgroundPane(VideoEditorModel& model, std::function<void()> endEdit, QWidget* parent)
    : ModelPane(model, std::move(endEdit), parent) {
    auto* group = new QWidget;
    auto* groupColumn = new QVBoxLayout(group);
    groupColumn->setContentsMargins(0, 0, 0, 0);
    groupColumn->setSpacing(10);
    groupColumn->addWidget(new PLabel(QStringLiteral("Backdrop"), PLabel::Style::section));
    QGridLayout* grid = paneGrid(5, 8);
    const QList<Backdrop::Preset>& presets = Backdrop::presets();
    for (qsizetype i = 0; i < presets.size(); ++i) {
        auto* swatch = new BackdropSwatch(presets[i]);
        // The name is copied into the handler, which outlives the loop.
        connect(swatch, &QAbstractButton::clicked, this, [this, name = presets[i].name] {
            model_.edit(std::nullopt, [&](EditorProject& p) { p.background.presetName = name; });
        });
        swatches_.append(swatch);
        // Five to a row: preset 7 lands in row 1, column 2.
        grid->addWidget(swatch, int(i / 5), int(i % 5));
    }
    groupColumn->addLayout(grid);
    groupColumn->addWidget(new Hint(QStringLiteral("Same backdrops as screenshots.")));
    add(group);

    // Makes a slider's change handler from an accessor and a key. The accessor is a plain function
    // pointer, so the lambdas passed in can't capture anything. The handler takes path and key by
    // value because field is gone when the constructor returns.
    const auto field = [this](double& (*path)(EditorProject&), const char* key) {
        return [this, path, key](double v) { model_.binding<double>(path, QString::fromLatin1(key)).set(v); };
    };
    padding_ = sliderRow(QStringLiteral("Padding"), 0, 0.25,
                         field([](EditorProject& p) -> double& { return p.background.padding; }, "padding"));
    corners_ = sliderRow(QStringLiteral("Corners"), 0, 0.06,
                         field([](EditorProject& p) -> double& { return p.background.cornerRadius; }, "corners"));
    shadow_ = sliderRow(QStringLiteral("Shadow"), 0, 1,
                        field([](EditorProject& p) -> double& { return p.background.shadow; }, "shadow"));
    add(padding_);
    add(corners_);
    add(shadow_);

    // The text stays empty until sync() puts the current ratio in it.
    shape_ = new PButton(QString(), {PButtonStyle::Kind::ghost, true, false});
    shape_->setFocusPolicy(Qt::NoFocus);
    menu_ = new QMenu(this);
    for (const Backdrop::Ratio ratio : {Backdrop::Ratio::automatic, Backdrop::Ratio::wide, Backdrop::Ratio::classic,
                                        Backdrop::Ratio::square, Backdrop::Ratio::social}) {
        menu_->addAction(rawValue(ratio), this, [this, ratio] {
            model_.edit(std::nullopt, [&](EditorProject& p) { p.background.ratio = ratio; });
        });
    }
    // Opens the menu 4 pixels below the button's lower edge; popup() needs global coordinates and
    // returns without waiting for a choice.
    connect(shape_, &QAbstractButton::clicked, this,
            [this] { menu_->popup(shape_->mapToGlobal(QPoint(0, shape_->height() + 4))); });
    add(new Row(QStringLiteral("Shape"), shape_));
    follow();
}

// Swatches are matched by preset name, so a name that is not among the presets leaves them
// unselected.
void BackgroundPane::sync() {
    const BackgroundStyle& style = model_.project().background;
    for (BackdropSwatch* swatch : swatches_) swatch->setOn(swatch->preset().name == style.presetName);
    const QSizeF screen = model_.session().screenSize;
    padding_->show(style.padding, InspectorTexts::pixels(style.padding, screen.width(), screen.height()));
    corners_->show(style.cornerRadius, InspectorTexts::pixels(style.cornerRadius, screen.width(), screen.height()));
    shadow_->show(style.shadow, InspectorTexts::percent(style.shadow));
    // The size is taken again after each text change, since a fixed size would otherwise stay that
    // of the previous ratio. The accessible name stays "Shape" while the visible text varies.
    shape_->setText(rawValue(style.ratio));
    shape_->setAccessibleName(QStringLiteral("Shape"));
    shape_->setFixedSize(shape_->sizeHint());
}

}  // namespace pelmar
