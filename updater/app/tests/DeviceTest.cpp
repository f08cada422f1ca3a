// The supported-devices table, and device objects over the real device library on the
// simulated floor unit (the stand-in interface library on a machine root of the test's own).

// Before any Qt header: the simulated world names a function emit.
#include "sim/machine/SimMachine.h"

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinDebug.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "updater/app/Device.h"
#include "updater/app/DeviceComponent.h"
#include "updater/app/DeviceInfo.h"
#include "updater/app/tests/UpdaterQtTest.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

const QString kTable = ":/supported_devices/supported_devices.json";

// An id is looked up as it is: one without a row gives empty strings and is not replaced by a
// neighbour or a default.
TEST(DeviceInfoTable, LooksUpTheFirstRowOfAnIdWithoutFallback) {
    QtMessageCatcher messages;
    // Installed before the table is loaded, so a complaint during loading would be caught.
    DeviceInfo info(kTable);
    EXPECT_TRUE(messages.lines().isEmpty());
    // 0xFFFFFFFF is an ordinary row for "no device". 0x00123456 and 0 have no row, and their
    // lookups must not end up there.
    const struct {
        std::uint32_t midiId;
        const char* logo;
        const char* image;
        const char* smallImage;
        const char* filter;
    } rows[] = {
        {0x00210002, "device-logo-orvex-rack.png", "device-render-orvex-rack.png",
         "device-render-orvex-rack-small.png", "Flash image archive(*.qxf)"},
        {0x00190199, "device-logo-sendrix-unknown.png", "device-render-tarselsendrix.png",
         "device-render-tarselsendrix-small.png", "Flash image archive(*.zuf)"},
        {0xFFFFFFFF, "device-logo-no-device.png", "device-render-no-device.png",
         "device-render-no-device-small.png", "All files(*)"},
        {0x00200002, "device-logo-veloq-60-120.png", "device-render-veloq-60-120.png",
         "device-render-veloq-60-120-small.png", "Flash image archive(*.zmf)"},
        {0x00123456, "", "", "", ""},
        {0, "", "", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(info.logo(row.midiId), row.logo) << std::hex << row.midiId;
        EXPECT_EQ(info.image(row.midiId), row.image) << std::hex << row.midiId;
        EXPECT_EQ(info.smallImage(row.midiId), row.smallImage) << std::hex << row.midiId;
        EXPECT_EQ(info.filter(row.midiId), row.filter) << std::hex << row.midiId;
        // An empty logo in the row doubles as "not supported": the test looks at its first
        // character, which is the terminator for an empty text.
        EXPECT_EQ(info.isSupported(row.midiId), *row.logo != 0) << std::hex << row.midiId;
    }
    EXPECT_EQ(info.entry(0x00190199).value("name").toString(), "Sendrix unknown");
    EXPECT_TRUE(info.entry(0x00123456).isEmpty());
}

// Gives each test a table of its own, written to a temporary folder, in place of the built-in
// resource.
class TableFile : public ::testing::Test {
protected:
    QString write(const std::string& text) {
        const std::string path = m_folder.host("supported_devices.json");
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(path) << text;
        return QString::fromStdString(path);
    }
    KxTestFolder m_folder;
};

TEST_F(TableFile, AMissingOrMalformedTableLeavesEveryLookupEmpty) {
    QtMessageCatcher messages;
    const QString missing = QString::fromStdString(m_folder.host("none.json"));
    DeviceInfo absent(missing);
    EXPECT_EQ(messages.lines(), QStringList{"Can not open " + missing});
    EXPECT_FALSE(absent.isSupported(0x00210001));

    // The row is complete, but the closing "]}" is missing. The whole text is rejected, so even
    // this row cannot be found.
    const QString malformed = write(R"({"devices": [{"midiID": "0x00210001", "logo": "a.png"})");
    DeviceInfo broken(malformed);
    // The catcher still holds the message about the missing file, so the new one is the second.
    ASSERT_EQ(messages.lines().size(), 2);
    EXPECT_TRUE(messages.lines()[1].startsWith("Can not read " + malformed + " : "))
        << messages.lines()[1].toStdString();
    // Something must follow the prefix, the reason for the failure; its wording is left open.
    EXPECT_GT(messages.lines()[1].size(), ("Can not read " + malformed + " : ").size());
    EXPECT_FALSE(broken.isSupported(0x00210001));
    EXPECT_EQ(broken.logo(0x00210001), "");
}

// The first two rows name the same id, once without a prefix and once with "0x", so finding
// first.png proves both the hexadecimal reading and the order of precedence.
TEST_F(TableFile, IdsAreHexadecimalWithAnOptionalPrefixAndTheFirstRowWins) {
    DeviceInfo info(write(R"({"devices": [
        {"midiID": "00210001", "logo": "first.png"},
        {"midiID": "0x00210001", "logo": "second.png"},
        {"midiID": "0X10", "logo": "upper.png"},
        {"midiID": "nonsense", "logo": "bad.png"},
        {"midiID": "0x1FFFFFFFF", "logo": "too-wide.png"}
    ]})"));
    EXPECT_EQ(info.logo(0x00210001), "first.png");
    EXPECT_EQ(info.logo(0x10), "upper.png");
    // 0x1FFFFFFFF needs 33 bits. Cut down to 32 it would become 0xFFFFFFFF, so nothing may be
    // found there.
    EXPECT_EQ(info.logo(0xFFFFFFFF), "");
    // A failed conversion often yields 0; "nonsense" must not become a row with that id.
    EXPECT_FALSE(info.isSupported(0));
}

// The updater's device center on a machine root of its own, with one simulated floor unit.
class DeviceOnTheUnit : public ::testing::Test {
protected:
    // Order matters: the machine root, the module file and the unit are all in place before the
    // device center is initialized, and the tests start only once the unit is connected.
    void SetUp() override {
        m_folder = std::make_unique<KxTestFolder>();
        // The last argument replaces a value already in the environment, so the test never runs on
        // another root.
        setenv("KX_MACHINE_ROOT", m_folder->host().c_str(), 1);
        m_time = std::make_unique<KxVirtualTimeScope>();
        WinSetDebugOutputHook([](const std::string&) {});
        const std::string folder = m_folder->host("ProgramData/Tarsel/Vaderadado");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/Vaderadado.so");
        SimMachine::DeviceSpec unit;
        unit.serial = "QS0042";
        unit.productId = 0x4241;
        unit.firmware = 0x01234520;
        ASSERT_GT(SimMachine::instance().attach(unit), 0);
        m_center = KxDeviceCenter_Win::getInstance();
        ASSERT_EQ(m_center->initialize(0, [](const KxVariant&) { return true; }), 0);
        ASSERT_TRUE(waitForUnit());
    }
    // Runs even when an assertion in SetUp failed, so it has to cope with a setup that is only
    // half done.
    void TearDown() override {
        // Checked while the units are still attached, since detachAll below takes them away.
        for (const SimMachine::Device& device : SimMachine::instance().devices()) {
            EXPECT_EQ(device.unit->protocolErrors(), 0) << device.deviceSpec.serial;
        }
        // Null when SetUp stopped before fetching the center. Otherwise the center is shut down
        // and released before the unit it talks to is detached.
        if (m_center != nullptr) {
            m_center->shutdown();
            KxDeviceCenter_Win::releaseInstance(m_center);
        }
        SimMachine::instance().detachAll();
        WinSetDebugOutputHook(nullptr);
        m_time.reset();
        unsetenv("KX_MACHINE_ROOT");
    }
    // Polls until exactly one device is connected and keeps its handle. With steps of 20 up to
    // 60000 it gives up after 3000 attempts.
    bool waitForUnit() {
        for (int waited = 0; waited < 60000; waited += 20) {
            KxArray<unsigned> handles;
            m_center->getConnectedDevices(handles);
            if (handles.count() == 1) {
                m_handle = handles.at(0);
                return true;
            }
            KxSleep(20);
        }
        return false;
    }

    std::unique_ptr<KxTestFolder> m_folder;
    std::unique_ptr<KxVirtualTimeScope> m_time;
    KxDeviceCenter_Win* m_center = nullptr;
    DEVHANDLE m_handle = 0;
};

// Reads one entry of an info dictionary as the QString that Device should show. fromUtf8 copies
// the bytes, so the temporary string may go at the end of the statement.
QString text(const KxVariant& info, const char* key) {
    return QString::fromUtf8(info.valueForKey(key).toString().c_str());
}

// Compares the device with the dictionary the center returns for the same handle, and the picture
// and filter fields with the table row of its id.
TEST_F(DeviceOnTheUnit, RefreshTakesTheInfoDictionaryAndTheTableRow) {
    DeviceInfo table(kTable);
    Device device(&table);
    QStringList changes;
    // Takes the signal as auto because the signals may differ in type. The list is captured by
    // reference and the name by value, since the name parameter is gone when the signal fires.
    const auto watch = [&](auto signal, const char* name) {
        QObject::connect(&device, signal, &device, [&changes, name] { changes.append(name); });
    };
    watch(&Device::handleChanged, "handle");
    watch(&Device::midiIDChanged, "midiID");
    watch(&Device::nameChanged, "name");
    watch(&Device::officialNameChanged, "officialName");
    watch(&Device::modelChanged, "model");
    watch(&Device::serialNumberChanged, "serialNumber");
    watch(&Device::firmwareVersionChanged, "firmwareVersion");
    watch(&Device::firmwareVersionStringChanged, "firmwareVersionString");
    watch(&Device::logoChanged, "logo");
    watch(&Device::imageChanged, "image");
    watch(&Device::smallImageChanged, "smallImage");
    watch(&Device::fileNameFilterChanged, "fileNameFilter");
    watch(&Device::componentsChanged, "components");
    device.refresh(m_handle);

    KxVariant info;
    ASSERT_EQ(m_center->getDeviceInfo(m_handle, info), 0);
    const KxVariant& dictionary = info;
    EXPECT_EQ(device.handle(), m_handle);
    EXPECT_EQ(device.midiID(), 0x00210001);
    EXPECT_EQ(device.name(), text(dictionary, "DeviceName"));
    EXPECT_EQ(device.officialName(), text(dictionary, "DeviceOfficialName"));
    EXPECT_FALSE(device.officialName().isEmpty());
    EXPECT_EQ(device.model(), text(dictionary, "DeviceModel"));
    EXPECT_EQ(device.serialNumber(), text(dictionary, "DeviceSerialNo"));
    // The firmware number given to the simulated unit in SetUp, carried through the library
    // unchanged.
    EXPECT_EQ(device.firmwareVersion(), 0x01234520);
    EXPECT_EQ(device.firmwareVersionString(), text(dictionary, "DeviceFirmwareVersionString"));
    EXPECT_EQ(device.logo(), "device-logo-orvex-floor.png");
    EXPECT_EQ(device.image(), "device-render-orvex-floor.png");
    EXPECT_EQ(device.smallImage(), "device-render-orvex-floor-small.png");
    EXPECT_EQ(device.fileNameFilter(), "Flash image archive(*.qxf)");
    // The floor unit has no component updates: the list stays as it was.
    EXPECT_FALSE(dictionary.valueForKey("DeviceSupportsComponentUpdates").toBool());
    EXPECT_EQ(device.componentCount(), 0);
    EXPECT_FALSE(changes.contains("components"));
    EXPECT_TRUE(changes.contains("officialName"));
    EXPECT_TRUE(changes.contains("serialNumber"));

    // Nothing changed on the unit: a second refresh signals nothing.
    changes.clear();
    device.refresh(m_handle);
    // Every watched signal stays silent, so a refresh must compare before it signals; bindings in
    // QML would otherwise update for nothing.
    EXPECT_TRUE(changes.isEmpty()) << changes.join(",").toStdString();
}

TEST_F(DeviceOnTheUnit, AnUnknownHandleEmptiesTheFields) {
    DeviceInfo table(kTable);
    Device device(&table);
    // Fills the fields from the real unit first; otherwise they would be empty whatever the second
    // refresh did.
    device.refresh(m_handle);
    // Just one unit is connected, so this handle belongs to no device. The handle is still stored,
    // while the id drops to 0, which has no table row and so no logo.
    device.refresh(m_handle + 1000);
    EXPECT_EQ(device.handle(), m_handle + 1000);
    EXPECT_EQ(device.midiID(), 0);
    EXPECT_EQ(device.name(), "");
    EXPECT_EQ(device.logo(), "");
}

TEST(DeviceComponents, TheListAppendsAndClearsWithoutDeleting) {
    // No table is needed because this test never refreshes the device.
    Device device(nullptr);
    int changed = 0;
    QObject::connect(&device, &Device::componentsChanged, [&] { ++changed; });
    // The device is the parent and deletes the component with itself; the list only refers to it.
    auto* component = new DeviceComponent(&device);
    QQmlListProperty<DeviceComponent> list = device.components();
    // QQmlListProperty holds plain function pointers that take the property as their first
    // argument, hence the repeated &list.
    list.append(&list, component);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(list.count(&list), 1);
    EXPECT_EQ(list.at(&list, 0), component);
    list.clear(&list);
    EXPECT_EQ(device.componentCount(), 0);
    // Reads the component after the clear, which is valid only because clearing leaves it alive
    // and still owned by the device.
    EXPECT_EQ(component->parent(), &device);

    int midiChanges = 0;
    QObject::connect(component, &DeviceComponent::midiIDChanged, [&] { ++midiChanges; });
    component->setMidiID(0x00210003);
    // The same id again must not signal, so the count stays at 1.
    component->setMidiID(0x00210003);
    EXPECT_EQ(midiChanges, 1);
}

} // namespace
