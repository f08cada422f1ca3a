/*
 * Declares a QObject that keeps one device's state in plain fields and publishes it to QML through
 * properties, each backed by a getter and a change signal. Apart from the component list, the
 * properties also name a setter, so QML can write them as well as C++. Loading goes through
 * refresh, which takes the handle to read and may swap the component list. That list holds raw
 * pointers whose lifetime follows Qt's parent-child tree and not the list itself.
 */
#pragma once
// A connected device as QML shows it: the device library's information dictionary, the pictures
// and file filter of its row in the supported-devices table, and its components.

#include "devlib/devices/IKxDeviceLib.h"

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

// Forward declarations are enough because this header handles both types through pointers; code
// that reads a component's or table's members must include their own headers.
class DeviceComponent;
class DeviceInfo;

// The Qt meta-object compiler ties each property to its getter, setter and signal by name, so
// renaming one of those functions means editing its Q_PROPERTY line too.
class Device : public QObject {
    Q_OBJECT
    Q_PROPERTY(DEVHANDLE handle READ handle WRITE setHandle NOTIFY handleChanged)
    Q_PROPERTY(int midiID READ midiID WRITE setMidiID NOTIFY midiIDChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString officialName READ officialName WRITE setOfficialName NOTIFY officialNameChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString serialNumber READ serialNumber WRITE setSerialNumber NOTIFY serialNumberChanged)
    Q_PROPERTY(
        int firmwareVersion READ firmwareVersion WRITE setFirmwareVersion NOTIFY firmwareVersionChanged)
    Q_PROPERTY(QString firmwareVersionString READ firmwareVersionString WRITE setFirmwareVersionString NOTIFY
                   firmwareVersionStringChanged)
    Q_PROPERTY(QString logo READ logo WRITE setLogo NOTIFY logoChanged)
    Q_PROPERTY(QString image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QString smallImage READ smallImage WRITE setSmallImage NOTIFY smallImageChanged)
    Q_PROPERTY(
        QString fileNameFilter READ fileNameFilter WRITE setFileNameFilter NOTIFY fileNameFilterChanged)
    Q_PROPERTY(bool isVerifyingEnvironment READ isVerifyingEnvironment WRITE setIsVerifyingEnvironment NOTIFY
                   isVerifyingEnvironmentChanged)
    Q_PROPERTY(bool isEnvironmentVerified READ isEnvironmentVerified WRITE setIsEnvironmentVerified NOTIFY
                   isEnvironmentVerifiedChanged)
    Q_PROPERTY(QQmlListProperty<DeviceComponent> components READ components NOTIFY componentsChanged)

public:
    Device(DeviceInfo* info, QObject* parent = nullptr);

    // Reads the device library's dictionaries for the handle; the components are replaced only
    // when the device supports component updates.
    void refresh(DEVHANDLE handle);

    // Returns the stored pointer itself, so the caller shares the table with this device and gets
    // no copy.
    DeviceInfo* deviceInfo() const { return m_info; }
    DEVHANDLE handle() const { return m_handle; }
    int midiID() const { return m_midiID; }
    QString name() const { return m_name; }
    QString officialName() const { return m_officialName; }
    QString model() const { return m_model; }
    QString serialNumber() const { return m_serialNumber; }
    int firmwareVersion() const { return m_firmwareVersion; }
    QString firmwareVersionString() const { return m_firmwareVersionString; }
    QString logo() const { return m_logo; }
    QString image() const { return m_image; }
    QString smallImage() const { return m_smallImage; }
    QString fileNameFilter() const { return m_fileNameFilter; }
    // The two environment flags are separate fields with separate signals, so "check running" and
    // "check passed" can be watched independently; both start as false.
    bool isVerifyingEnvironment() const { return m_isVerifyingEnvironment; }
    bool isEnvironmentVerified() const { return m_isEnvironmentVerified; }

    void setHandle(DEVHANDLE value);
    void setMidiID(int value);
    void setName(const QString& value);
    void setOfficialName(const QString& value);
    void setModel(const QString& value);
    void setSerialNumber(const QString& value);
    void setFirmwareVersion(int value);
    void setFirmwareVersionString(const QString& value);
    void setLogo(const QString& value);
    void setImage(const QString& value);
    void setSmallImage(const QString& value);
    void setFileNameFilter(const QString& value);
    void setIsVerifyingEnvironment(bool value);
    void setIsEnvironmentVerified(bool value);

    // The property has no setter, so bindings learn of a different set of components through
    // componentsChanged.
    QQmlListProperty<DeviceComponent> components();
    void appendComponent(DeviceComponent* component);
    int componentCount() const { return m_components.size(); }
    // Out-of-range positions give nullptr instead of an assertion: with two components, 0 and 1
    // return objects, while 2 and -1 return nullptr.
    DeviceComponent* componentAt(int index) const { return m_components.value(index, nullptr); }
    // Empties the list; the components stay children of the device.
    void clearComponents();

signals:
    void handleChanged();
    void midiIDChanged();
    void nameChanged();
    void officialNameChanged();
    void modelChanged();
    void serialNumberChanged();
    void firmwareVersionChanged();
    void firmwareVersionStringChanged();
    void logoChanged();
    void imageChanged();
    void smallImageChanged();
    void fileNameFilterChanged();
    void isVerifyingEnvironmentChanged();
    void isEnvironmentVerifiedChanged();
    void componentsChanged();

private:
    // Has no default value here, unlike the numeric and boolean fields, so the constructor has to
    // set it from its required argument.
    DeviceInfo* m_info;
    // Zero is the value before any handle is set; the numbers below start at zero as well, so
    // getters return defined values on a new object.
    DEVHANDLE m_handle = 0;
    int m_midiID = 0;
    QString m_name;
    QString m_officialName;
    QString m_model;
    QString m_serialNumber;
    int m_firmwareVersion = 0;
    QString m_firmwareVersionString;
    QString m_logo;
    QString m_image;
    QString m_smallImage;
    QString m_fileNameFilter;
    bool m_isVerifyingEnvironment = false;
    bool m_isEnvironmentVerified = false;
    // Removing a pointer from this list does not delete the component, so a pointer held elsewhere
    // does not dangle merely because the list was emptied.
    QList<DeviceComponent*> m_components;
};
