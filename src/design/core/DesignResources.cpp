/*
 * Registers the compiled-in resources once per process and tells whether a GUI application exists.
 */
#include "design/core/DesignResources.h"

#include <QGuiApplication>
#include <QtCore/qglobal.h>
#include <mutex>

// Stays outside the namespace, because Q_INIT_RESOURCE declares a global function.
static void initDesignResources() { Q_INIT_RESOURCE(design); }

namespace pelmar {

void ensureDesignResources() {
    static std::once_flag once;
    std::call_once(once, initDesignResources);
}

bool guiAvailable() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace pelmar
