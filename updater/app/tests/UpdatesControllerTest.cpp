// The "Updates" controller end to end: the real device center with simulated floor units, the
// local web service over TLS, the download into the temporary file, the installation on the
// unit, and the unit coming back with the new firmware. The main scenario is one table; every
// product line adds its row.

// Before any Qt header: the simulated world names a function emit.
#include "sim/machine/SimMachine.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QObjectListModel.h"
#include "app/controllayer/QRealProperty.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "foundation/KxThreadPool.h"
#include "platform/kernel/IoWdm.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinVersion.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/app/Device.h"
#include "updater/app/FirmwareUpdatesModel.h"
#include "updater/app/UpdatesController.h"
#include "updater/app/tests/UpdaterLayerFixture.h"

#include <QElapsedTimer>
#include <QUrl>

#include <json/value.h>

#include <algorithm>
#include <fstream>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

using Bytes = std::vector<std::uint8_t>;

FwImage counting(std::uint32_t id, std::uint32_t wordSize, std::uint32_t count, std::uint32_t first) {
    FwImage image;
    image.id = id;
    image.version = first;
    image.wordSize = wordSize;
    image.words.push_back(first);
    const std::uint32_t mask = wordSize == 4 ? 0xFFFFFFFFu : (1u << (8 * wordSize)) - 1;
    for (std::uint32_t i = 1; i < count; ++i) {
        image.words.push_back((i * 2654435761u) & mask);
    }
    return image;
}

// The floor unit's flash archive: its main image starting with the new firmware word, and a
// second one of half words.
Bytes floorUnitArchive(std::uint32_t midiId, std::uint32_t newFirmware) {
    const FwNode node{0, 0, {counting(0, 4, 9 * 8192 + 100, newFirmware), counting(1, 2, 20000, 7)}};
    const Bytes image = FwArchiveBuilder::imageArchive({node}, 2, FwArchiveFault::None);
    return FwArchiveBuilder::flashArchive(midiId, 1, {FwSlice{1, 1, image}});
}

// One product line of the scenario.
struct ProductRow {
    const char* name;
    SimMachine::Transport transport;
    std::uint16_t usbProductId;
    std::uint32_t firmware;
    std::uint32_t midiId;
    const char* officialName;
    const char* installed;
    // The release offered for it.
    const char* releaseId;
    const char* version;
    const char* postPage;
    std::uint32_t newFirmware;
    const char* updated;
};

const ProductRow kFloorUnit{"floor unit", SimMachine::Transport::StandIn,
                            0x4241,       0x02800020,
                            0x210001,     "Orvex",
                            "2.80",       "7",
                            "2.81",       "https://pages.tarsel.example/orvex/post.html",
                            0x02810020,   "2.81"};

std::vector<ProductRow> productRows() {
    ProductRow driver = kFloorUnit;
    driver.name = "floor unit over the driver";
    driver.transport = SimMachine::Transport::Driver;
    return {kFloorUnit, driver};
}

class UpdatesFixture : public UpdaterLayerFixture {
protected:
    void SetUp() override {
        UpdaterLayerFixture::SetUp();
        m_time = std::make_unique<KxVirtualTimeScope>();
        WinSetDebugOutputHook([](const std::string&) {});
        const std::string folder = m_root.host("ProgramData/Tarsel/Vaderadado");
        std::filesystem::create_directories(folder);
        if (m_transport == SimMachine::Transport::Driver) {
            const std::string system = m_root.host("Windows/System32");
            std::filesystem::create_directories(system);
            std::filesystem::copy_file(KX_LIBRARY_MODULE, folder + "/Vaderadado.so");
            std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
            std::ofstream(system + "/kxconfig.xml")
                << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
            m_driver =
                WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
        } else {
            std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/Vaderadado.so");
        }
    }
    void TearDown() override {
        // The controller shuts the device center down before the units go.
        m_layer.reset();
        for (const SimMachine::Device& device : SimMachine::instance().devices()) {
            EXPECT_EQ(device.unit->protocolErrors(), 0) << device.deviceSpec.serial;
        }
        SimMachine::instance().detachAll();
        WinSetDebugOutputHook(nullptr);
        if (m_driver != nullptr) {
            WinUnregisterModule(m_driver);
            m_driver = nullptr;
        }
        m_time.reset();
        UpdaterLayerFixture::TearDown();
    }

    int attach(const std::string& serial, std::uint32_t firmware = SimFloorUnit::kDefaultFirmware,
               std::uint16_t productId = 0x4241) {
        SimMachine::DeviceSpec unit;
        unit.serial = serial;
        unit.productId = productId;
        unit.firmware = firmware;
        unit.transport = m_transport;
        unit.usbFace = m_transport == SimMachine::Transport::Driver;
        return SimMachine::instance().attach(unit);
    }

    // The GUI thread's events with virtual time let run between passes, until check holds
    // (false after a real minute: a hang, not a timing).
    static bool pump(const std::function<bool()>& check) {
        QElapsedTimer timer;
        timer.start();
        while (!check()) {
            if (timer.elapsed() > 60000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            KxSleep(20);
        }
        return true;
    }
    // Events only: virtual time stands still.
    static void drain() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    UpdatesController* updates() const { return m_layer->updates(); }
    QIntProperty* index(const char* path) const {
        auto* property = qobject_cast<QIntProperty*>(m_layer->getProperty(path));
        EXPECT_NE(property, nullptr) << path;
        return property;
    }
    QRealProperty* real(const char* path) const {
        auto* property = qobject_cast<QRealProperty*>(m_layer->getProperty(path));
        EXPECT_NE(property, nullptr) << path;
        return property;
    }
    int rows() const { return updates()->deviceListModel()->rowCount(); }
    Device* listed(int row) const { return qobject_cast<Device*>(updates()->deviceListModel()->get(row)); }
    std::vector<DEVHANDLE> connected() const {
        KxArray<unsigned> handles;
        KxDeviceCenter_Win* center = KxDeviceCenter_Win::getInstance();
        center->getConnectedDevices(handles);
        KxDeviceCenter_Win::releaseInstance(center);
        std::vector<DEVHANDLE> out;
        for (int i = 0; i < handles.count(); ++i) {
            out.push_back(handles.at(i));
        }
        return out;
    }
    std::vector<SimWebServiceRequest> requestsFor(const std::string& path, const std::string& productsId) {
        std::vector<SimWebServiceRequest> found;
        for (const SimWebServiceRequest& request : requestsTo(path)) {
            if (request.param("products_id") == productsId) {
                found.push_back(request);
            }
        }
        return found;
    }

    void signInAndSettle() {
        signIn("anna", "s3cret pass");
        ASSERT_TRUE(pump([&] {
            return flag("/Account/IsLoggedIn")->state() && !flag("/Application/IsFetching")->state() &&
                   !requestsFor("/api/rest/v1/release/list", "48").empty();
        }));
    }
    void offer(const ProductRow& row, const char* pre = "") {
        Json::Value release;
        release["id"] = row.releaseId;
        release["version"] = row.version;
        release["release_date"] = "2026-11-30";
        release["description"] = std::string("Firmware ") + row.version + " for " + row.officialName;
        release["post_update_url"] = row.postPage;
        if (*pre != 0) {
            release["pre_update_url"] = pre;
        }
        m_service.addRelease(UpdatesController::kFirmwareProductsId, row.midiId, release);
        bool isNumber = false;
        const std::uint64_t rid = QString(row.releaseId).toULongLong(&isNumber);
        m_service.setArchive(isNumber ? rid : 0, floorUnitArchive(row.midiId, row.newFirmware));
    }
    // Row 0 chosen and its releases listed.
    void selectAndFetch(int row = 0) {
        index("/Updates/SelectedDevice")->setValue(row);
        ASSERT_TRUE(flag("/Updates/IsDeviceSelected")->state());
        flag("/Updates/Fetch")->setState(true);
        ASSERT_TRUE(pump([&] {
            return !flag("/Updates/IsFetching")->state() && updates()->updateListModel()->rowCount() > 0;
        }));
    }
    // The statuses in the order they were shown.
    void recordStatus() {
        QObject::connect(text("/Updates/Status"), &QStringProperty::stringChanged, text("/Updates/Status"),
                         [this] { m_statuses.append(text("/Updates/Status")->string()); });
        QObject::connect(real("/Updates/Progress"), &QRealProperty::normalizedValueChanged,
                         real("/Updates/Progress"),
                         [this] { m_progress.push_back(real("/Updates/Progress")->normalizedValue()); });
    }
    bool installed() {
        return pump([&] { return flag("/Updates/InstallationCompleted")->state(); });
    }
    std::shared_ptr<SimFloorUnit> unit(int id) const { return SimMachine::instance().floorUnit(id); }

    SimMachine::Transport m_transport = SimMachine::Transport::StandIn;
    HMODULE m_driver = nullptr;
    std::unique_ptr<KxVirtualTimeScope> m_time;
    QStringList m_statuses;
    std::vector<double> m_progress;
};

std::string osName() {
    std::string name;
    DWORD major = 0;
    DWORD minor = 0;
    WinOsNameAndVersion(&name, &major, &minor);
    return name;
}

class UpdatesScenario : public UpdatesFixture, public ::testing::WithParamInterface<ProductRow> {
protected:
    void SetUp() override {
        m_transport = GetParam().transport;
        UpdatesFixture::SetUp();
    }
};

TEST_P(UpdatesScenario, ListsSelectsFetchesDownloadsAndInstallsTheRelease) {
    const ProductRow& product = GetParam();
    const int id = attach("QS0001", product.firmware, product.usbProductId);
    ASSERT_GT(id, 0);
    offer(product);
    makeLayer();
    signInAndSettle();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    EXPECT_EQ(listed(0)->officialName(), product.officialName);
    EXPECT_EQ(listed(0)->firmwareVersionString(), product.installed);
    EXPECT_TRUE(flag("/Updates/IsDeviceConnected")->state());
    EXPECT_TRUE(flag("/Updates/IsSupportedDeviceConnected")->state());

    // The driver listing follows the selection 2000 ms later, on virtual time.
    index("/Updates/SelectedDevice")->setValue(0);
    EXPECT_TRUE(flag("/Updates/IsDeviceSelected")->state());
    EXPECT_EQ(updates()->selectedHandle(), listed(0)->handle());
    EXPECT_EQ(updates()->selectedDevice()->firmwareVersionString(), product.installed);
    KxSleep(UpdatesController::kDriverCheckDelayMs - 10);
    drain();
    EXPECT_TRUE(requestsFor("/api/rest/v1/release/list", "4").empty());
    ASSERT_TRUE(pump([&] { return !requestsFor("/api/rest/v1/release/list", "4").empty(); }));
    EXPECT_EQ(requestsFor("/api/rest/v1/release/list", "4")[0].param("midi_id"),
              std::to_string(product.midiId));

    flag("/Updates/Fetch")->setState(true);
    EXPECT_FALSE(flag("/Updates/Fetch")->state());
    ASSERT_TRUE(pump([&] {
        return !flag("/Updates/IsFetching")->state() && updates()->updateListModel()->rowCount() == 1;
    }));
    EXPECT_EQ(text("/Updates/FetchError")->string(), "");
    const std::vector<SimWebServiceRequest> listings = requestsFor("/api/rest/v1/release/list", "5");
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].param("midi_id"), std::to_string(product.midiId));
    ASSERT_FALSE(m_service.issuedTokens().empty());
    EXPECT_EQ(listings[0].param("token"), m_service.issuedTokens().back());

    const QString agent = "userAgent=" + QString::fromStdString(osName());
    index("/Updates/CurrentUpdateIndex")->setValue(0);
    EXPECT_EQ(text("/Updates/PreUpdateUrl")->string(), "");
    EXPECT_EQ(text("/Updates/PostUpdateUrl")->string(), QString(product.postPage) +
                                                            "?fromVersion=" + product.installed +
                                                            "&toVersion=" + product.version + "&" + agent);
    EXPECT_EQ(text("/Updates/FailUpdateUrl")->string(),
              UpdatesController::defaultFailedUpdatePage() + "?" + agent);
    flag("/Updates/ConfirmUpdate")->setState(true);
    EXPECT_FALSE(flag("/Updates/ConfirmUpdate")->state());
    EXPECT_EQ(text("/Updates/CurrentUpdateDescription")->string(),
              QString("Firmware ") + product.version + " for " + product.officialName);

    recordStatus();
    flag("/Updates/InstallUpdate")->setState(true);
    EXPECT_FALSE(flag("/Updates/InstallUpdate")->state());
    EXPECT_TRUE(flag("/Updates/IsInstalling")->state());
    EXPECT_EQ(index("/Updates/CurrentUpdateIndex")->value(), -1);
    EXPECT_EQ(text("/Updates/CurrentUpdateVersion")->string(), product.version);
    ASSERT_TRUE(installed());
    EXPECT_TRUE(flag("/Updates/InstallationSucceeded")->state())
        << text("/Updates/Status")->string().toStdString();
    EXPECT_FALSE(flag("/Updates/IsInstalling")->state());
    EXPECT_FALSE(flag("/Updates/IsDownloadingFirmwareImage")->state());
    ASSERT_GE(m_statuses.size(), 3);
    EXPECT_EQ(m_statuses[0], "Downloading firmware update image...");
    EXPECT_EQ(m_statuses[1], "Installing firmware update...");
    EXPECT_EQ(m_statuses.back(), "Firmware update completed.");
    // Rising: 0 at the download's start, then the unit's steps.
    ASSERT_GE(m_progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(m_progress.begin(), m_progress.end()));
    EXPECT_GT(m_progress.back(), 0.0);
    EXPECT_EQ(updates()->selectedDevice()->firmwareVersionString(), product.updated);

    const std::vector<SimWebServiceRequest> downloads = requestsTo("/getrelease");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].param("rid"), product.releaseId);
    EXPECT_FALSE(downloads[0].param("usid").empty());

    // The unit took both images, and once back its row shows the new firmware.
    const std::shared_ptr<const SimUpdateCore> core = unit(id)->lastUpdate();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->commits().size(), 2u);
    EXPECT_EQ(core->protocolErrors(), 0);
    EXPECT_EQ(unit(id)->protocolErrors(), 0);
    ASSERT_TRUE(pump([&] {
        return SimMachine::instance().returns().size() == 1 && rows() == 1 &&
               listed(0)->firmwareVersionString() == product.updated;
    })) << rows();
    const int back = SimMachine::instance().returns().back().second;
    EXPECT_EQ(unit(back)->identity().firmware, product.newFirmware);
}

INSTANTIATE_TEST_SUITE_P(Products, UpdatesScenario, ::testing::ValuesIn(productRows()),
                         [](const ::testing::TestParamInfo<ProductRow>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
