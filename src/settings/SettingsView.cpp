#include "settings/SettingsView.h"

#include "design/Accessibility.h"
#include "design/AppIconView.h"
#include "design/GridGround.h"
#include "design/Icons.h"
#include "design/Painting.h"
#include "design/TransitionOverlay.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "settings/BackgroundDrag.h"
#include "settings/SettingsPanes.h"
#include "settings/ShortcutRecording.h"
#include "settings/core/AppVersion.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace pelmar {

namespace {

constexpr int sidebarWidth = 200;

// A button of the sidebar that is lit while its pane is shown.
class SidebarButton : public QAbstractButton {
public:
    SidebarButton(const QString& title, const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setAccessibleName(accessibleName);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        Accessibility::setSelected(this, selected);
        update();
    }

protected:
    bool selected_ = false;
};

// One of the four panes in the sidebar: symbol and title.
class SidebarItem final : public SidebarButton {
public:
    SidebarItem(const QString& symbol, const QString& title, QWidget* parent)
        : SidebarButton(title, title, parent), symbol_(symbol) {
        setFixedHeight(34);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        if (selected_)
            painter.fillPath(Painting::rounded(QRectF(rect()), 8), Palette::hairlineStrong());
        const QColor ink = selected_ ? Palette::ink() : Palette::ink2();
        const qreal glyph = 14;
        Icons::render(painter, QRectF(10 + (16 - glyph) / 2, (height() - glyph) / 2, glyph, glyph), symbol_, ink);
        painter.setFont(Typeface::sans(13, QFont::Medium));
        painter.setPen(ink);
        painter.drawText(QRectF(36, 0, width() - 46, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         text());
    }

private:
    QString symbol_;
};

// The sidebar's footer: the icon, the name and the version; it opens About.
class SidebarFooter final : public SidebarButton {
public:
    explicit SidebarFooter(QWidget* parent)
        : SidebarButton(QStringLiteral("pelmar"), QStringLiteral("pelmar, Version ") + Settings::appVersion(), parent) {
        setFixedHeight(int(std::ceil(std::max<qreal>(28, textHeight()) + 20)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.fillPath(Painting::rounded(QRectF(rect()), 10),
                         selected_ ? Palette::hairlineStrong() : Palette::surface200());
        AppIconView::paint(painter, QRectF(10, (height() - 28) / 2.0, 28, 28));
        const QFontMetricsF name(nameFont()), version(versionFont());
        qreal y = (height() - textHeight()) / 2;
        painter.setFont(nameFont());
        painter.setPen(Palette::ink());
        painter.drawText(QPointF(48, y + name.ascent()), QStringLiteral("pelmar"));
        y += name.height();
        painter.setFont(versionFont());
        painter.setPen(Palette::muted());
        painter.drawText(QPointF(48, y + version.ascent()), QStringLiteral("Version ") + Settings::appVersion());
    }

private:
    static QFont nameFont() { return Typeface::sans(12, QFont::DemiBold); }
    static QFont versionFont() { return Typeface::sans(11, QFont::Normal); }
    static qreal textHeight() { return QFontMetricsF(nameFont()).height() + QFontMetricsF(versionFont()).height(); }
};

// The sidebar's ground: the first surface up to the window's edges, with a
// hairline down its trailing edge.
class Sidebar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::surface100());
        painter.fillRect(QRect(width() - 1, 0, 1, height()), Palette::hairline());
    }
};

QString symbolFor(Settings::Pane pane) {
    switch (pane) {
    case Settings::Pane::general: return QStringLiteral("gearshape");
    case Settings::Pane::shortcuts: return QStringLiteral("keyboard");
    case Settings::Pane::compression: return QStringLiteral("arrow.down.right.and.arrow.up.left");
    case Settings::Pane::library: return QStringLiteral("folder");
    case Settings::Pane::about: break;
    }
    return {};
}

// The scrolling content area on grid paper. The viewport's paint events
// reach the scroll area, so the grid is painted here.
class ContentArea final : public QScrollArea {
public:
    explicit ContentArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        viewport()->setAutoFillBackground(false);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(viewport());
        GridGround::paint(painter, QRectF(event->rect()), 40);
    }
};

}  // namespace

// The switch from one pane to the next, drawn over the content area for its
// quarter second: the old pane's picture fades out moving down, the new
// one's fades in moving up from 6 below. The real new pane lies beneath and
// takes clicks at once; the pictures are taken once, so frames stay cheap.
class PaneSwitch final : public TransitionOverlay {
public:
    PaneSwitch(QWidget* viewport, QPixmap old, QWidget* incoming)
        : TransitionOverlay(viewport, SettingsView::switchDurationMs), old_(std::move(old)), incoming_(incoming) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        GridGround::paint(painter, QRectF(event->rect()), 40);
        // The new pane's picture is taken at the first frame, once its
        // layout has run.
        if (incoming_ && fresh_.isNull())
            fresh_ = incoming_->grab(QRect(QPoint(0, 0), size()));
        const qreal d = SettingsView::switchDistance;
        const qreal progress = this->progress();
        painter.setOpacity(1 - progress);
        painter.drawPixmap(QPointF(0, d * progress), old_);
        painter.setOpacity(progress);
        painter.drawPixmap(QPointF(0, d * (1 - progress)), fresh_);
    }

private:
    QPixmap old_;
    QPointer<QWidget> incoming_;
    QPixmap fresh_;
};

SettingsView::SettingsView(Settings::Pane pane, QWidget* parent)
    : QWidget(parent), pane_(pane), content_(new ContentArea(this)) {
    setFixedSize(fixedSize);
    setAttribute(Qt::WA_OpaquePaintEvent);
    BackgroundDrag::install(this);
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(makeSidebar());

    content_->setWidgetResizable(true);
    content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 3px; min-height: 30px; "
        "margin: 0 1px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(255,255,255,100); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    root->addWidget(content_, 1);
    showPane(pane, false);
}

SettingsView::~SettingsView() = default;

QWidget* SettingsView::makeSidebar() {
    auto* sidebar = new Sidebar(this);
    sidebar->setFixedWidth(sidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(10, 0, 10, 16);
    column->setSpacing(2);
    column->addSpacing(40);  // under the window's title-bar buttons
    for (Settings::Pane pane : {Settings::Pane::general, Settings::Pane::shortcuts, Settings::Pane::compression,
                                Settings::Pane::library}) {
        auto* item = new SidebarItem(symbolFor(pane), Settings::paneTitle(pane), sidebar);
        connect(item, &QAbstractButton::clicked, this, [this, pane] { choose(pane); });
        column->addWidget(item);
        sidebar_[pane] = item;
    }
    column->addStretch(1);
    auto* footer = new SidebarFooter(sidebar);
    connect(footer, &QAbstractButton::clicked, this, [this] { choose(Settings::Pane::about); });
    column->addWidget(footer);
    sidebar_[Settings::Pane::about] = footer;
    return sidebar;
}

QAbstractButton* SettingsView::sidebarButton(Settings::Pane pane) const {
    auto it = sidebar_.find(pane);
    return it == sidebar_.end() ? nullptr : it->second;
}

bool SettingsView::isSwitching() const { return switch_ != nullptr; }

void SettingsView::choose(Settings::Pane pane) {
    ShortcutRecording::shared().stop();
    if (pane == pane_)
        return;
    showPane(pane, isVisible());
}

void SettingsView::showPane(Settings::Pane pane, bool animated) {
    QWidget* viewport = content_->viewport();
    QPixmap old;
    if (animated && paneView_)
        old = paneView_->grab(QRect(QPoint(0, content_->verticalScrollBar()->value()), viewport->size()));
    if (switch_)
        switch_->finish();
    pane_ = pane;
    readers_.clear();
    // A new view for the new pane: the old one's controls are not reused.
    QWidget* view = SettingsPanes::make(pane, *this);
    content_->setWidget(view);  // deletes the old pane view
    view->setAutoFillBackground(false);  // the grid shows through
    paneView_ = view;
    updateSidebar();
    if (animated) {
        switch_ = new PaneSwitch(viewport, old, view);
        connect(switch_, &QObject::destroyed, this, [this] { switch_ = nullptr; });
    }
    emit paneChanged(pane);
}

void SettingsView::updateSidebar() {
    for (auto& [pane, button] : sidebar_)
        static_cast<SidebarButton*>(button)->setSelected(pane == pane_);
}

void SettingsView::raiseRevision() {
    ++revision_;
    // Readers may add or drop readers (a pane rebuilding a row): walk a copy.
    const std::vector<Reader> readers = readers_;
    for (const Reader& reader : readers)
        if (reader.context)
            reader.read();
    emit revisionChanged(revision_);
}

void SettingsView::onRevision(QObject* context, std::function<void()> read) {
    readers_.push_back({context, std::move(read)});
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::ground());
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the window never leaves the recorder listening.
    ShortcutRecording::shared().stop();
}

}  // namespace pelmar
