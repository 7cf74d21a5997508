#pragma once

#include "recording-model/core/EditorProject.h"

#include <QList>
#include <QRectF>
#include <vector>

namespace pelmar {

// A project's zooms arranged to answer EditorProject::zoomRect without
// looking at every zoom: only the zooms whose span holds the time are
// weighed, so a project with 100,000 zooms costs a preview frame or a paint
// of the editor a few dozen steps instead of 100,000. Made once per change
// of the zooms (sorting them); afterwards immutable, so one lookup may be
// shared by any number of threads.
class ZoomLookup {
public:
    ZoomLookup() = default;  // no zooms: always the whole picture
    explicit ZoomLookup(const EditorProject& project);

    // Exactly project.zoomRect(t, cursor) of the project it was made from.
    QRectF rect(double t, const QList<CursorSample>& cursor) const;

    // Whether it answers for `project`: the same switch and the very same
    // zoom list. The lookup keeps a share of that list, so any change to the
    // project's zooms makes the project a list of its own and this false.
    bool isOf(const EditorProject& project) const;

private:
    // A zoom that can be in force: on, a finite level, start <= end.
    struct Span {
        double start;
        double end;
        qsizetype index;  // in the project's list
    };
    double build(std::size_t low, std::size_t high);  // reach_ over [low, high), and its greatest end
    void collect(std::size_t low, std::size_t high, double t, qsizetype& best, double& bestProgress) const;

    QList<ZoomSegment> zooms_;
    bool enabled_ = false;
    std::vector<Span> spans_;  // by start
    // The greatest end among the spans of the balanced search tree over
    // spans_ rooted at each span (the middle of its range), so a search skips
    // every range that ends before the time.
    std::vector<double> reach_;
};

}  // namespace pelmar
