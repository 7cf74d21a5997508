#pragma once

#include "design/FloatingPanel.h"
#include "platform/Screens.h"

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

// The drop tile's content: the "Drop here" card, widening into the row of
// destination cards, and the drop target of both. Cards cross-fade as the
// view widens.
class DropGrid final : public QWidget {
    Q_OBJECT
public:
    using Files = std::vector<std::filesystem::path>;
    explicit DropGrid(QWidget* parent = nullptr);

    std::function<void(Files, int)> onDrop;
    std::function<void()> onExpand;
    std::function<void()> onCollapse;

    std::optional<int> targeted() const { return targeted_; }
    // Redraws when it changes.
    void setTargeted(std::optional<int> index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The card a drag at `x` targets; nothing while the grid is too narrow.
    std::optional<int> targetAt(qreal x) const;

    std::optional<int> targeted_;
    bool dragAccepted_ = false;  // decided once, when the drag enters
};

// The black tile in the bottom-right corner of the screen under the pointer
// that takes drops while no notch shelf does. One per process, made hidden at
// launch; each drag only moves, resizes, maps and unmaps it.
class DropTile final : public FloatingPanel {
    Q_OBJECT
public:
    using Files = DropGrid::Files;

    struct Destination {
        QString symbol;
        QString title;
        std::function<void(const Files&)> perform;  // main thread, a non-empty list
    };
    // Library, Annotate, Compress, Convert, Copy.
    static const std::vector<Destination>& destinations();

    static void prewarm();
    // Places the tile, compact, in the corner of the screen under the pointer
    // and shows it; nothing while it is showing already.
    static void show();
    // Unmaps the tile when it is showing.
    static void hide();
    static DropTile* shared();

    // The corner (y-up screen space) of the screen holding `pointer` (Qt
    // global coordinates), else of the first screen.
    static QPointF cornerFor(const std::vector<ScreenInfo>& screens, QPointF pointer);

    static constexpr int expandMs = 320;
    static constexpr int collapseMs = 180;

    bool isShowing() const { return showing_; }
    bool isExpanded() const { return expanded_; }
    QPointF corner() const { return corner_; }
    DropGrid* grid() const { return grid_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DropTile();
    void setExpanded(bool expanded, bool animated);
    QRect frameFor(bool expanded) const;

    DropGrid* grid_;
    bool expanded_ = false;
    QPointF corner_;
    bool showing_ = false;
};

}  // namespace pelmar
