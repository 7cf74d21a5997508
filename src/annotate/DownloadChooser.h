#pragma once

#include "annotate/core/LiveAnnotationState.h"
#include "design/FloatingPanel.h"

#include <QAbstractButton>
#include <functional>
#include <memory>

namespace pelmar {

// One row of the download chooser: a glass pill with a symbol and a title
// that brightens under the pointer.
class DownloadRow : public QAbstractButton {
    Q_OBJECT
public:
    DownloadRow(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    QSize sizeHint() const override { return {164, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    bool hovering_ = false;
};

// The small panel over the toolbar's download button: "Download on black"
// or "Download on white". It takes the keyboard when shown and closes on a
// pick, on Escape, on a press outside it and when the toolbar goes; the
// toolbar's download button closes it too. Losing the keyboard alone does
// not close it: the toolbar, the overlays and window managers move the
// keyboard about while the pointer is still on its way to a row.
class DownloadChooser : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr QSize kSize{188, 118};

    explicit DownloadChooser(std::function<void(DownloadBackground)> onPick);
    ~DownloadChooser() override;

    const QList<DownloadRow*>& rows() const { return rows_; }
    // Closes the chooser, then hands the row's background on.
    void pick(DownloadBackground background);
    // Hides the chooser; nothing when hidden.
    void closePanel();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::function<void(DownloadBackground)> onPick_;
    QList<DownloadRow*> rows_;
    std::unique_ptr<QObject> outsidePresses_;
};

}  // namespace pelmar
