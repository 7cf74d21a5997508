// "--selftest": the shelf view driven through every state.
#include "shelf/ShelfView.h"

#include "shelf/FilesView.h"
#include "shell/core/FileWork.h"

#include <cstdio>

namespace pelmar {

namespace SG = ShelfGeometry;

QString ShelfView::layoutSelfTest() {
    auto view = std::make_unique<ShelfView>();
    view->resize(560, 236);
    view->files()->reload();
    const QRectF resting = view->restingRect();
    const QPainterPath closed = SG::outline(resting, SG::closedBottom, 0);
    // Every mode and tab, opened and closed without animation.
    for (const Mode mode : {Mode::tabs, Mode::destinations})
        for (const Tab tab : {Tab::files, Tab::music}) {
            view->setMode(mode);
            view->selectTab(tab);
            view->setExpanded(true, false);
            if (mode == Mode::destinations) {
                // A latched drag keeps the card open.
                view->isDragLatched = true;
                view->setExpanded(false, false);
                view->isDragLatched = false;
            }
            view->setExpanded(false, false);
        }
    for (const Idle& idle : {Idle::notch(), Idle::playing(QStringLiteral("track")), Idle::dropped(2), Idle::notch()})
        view->setIdle(idle);
    // Hosted in a borderless window of the shelf's size.
    {
        QWidget window(nullptr, Qt::FramelessWindowHint);
        window.resize(560, 236);
        view->setParent(&window);
        view->setMode(Mode::tabs);
        view->setExpanded(true, false);
        view->setExpanded(false, false);
        view->setParent(nullptr);
    }
    {
        ShelfView third;
        third.resize(560, 236);
        third.stopEverything();
    }
    // The strip's thumbnails finish before the program may end.
    view.reset();
    FileWork::waitForDone(10000);
    const QString line = QStringLiteral("notch shelf ok: %1 path segments, resting %2x%3")
                             .arg(closed.elementCount())
                             .arg(int(resting.width()))
                             .arg(int(resting.height()));
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return line;
}

}  // namespace pelmar
