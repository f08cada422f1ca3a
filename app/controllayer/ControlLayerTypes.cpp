/*
 * Makes the property, controller and list model classes known to QML under one module name. A
 * static flag turns repeated calls into no-ops.
 */
#include "app/controllayer/ControlLayerTypes.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/Controller.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QObjProperty.h"
#include "app/controllayer/QObjPropertyModel.h"
#include "app/controllayer/QObjectListModel.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"

#include <QtQml>

void registerControlLayerTypes() {
    // The updater's layer registers from its constructor; a second layer must not do it again.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    const char* uri = "ControlLayer";
    // Controller has a pure virtual slot, so QML could not create one; registered this way, its
    // type name can still be used there.
    qmlRegisterUncreatableType<Controller>(uri, 1, 0, "Controller", QStringLiteral("Do not create from Qml"));
    // QML creates these types without arguments, which is why classes such as QIntProperty have a
    // constructor whose single parameter, the parent, has a default.
    qmlRegisterType<QObjProperty>(uri, 1, 0, "QObjProperty");
    qmlRegisterType<QRealProperty>(uri, 1, 0, "QRealProperty");
    qmlRegisterType<QIntProperty>(uri, 1, 0, "QIntProperty");
    qmlRegisterType<QStringProperty>(uri, 1, 0, "QStringProperty");
    qmlRegisterType<QStringListProperty>(uri, 1, 0, "QStringListProperty");
    qmlRegisterType<TwoStateProperty>(uri, 1, 0, "TwoStateProperty");
#ifndef KX_CONTROLLAYER_UPDATER
    // The class itself is compiled out of the updater build, so its registration must be too.
    qmlRegisterType<BitsetProperty>(uri, 1, 0, "BitsetProperty");
#endif
    qmlRegisterType<QObjPropertyModel>(uri, 1, 0, "QObjPropertyModel");
    qmlRegisterType<QObjectListModel>(uri, 1, 0, "QObjectListModel");
}
