/*
 * Builds the zoom controls: a switch and a generate button that stay, and under them either a hint
 * or a panel for the selected zoom segment. User input is written to the model, and sync() reads
 * the model back into the widgets. It calls buildSelected() before filling in the segment's
 * values, because a new selection gets a new panel whose controls hold none yet.
 */
#include "design/Keycap.h"
#include "design/PButton.h"
#include "design/SwitchToggle.h"
#include "design/core/Palette.h"
#include "timeline/core/Time.h"
#include "video-editor/InspectorPanes.h"
#include "video-editor/core/InspectorTexts.h"
#include "video-editor/core/VideoEditorModel.h"

#include "design/Icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// A small ghost pill with a symbol before its title ("Regenerate" with its arrow).
class SymbolPill final : public PButton {
public:
    SymbolPill(const QString& title, const QString& symbol)
        : PButton(title, {PButtonStyle::Kind::ghost, true, false}), symbol_(symbol) {}
    // Adds room for the symbol and its gap, 13 + 6 = 19, to the plain button's width.
    QSize sizeHint() const override {
        const QSize pill = PButton::sizeHint();
        return {pill.width() + kGlyph + kGap, pill.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const PButtonStyle style = buttonStyle();
        // The style is given no title to paint; symbol and title are drawn below as one centred
        // group.
        style.paint(painter, QRectF(rect()), QString(), QString(), 0, hoverProgress(), isDown(), isEnabled());
        if (!isEnabled()) painter.setOpacity(0.4);
        const PButtonStyle::Look look = style.look(hoverProgress());
        const QFontMetricsF metrics(style.font());
        // With a title 60 wide the group is 79; in a pill 100 wide it starts at 10.5 and the title
        // at 29.5.
        const qreal wide = kGlyph + kGap + metrics.horizontalAdvance(text());
        const qreal x = (width() - wide) / 2;
        Icons::render(painter, QRectF(x, (height() - kGlyph) / 2.0, kGlyph, kGlyph), symbol_, look.text);
        painter.setFont(style.font());
        painter.setPen(look.text);
        painter.drawText(QRectF(x + kGlyph + kGap, 0, wide, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kGlyph = 13;
    static constexpr int kGap = 6;
    QString symbol_;
};

}  // namespace

ZoomPane::ZoomPane(VideoEditorModel& model, std::function<void()> endEdit, QWidget* parent)
    : ModelPane(model, std::move(endEdit), parent) {
    auto_ = new SwitchToggle(QStringLiteral("Auto zoom"));
    auto_->setFocusPolicy(Qt::NoFocus);
    // clicked is not emitted by setChecked(), so sync() can set the switch without writing back to
    // the model. The same holds for the panel's two switches.
    connect(auto_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.binding<bool>([](EditorProject& p) -> bool& { return p.autoZoomEnabled; }, QStringLiteral("auto-zoom"))
            .set(on);
    });
    add(new Row(QStringLiteral("Auto zoom"), QStringLiteral("Made from your clicks and pauses."), auto_));
    generate_ = new SymbolPill(QStringLiteral("Generate"), QStringLiteral("arrow.clockwise"));
    generate_->setFocusPolicy(Qt::NoFocus);
    connect(generate_, &QAbstractButton::clicked, &model_, &VideoEditorModel::regenerateZooms);
    column()->addWidget(generate_, 0, Qt::AlignLeft);
    auto* lower = new QWidget;
    lower_ = new QVBoxLayout(lower);
    lower_->setContentsMargins(0, 0, 0, 0);
    add(lower);
    // Comes last because sync() uses auto_, generate_ and lower_ without null tests.
    follow();
}

void ZoomPane::buildSelected() {
    const std::optional<ZoomSegment> zoom = model_.selectedZoom();
    const std::optional<QString> shape = zoom ? std::optional(zoom->id.toString()) : std::nullopt;
    // The id alone decides: a new level or range keeps the panel, as a rebuild would delete the
    // slider under a drag. With nothing selected at first, built_ and shape are both empty and so
    // equal; the test on panel_ and hint_ still lets the hint be built.
    if (built_ == shape && (panel_ || hint_)) return;
    built_ = shape;
    while (QLayoutItem* item = lower_->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted.
        delete item->widget();
        delete item;
    }
    if (!zoom) {
        hint_ = new Hint(QStringLiteral("Click a bar on the Zoom track to change its level, or drag its ends to retime it."));
        lower_->addWidget(hint_);
        return;
    }
    // The handlers capture the id, as zoom is a local copy that ends with this call.
    const QUuid id = zoom->id;
    panel_ = new Panel(true);
    auto* header = new QHBoxLayout;
    header->addWidget(paneText(QStringLiteral("Zoom"), 13, QFont::Bold, Palette::ink()));
    header->addStretch(1);
    range_ = paneText(QString(), 12, QFont::Normal, Palette::muted());
    header->addWidget(range_);
    panel_->column()->addLayout(header);

    auto* onControl = new QWidget;
    auto* onLine = new QHBoxLayout(onControl);
    onLine->setContentsMargins(0, 0, 0, 0);
    onLine->setSpacing(8);
    onLine->addWidget(new Keycap(QStringLiteral("Z"), 20));
    on_ = new SwitchToggle(QStringLiteral("Zoom on"));
    on_->setFocusPolicy(Qt::NoFocus);
    connect(on_, &QAbstractButton::clicked, this, [this, id](bool on) {
        model_.updateZoom(id, std::nullopt, [on](ZoomSegment& z) { z.isOn = on; });
    });
    onLine->addWidget(on_);
    panel_->add(new Row(QStringLiteral("Zoom on"), onControl));

    // The key carries the segment's id, so different segments get different keys; the switches
    // pass none.
    const QString levelKey = QStringLiteral("level-") + id.toString(QUuid::WithoutBraces).toUpper();
    level_ = sliderRow(QStringLiteral("Level"), 1.2, 3.0, [this, id, levelKey](double v) {
        model_.updateZoom(id, levelKey, [v](ZoomSegment& z) { z.level = v; });
    });
    panel_->add(level_);
    follows_ = new SwitchToggle(QStringLiteral("Follow cursor"));
    follows_->setFocusPolicy(Qt::NoFocus);
    connect(follows_, &QAbstractButton::clicked, this, [this, id](bool on) {
        model_.updateZoom(id, std::nullopt, [on](ZoomSegment& z) { z.followsCursor = on; });
    });
    panel_->add(new Row(QStringLiteral("Follow cursor"), follows_));
    delete_ = new PButton(QStringLiteral("Delete zoom"), {PButtonStyle::Kind::destructive, true, false});
    delete_->setFocusPolicy(Qt::NoFocus);
    // Acts on the model's selection, not on the captured id as the other controls do.
    connect(delete_, &QAbstractButton::clicked, &model_, &VideoEditorModel::deleteSelection);
    panel_->column()->addWidget(delete_, 0, Qt::AlignLeft);
    lower_->addWidget(panel_);
}

void ZoomPane::sync() {
    const EditorProject& project = model_.project();
    auto_->setChecked(project.autoZoomEnabled);
    const QString title = project.zooms.isEmpty() ? QStringLiteral("Generate") : QStringLiteral("Regenerate");
    // The two titles differ in length, so a change makes the layout ask for the pill's size again;
    // an unchanged title skips that.
    if (generate_->text() != title) {
        generate_->setText(title);
        generate_->setAccessibleName(title);
        generate_->updateGeometry();
    }
    buildSelected();
    const std::optional<ZoomSegment> zoom = model_.selectedZoom();
    // Without a selection the lower part holds only the hint, and the widgets set below were never
    // built or went with the last panel.
    if (!zoom) return;
    range_->setText(Time::clock(zoom->start) + QStringLiteral(" to ") + Time::clock(zoom->end));
    on_->setChecked(zoom->isOn);
    level_->show(zoom->level, InspectorTexts::times(zoom->level));
    follows_->setChecked(zoom->followsCursor);
}

}  // namespace pelmar
