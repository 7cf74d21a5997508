#pragma once

#include <QTextLayout>
#include <QWidget>

namespace pelmar {

// A two-part title: `lead` in Figtree ExtraBold at `size` and ink, then
// `accent` in the italic serif at 1.06 x size and green, set as one text
// with a tracking of -0.03 x size. It wraps to as many lines as its width
// needs and never truncates; any space between the parts belongs to `lead`.
//
//     new Headline(QStringLiteral("Capture anything, "), QStringLiteral("instantly."), 30);
class Headline : public QWidget {
    Q_OBJECT
public:
    Headline(const QString& lead, const QString& accent, qreal size, QWidget* parent = nullptr);

    QString lead() const { return lead_; }
    QString accent() const { return accent_; }
    qreal size() const { return size_; }

    QFont leadFont() const;
    QFont accentFont() const;
    qreal tracking() const { return -0.03 * size_; }

    // The number of lines and the height the text takes at `width`.
    int lineCount(qreal width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out at `width` into `layout`; returns its height.
    qreal layOut(QTextLayout& layout, qreal width) const;

    QString lead_;
    QString accent_;
    qreal size_;
};

}  // namespace pelmar
