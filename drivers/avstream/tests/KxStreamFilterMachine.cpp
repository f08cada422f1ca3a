/*
 * Builds a throwaway machine for the stream filter tests and takes it down again. The constructor
 * fills a temporary root with the modules and a config file, registers the filter driver's entry
 * point and then attaches one simulated unit, whose id stays in m_id until a removal. start()
 * loads the interface library from that root and binds its exports, while open() reaches the unit
 * directly through the first registered interface path. The destructor works backwards: library
 * cleanup, unit, driver module.
 */
#include "drivers/avstream/tests/KxStreamFilterMachine.h"

#include "drivers/avstream/KxAvstreamDriver.h"
#include "drivers/avstream/tests/KxAvsmTestDriver.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinPath.h"
#include "sim/machine/SimMachine.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A missing export leaves the pointer null and gives false, which lets start() chain the calls
// with && and stop at the first gap.
template <typename F> bool bind(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

} // namespace

KxStreamFilterMachine::KxStreamFilterMachine(std::uint16_t productId, bool usbFace, bool virtualTime) {
    if (virtualTime) {
        // Virtual time, when wanted, is in force before the driver is registered and the unit
        // attached.
        m_time.emplace();
    }
    KxAvsmTestDriver::restoreLoadTimeRanges();
    ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
    const std::string system = m_folder.host("Windows/System32");
    std::filesystem::create_directories(system + "/drivers");
    std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
    std::filesystem::copy_file(KX_USB_DRIVER_MODULE, system + "/drivers/kxqs300.sys");
    std::ofstream config(system + "/kxconfig.xml");
    char entry[96];
    // Four upper-case hex digits with leading zeros: 0x4241 gives ProductId="0x4241", and 0x42
    // would give "0x0042".
    std::snprintf(entry, sizeof entry, "<device ProductId=\"0x%04X\" library=\"VaderadadoRivoQs2BackEnd\"/>",
                  static_cast<unsigned>(productId));
    config << "<kxconfig>" << entry << "</kxconfig>";
    // Closing flushes the text, so the file is complete on disk before the unit is attached.
    config.close();
    std::filesystem::copy_file(KX_LIBRARY_MODULE, m_folder.host("Rovuvivero64.dll"));
    m_driver =
        WinRegisterModule(u"StreamFilter.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.productId = productId;
    deviceSpec.usbFace = usbFace;
    deviceSpec.streamFilter = true;
    deviceSpec.serial = "AVS1";
    deviceSpec.transport = SimMachine::Transport::Driver;
    m_id = SimMachine::instance().attach(deviceSpec);
}

// Cleanup runs only after a successful init, and while the unit is still attached. A test that has
// already removed the unit is no problem, because detach() then finds m_id at 0.
KxStreamFilterMachine::~KxStreamFilterMachine() {
    if (m_started) {
        m_api.cleanup();
    }
    detach();
    WinUnregisterModule(m_driver);
    ::unsetenv("KX_MACHINE_ROOT");
}

// The id is cleared before the call, so a second removal of either kind returns false without
// reaching the simulator.
bool KxStreamFilterMachine::detach() {
    const int id = m_id;
    m_id = 0;
    return id != 0 && SimMachine::instance().detach(id);
}

bool KxStreamFilterMachine::surpriseRemove() {
    const int id = m_id;
    m_id = 0;
    return id != 0 && SimMachine::instance().surpriseRemove(id);
}

bool KxStreamFilterMachine::start() {
    m_library = LoadLibraryW(WinUtf8ToUtf16(m_folder.host("Rovuvivero64.dll")).c_str());
    if (m_library == nullptr) {
        return false;
    }
    const bool bound = bind(m_library, "VaderadadoInit", m_api.init) &&
                       bind(m_library, "VaderadadoCleanup", m_api.cleanup) &&
                       bind(m_library, "VaderadadoGetDescriptorCount", m_api.count) &&
                       bind(m_library, "VaderadadoOpenPipe", m_api.openPipe) &&
                       bind(m_library, "VaderadadoGetApplicationId", m_api.applicationId) &&
                       bind(m_library, "VaderadadoClosePipe", m_api.closePipe);
    // Init is called only when every export was bound; m_started then tells the destructor whether
    // a cleanup is due.
    m_started = bound && m_api.init() == VADERADADO_OK;
    return m_started;
}

std::u16string KxStreamFilterMachine::interfacePath() const {
    const auto interfaces = WinDeviceTree::instance().interfaces(kVaderadadoDriverInterfaceClass);
    return interfaces.empty() ? std::u16string() : interfaces.front().path;
}

// Without a registered interface the path is empty and the suffix alone is tried.
HANDLE KxStreamFilterMachine::open(const std::u16string& suffix, DWORD* error) const {
    HANDLE handle = CreateFileW((interfacePath() + suffix).c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
    if (error != nullptr) {
        *error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    return handle;
}
