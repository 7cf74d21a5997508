#pragma once

#include "shelf/KeptIcon.h"
#include "shelf/core/ShelfGeometry.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

// A view that shows the pointing hand while the pointer is over it. X11
// shows a window's own cursor while the pointer is over it and keeps no
// cursor stack, so entering and leaving need no bookkeeping.
class PointerView : public QWidget {
    Q_OBJECT
public:
    explicit PointerView(QWidget* parent = nullptr);
};

// One tab of the shelf's header, or the gear (a symbol instead of a title).
class TabButton final : public PointerView {
    Q_OBJECT
public:
    TabButton(std::optional<ShelfGeometry::Tab> tab, const QString& title, QWidget* parent = nullptr);

    std::optional<ShelfGeometry::Tab> tab() const { return tab_; }
    QString title() const { return title_; }
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);

    // The system font, DemiBold, 12 points.
    static QFont titleFont();

    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<ShelfGeometry::Tab> tab_;
    QString title_;
    QString symbol_;
    KeptIcon icon_;
    bool selected_ = false;
    bool hovering_ = false;
};

// The open card's header: the "Files" and "Music" tabs at the left, the
// gear at the right.
class HeaderView final : public QWidget {
    Q_OBJECT
public:
    explicit HeaderView(QWidget* parent = nullptr);

    ShelfGeometry::Tab selected() const { return selected_; }
    // Marks the tab buttons; the gear is never selected.
    void setSelected(ShelfGeometry::Tab tab);
    const std::vector<TabButton*>& tabs() const { return tabs_; }
    TabButton* gear() const { return gear_; }

    std::function<void(ShelfGeometry::Tab)> onSelect;
    std::function<void()> onSettings;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();

    ShelfGeometry::Tab selected_ = ShelfGeometry::Tab::files;
    std::vector<TabButton*> tabs_;
    TabButton* gear_;
};

}  // namespace pelmar
