#include "platform/qml/KxQmlControls.h"

#include <QtGlobal>

static void initResources() {
    // A static library's resources are linked only when something names them.
    Q_INIT_RESOURCE(kxqmlcontrols);
}

void registerKxQmlControls() {
    initResources();
}
