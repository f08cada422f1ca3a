/*
 * Registers the argument types by name, so that queued signals can copy them. One type may need
 * several names, because the lookup goes by the text written in the signal.
 */
#include "updater/app/UpdaterMetaTypes.h"

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

void registerUpdaterMetaTypes() {
    qRegisterMetaType<KxString>("KxString");
    qRegisterMetaType<KxVariant>("KxVariant");
    qRegisterMetaType<QStringList>("QStringList");
    qRegisterMetaType<std::uint32_t>("uint32_t");
    qRegisterMetaType<std::uint64_t>("uint64_t");
    // The handle is a plain 32-bit number, yet a signal declared with DEVHANDLE is looked up under
    // that name.
    qRegisterMetaType<std::uint32_t>("DEVHANDLE");
    // The components' handles, read by QML as the devices' are.
    qRegisterMetaType<std::uint32_t>("COMPHANDLE");
    qRegisterMetaType<QMap<QVariant, QVariant>>("QMap<QVariant, QVariant>");
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString, QString>");
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
}
