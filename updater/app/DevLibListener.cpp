/*
 * Translates the device library's named notices into one Qt signal for each known name. The
 * signals are emitted on the thread that delivers the notice, so this object does no work beyond
 * logging and comparing. A name that matches none is logged and otherwise ignored.
 */
#include "updater/app/DevLibListener.h"

#include <QtDebug>

#include <cstring>

DevLibListener::DevLibListener(QObject* parent) : QObject(parent) {}

void DevLibListener::handleKxDeviceLibNotification(unsigned handle, const KxString& name,
                                                   const KxVariant& info, void*) {
    const char* text = name.c_str();
    // Names must match exactly, case and underscore included: "Device_Bricked" is known,
    // "DeviceBricked" is not.
    const auto is = [text](const char* other) { return std::strcmp(text, other) == 0; };
    // Progress arrives many times a second; it is not logged.
    if (!is("DeviceUpdateStatus")) {
        qDebug() << Q_FUNC_INFO;
        qDebug().noquote() << text << "DEVHANDLE" << handle;
    }
    if (is("DeviceConnect")) {
        emit deviceConnect(handle);
    } else if (is("DeviceDisconnect")) {
        emit deviceDisconnect(handle);
    } else if (is("DeviceState")) {
        emit deviceState();
    } else if (is("Device_Bricked")) {
        emit deviceBricked();
    } else if (is("DeviceForceUpdate")) {
        emit deviceForceUpdate();
    } else if (is("DeviceUpdateStarting")) {
        emit deviceUpdateStarting();
    } else if (is("DeviceUpdateStatus")) {
        // A status whose value is not a float is passed on as progress 0 rather than converted.
        emit deviceUpdateStatus(info.type() == KxVariant::TypeFloat ? info.toFloat() : 0.0f);
    } else if (is("DeviceUpdateCancelled")) {
        emit deviceUpdateCanceled();
    } else if (is("DeviceUpdateFailed")) {
        emit deviceUpdateFailed();
    } else if (is("DeviceUpdateFinished")) {
        emit deviceUpdateFinished();
    } else if (is("DeviceVerifyingEnvironment")) {
        emit deviceVerifyingEnvironment(handle);
    } else if (is("DeviceVerifiedEnvironment")) {
        emit deviceVerifiedEnvironment(handle);
    } else if (is("DeviceInvalidEnvironment")) {
        emit deviceInvalidEnvironment(handle);
    }
}
