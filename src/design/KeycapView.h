#pragma once

#include <QWidget>

namespace pelmar {

// A small drawn key cap showing a key's name: the small one beside tooltips
// and buttons, the regular one (with a dark base) on action tiles.
class KeycapView : public QWidget {
    Q_OBJECT
public:
    enum class Size { small, regular };

    explicit KeycapView(const QString& text, Size size, QWidget* parent = nullptr);

    QString text() const { return text_; }
    Size capSize() const { return size_; }

    // A small cap draws its text in green while active (its button is on).
    bool isActive() const { return active_; }
    void setActive(bool active);

    // The cap's own size for a text: a one-character key is square.
    static QSize intrinsicSize(const QString& text, Size size);
    static QFont font(Size size);

    QSize sizeHint() const override { return intrinsicSize(text_, size_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Size size_;
    bool active_ = false;
};

}  // namespace pelmar
