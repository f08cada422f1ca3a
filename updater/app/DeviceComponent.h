/*
 * Declares a passive holder for one component's data: whoever creates it fills it through the
 * setters, and QML reads it through the properties. It does no lookups of its own, so values that
 * belong together have to be set together by the caller. Its change signals let QML follow later
 * edits without rebuilding the object.
 */
#pragma once
// One part of a composite device, as QML shows it.

#include "devlib/devices/IKxDeviceLib.h"

#include <QObject>
#include <QString>

// Handle, names, versions and pictures are independent properties; changing one never recalculates
// another.
class DeviceComponent : public QObject {
    Q_OBJECT
    Q_PROPERTY(COMPHANDLE handle READ handle WRITE setHandle NOTIFY handleChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(
        int firmwareVersion READ firmwareVersion WRITE setFirmwareVersion NOTIFY firmwareVersionChanged)
    Q_PROPERTY(QString firmwareVersionString READ firmwareVersionString WRITE setFirmwareVersionString NOTIFY
                   firmwareVersionStringChanged)
    Q_PROPERTY(int midiID READ midiID WRITE setMidiID NOTIFY midiIDChanged)
    Q_PROPERTY(QString logo READ logo WRITE setLogo NOTIFY logoChanged)
    Q_PROPERTY(QString image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QString smallImage READ smallImage WRITE setSmallImage NOTIFY smallImageChanged)
    Q_PROPERTY(
        QString fileNameFilter READ fileNameFilter WRITE setFileNameFilter NOTIFY fileNameFilterChanged)

public:
    // A parent, when given, deletes this object along with itself; without one, the creator must
    // manage the lifetime.
    explicit DeviceComponent(QObject* parent = nullptr);

    COMPHANDLE handle() const { return m_handle; }
    QString name() const { return m_name; }
    int firmwareVersion() const { return m_firmwareVersion; }
    QString firmwareVersionString() const { return m_firmwareVersionString; }
    int midiID() const { return m_midiID; }
    QString logo() const { return m_logo; }
    QString image() const { return m_image; }
    QString smallImage() const { return m_smallImage; }
    QString fileNameFilter() const { return m_fileNameFilter; }

    void setHandle(COMPHANDLE handle);
    void setName(const QString& name);
    // Sets the number alone. The displayed text is a separate property, so a version change takes
    // a call to setFirmwareVersionString as well.
    void setFirmwareVersion(int version);
    void setFirmwareVersionString(const QString& version);
    // Does not load the pictures or the filter for the new id; those keep their previous values
    // until set.
    void setMidiID(int midiID);
    void setLogo(const QString& logo);
    void setImage(const QString& image);
    void setSmallImage(const QString& image);
    void setFileNameFilter(const QString& filter);

signals:
    void handleChanged();
    void nameChanged();
    void firmwareVersionChanged();
    void firmwareVersionStringChanged();
    void midiIDChanged();
    void logoChanged();
    void imageChanged();
    void smallImageChanged();
    void fileNameFilterChanged();

private:
    // Zero stands for no handle assigned yet, and is also what the first setHandle call is
    // compared with.
    COMPHANDLE m_handle = 0;
    QString m_name;
    int m_firmwareVersion = 0;
    QString m_firmwareVersionString;
    int m_midiID = 0;
    QString m_logo;
    QString m_image;
    QString m_smallImage;
    QString m_fileNameFilter;
};
