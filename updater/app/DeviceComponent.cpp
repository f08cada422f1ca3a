/*
 * Implements the component's setters, which share one pattern: compare with the stored value,
 * return if equal, otherwise store and then emit the matching signal. The early return keeps QML
 * bindings from re-evaluating for nothing and lets two-way bindings settle. Storing comes before
 * emitting because a directly connected slot runs inside the emit and may read the property back.
 */
#include "updater/app/DeviceComponent.h"

DeviceComponent::DeviceComponent(QObject* parent) : QObject(parent) {}

void DeviceComponent::setHandle(COMPHANDLE value) {
    if (m_handle == value) {
        return;
    }
    m_handle = value;
    emit handleChanged();
}

// Qt compares a null and an empty string as equal, so setting "" on a new component emits nothing.
void DeviceComponent::setName(const QString& value) {
    if (m_name == value) {
        return;
    }
    m_name = value;
    emit nameChanged();
}

void DeviceComponent::setFirmwareVersion(int value) {
    if (m_firmwareVersion == value) {
        return;
    }
    m_firmwareVersion = value;
    emit firmwareVersionChanged();
}

void DeviceComponent::setFirmwareVersionString(const QString& value) {
    if (m_firmwareVersionString == value) {
        return;
    }
    m_firmwareVersionString = value;
    emit firmwareVersionStringChanged();
}

// The field starts at 0, so setMidiID(0) on a new component is silent, while 5 followed by 5 emits
// once.
void DeviceComponent::setMidiID(int value) {
    if (m_midiID == value) {
        return;
    }
    m_midiID = value;
    emit midiIDChanged();
}

void DeviceComponent::setLogo(const QString& value) {
    if (m_logo == value) {
        return;
    }
    m_logo = value;
    emit logoChanged();
}

void DeviceComponent::setImage(const QString& value) {
    if (m_image == value) {
        return;
    }
    m_image = value;
    emit imageChanged();
}

void DeviceComponent::setSmallImage(const QString& value) {
    if (m_smallImage == value) {
        return;
    }
    m_smallImage = value;
    emit smallImageChanged();
}

void DeviceComponent::setFileNameFilter(const QString& value) {
    if (m_fileNameFilter == value) {
        return;
    }
    m_fileNameFilter = value;
    emit fileNameFilterChanged();
}
