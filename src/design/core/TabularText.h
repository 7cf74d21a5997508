#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace pelmar {

// A text set with monospaced digits, so that a number that changes keeps its
// width and its place (a clock, a percentage, a size while it is dragged):
// every digit takes a cell as wide as the widest digit (by `advance`) and
// sits centred in it; other characters take their own advance. Each
// character's left edge, and the width of the whole.
struct TabularText {
    QList<double> x;
    double width = 0;
    bool operator==(const TabularText&) const = default;

    static TabularText layout(const QString& text, const std::function<double(QChar)>& advance);
};

}  // namespace pelmar
