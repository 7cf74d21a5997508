// Not compiled: the core-purity check must refuse each of these includes.
#include <QWidget>
#include <QtWidgets/QLabel>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <QDBusConnection>
#include <QImage>
