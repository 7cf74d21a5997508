/*
 * Turns a left press on a widget's background into a window move: the press first asks the
 * platform to run the drag, and only when that is refused keeps a grab offset for later move
 * events to apply.
 */
#include "settings/BackgroundDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace pelmar {

void BackgroundDrag::install(QWidget* background) { background->installEventFilter(new BackgroundDrag(background)); }

BackgroundDrag::BackgroundDrag(QWidget* background) : QObject(background), background_(background) {}

bool BackgroundDrag::eventFilter(QObject* watched, QEvent* event) {
    if (watched != background_)
        return false;
    QWidget* window = background_->window();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton)
            return false;
        QWindow* handle = window->windowHandle();
        if (handle && handle->startSystemMove())
            return true;
        // Pointer position relative to the window's top-left: a press at (500, 300) on a window at
        // (400, 250) keeps (100, 50), which each move subtracts again.
        from_ = press->globalPosition().toPoint() - window->pos();
        return true;
    }
    case QEvent::MouseMove:
        if (!from_)
            return false;
        window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - *from_);
        return true;
    case QEvent::MouseButtonRelease:
        from_.reset();
        return false;
    default:
        return false;
    }
}

}  // namespace pelmar
