/*
 * Turns the device library's text notifications into Qt signals, one per known name. Connect and
 * disconnect carry the device handle, update progress carries a float, and the rest carry nothing.
 * The object keeps no state of its own, so a call depends only on its arguments.
 */
#include "app/controllers/DevLibListener.h"

#include <QMetaType>
#include <QtDebug>

#include <cstring>

DevLibListener::DevLibListener(QObject* parent) : QObject(parent) {
    // The handle crosses threads by that name.
    qRegisterMetaType<DEVHANDLE>("DEVHANDLE");
}

// Names without a branch are logged and emit nothing.
void DevLibListener::handleKxDeviceLibNotification(unsigned int deviceHandle, const KxString& name,
                                                   const KxVariant& info, void*) {
    const char* text = name.c_str();
    // Compares the characters, since == on two char pointers would compare addresses.
    const auto is = [text](const char* wanted) { return std::strcmp(text, wanted) == 0; };
    // Progress comes many times a second during an update; everything else is logged.
    if (!is("DeviceUpdateStatus")) {
        qDebug() << "DevLibListener::handleKxDeviceLibNotification(unsigned int, const KxString&, const "
                    "KxVariant&, void*)";
        qDebug() << text;
    }
    if (is("DeviceConnect")) {
        Q_EMIT deviceConnect(deviceHandle);
    } else if (is("DeviceDisconnect")) {
        Q_EMIT deviceDisconnect(deviceHandle);
    } else if (is("DeviceState")) {
        Q_EMIT deviceState();
    } else if (is("Device_Bricked")) {
        Q_EMIT deviceBricked();
    } else if (is("DeviceForceUpdate")) {
        Q_EMIT deviceForceUpdate();
    } else if (is("DeviceUpdateStarting")) {
        Q_EMIT deviceUpdateStarting();
    } else if (is("DeviceUpdateStatus")) {
        // A payload of another type is reported as progress 0 instead of being converted.
        Q_EMIT deviceUpdateStatus(info.type() == KxVariant::TypeFloat ? info.toFloat() : 0.0f);
    } else if (is("DeviceUpdateCancelled")) {
        Q_EMIT deviceUpdateCanceled();
    } else if (is("DeviceUpdateFailed")) {
        Q_EMIT deviceUpdateFailed();
    } else if (is("DeviceUpdateFinished")) {
        Q_EMIT deviceUpdateFinished();
    } else if (is("DeviceInterlockHeld")) {
        Q_EMIT deviceInterlockHeld();
    }
}
