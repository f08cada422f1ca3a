/*
 * Holds what the pages show about one connected device and lets QML bind to it. refresh() asks the
 * device library for the device's details, adds pictures and file filter from DeviceInfo by MIDI
 * id, and rebuilds the component list if the device supports component updates. Values go in
 * through setters that signal only real changes, so a repeated refresh with the same data disturbs
 * the pages little. QML reaches the components through the four list functions below, which
 * forward to the Device.
 */
#include "updater/app/Device.h"

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "updater/app/DeviceComponent.h"
#include "updater/app/DeviceInfo.h"

namespace {

QString text(const KxVariant& dictionary, const char* key) {
    return QString::fromUtf8(dictionary.valueForKey(key).toString().c_str());
}

// The cast relies on components() having put the Device itself in the list's object field; the
// same holds for the three functions after it.
void appendTo(QQmlListProperty<DeviceComponent>* list, DeviceComponent* component) {
    static_cast<Device*>(list->object)->appendComponent(component);
}

int countOf(QQmlListProperty<DeviceComponent>* list) {
    return static_cast<Device*>(list->object)->componentCount();
}

DeviceComponent* at(QQmlListProperty<DeviceComponent>* list, int index) {
    return static_cast<Device*>(list->object)->componentAt(index);
}

void clearOf(QQmlListProperty<DeviceComponent>* list) {
    static_cast<Device*>(list->object)->clearComponents();
}

} // namespace

// The DeviceInfo is only borrowed and may be null, in which case pictures and file filter are left
// alone. It has to outlive this object.
Device::Device(DeviceInfo* info, QObject* parent) : QObject(parent), m_info(info) {}

void Device::refresh(DEVHANDLE handle) {
    setHandle(handle);
    IKxDeviceLib* library = KxDeviceCenter_Win::getInstance();
    KxVariant info;
    if (library != nullptr) {
        // Without a library the dictionary stays empty, and the fields below are set from that
        // empty dictionary.
        library->getDeviceInfo(handle, info);
    }
    // Lookups go through a const reference, so they use the const members of KxVariant and cannot
    // alter the dictionary.
    const KxVariant& dictionary = info;
    const std::uint32_t midiId = dictionary.valueForKey("DeviceMidiId").toUInt32();
    // The property is a signed int, so an id of 0x80000000 or more would read as negative there.
    // The lookups below therefore use the unsigned value.
    setMidiID(static_cast<int>(midiId));
    setName(text(dictionary, "DeviceName"));
    setOfficialName(text(dictionary, "DeviceOfficialName"));
    setModel(text(dictionary, "DeviceModel"));
    setSerialNumber(text(dictionary, "DeviceSerialNo"));
    setFirmwareVersion(static_cast<int>(dictionary.valueForKey("DeviceFirmwareVersion").toUInt32()));
    setFirmwareVersionString(text(dictionary, "DeviceFirmwareVersionString"));
    if (m_info != nullptr) {
        setLogo(m_info->logo(midiId));
        setImage(m_info->image(midiId));
        setSmallImage(m_info->smallImage(midiId));
        setFileNameFilter(m_info->filter(midiId));
    }
    // The library pointer is tested again because the component query below calls it directly.
    if (library == nullptr || !dictionary.valueForKey("DeviceSupportsComponentUpdates").toBool()) {
        return;
    }
    KxVariant composite;
    library->getDeviceCompositeInfo(handle, composite);
    // The new list is built aside and put in place in one step, so QML gets one change signal and
    // never sees a half-filled list.
    QList<DeviceComponent*> components;
    for (int i = 0; i < composite.count(); ++i) {
        const KxVariant& entry = static_cast<const KxVariant&>(composite).itemAt(i);
        // The Device is the component's parent and deletes it at its own end, at the latest.
        auto* component = new DeviceComponent(this);
        component->setName(text(entry, "ComponentName"));
        component->setFirmwareVersion(static_cast<int>(entry.valueForKey("ComponentVersion").toUInt32()));
        component->setFirmwareVersionString(text(entry, "ComponentVersionString"));
        component->setHandle(entry.valueForKey("ComponentHandle").toUInt32());
        // Components have MIDI ids of their own, so each gets its own pictures and file filter
        // rather than the device's.
        const std::uint32_t componentId = entry.valueForKey("ComponentMidiId").toUInt32();
        component->setMidiID(static_cast<int>(componentId));
        if (m_info != nullptr) {
            component->setLogo(m_info->logo(componentId));
            component->setImage(m_info->image(componentId));
            component->setSmallImage(m_info->smallImage(componentId));
            component->setFileNameFilter(m_info->filter(componentId));
        }
        components.append(component);
    }
    m_components = components;
    emit componentsChanged();
}

// The returned value is a light handle made anew on each read: it holds this object and the four
// functions, not the components.
QQmlListProperty<DeviceComponent> Device::components() {
    return QQmlListProperty<DeviceComponent>(this, nullptr, &appendTo, &countOf, &at, &clearOf);
}

void Device::appendComponent(DeviceComponent* component) {
    m_components.append(component);
    emit componentsChanged();
}

// Only the pointers are dropped; the components themselves are not deleted here.
void Device::clearComponents() {
    m_components.clear();
}

// The pattern of all the setters: an equal value returns early, so a signal means a real change
// and QML bindings are not run for nothing. The field is set before the signal, because handlers
// read the new value back.
void Device::setHandle(DEVHANDLE value) {
    if (m_handle == value) {
        return;
    }
    m_handle = value;
    emit handleChanged();
}

void Device::setMidiID(int value) {
    if (m_midiID == value) {
        return;
    }
    m_midiID = value;
    emit midiIDChanged();
}

void Device::setName(const QString& value) {
    if (m_name == value) {
        return;
    }
    m_name = value;
    emit nameChanged();
}

void Device::setOfficialName(const QString& value) {
    if (m_officialName == value) {
        return;
    }
    m_officialName = value;
    emit officialNameChanged();
}

void Device::setModel(const QString& value) {
    if (m_model == value) {
        return;
    }
    m_model = value;
    emit modelChanged();
}

void Device::setSerialNumber(const QString& value) {
    if (m_serialNumber == value) {
        return;
    }
    m_serialNumber = value;
    emit serialNumberChanged();
}

// Kept apart from the version text: the number and the string come from separate entries of the
// library's dictionary, and neither setter updates the other.
void Device::setFirmwareVersion(int value) {
    if (m_firmwareVersion == value) {
        return;
    }
    m_firmwareVersion = value;
    emit firmwareVersionChanged();
}

void Device::setFirmwareVersionString(const QString& value) {
    if (m_firmwareVersionString == value) {
        return;
    }
    m_firmwareVersionString = value;
    emit firmwareVersionStringChanged();
}

void Device::setLogo(const QString& value) {
    if (m_logo == value) {
        return;
    }
    m_logo = value;
    emit logoChanged();
}

void Device::setImage(const QString& value) {
    if (m_image == value) {
        return;
    }
    m_image = value;
    emit imageChanged();
}

void Device::setSmallImage(const QString& value) {
    if (m_smallImage == value) {
        return;
    }
    m_smallImage = value;
    emit smallImageChanged();
}

// Like the three pictures, this comes from DeviceInfo and not from the device itself.
void Device::setFileNameFilter(const QString& value) {
    if (m_fileNameFilter == value) {
        return;
    }
    m_fileNameFilter = value;
    emit fileNameFilterChanged();
}

// This flag and the next are not touched by refresh(), so they keep their values when the device's
// details are read again.
void Device::setIsVerifyingEnvironment(bool value) {
    if (m_isVerifyingEnvironment == value) {
        return;
    }
    m_isVerifyingEnvironment = value;
    emit isVerifyingEnvironmentChanged();
}

// Independent of the flag above: setting one does not change the other, so the caller has to
// update both when a check ends.
void Device::setIsEnvironmentVerified(bool value) {
    if (m_isEnvironmentVerified == value) {
        return;
    }
    m_isEnvironmentVerified = value;
    emit isEnvironmentVerifiedChanged();
}
