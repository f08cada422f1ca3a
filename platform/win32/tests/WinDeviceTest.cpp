/*
 * Builds a small device tree and drives it through the setup, configuration manager and file calls
 * a Windows program would use. The tree maps an interface path to TestProvider, whose open() makes
 * a file; DeviceIoControl then hands that file a request, which is answered at once or held until
 * a test completes it or a CloseHandle cancels it. Provider, files and cancel routines share one
 * mutex-guarded State, which tests read to see what reached the provider. The tree is one instance
 * for the whole process, so nodes must be removed after each test. The last test needs no tree and
 * races completion against cancellation on a bare request.
 */
#include "platform/win32/WinDevice.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSetupApi.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr GUID kUsbClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kDriverClass = {0x5C2E8A41, 0x7B3D, 0x4F19, {0xA6, 0xE2, 0x0D, 0x9B, 0x31, 0xC4, 0x7F, 0x58}};

// Control codes understood by TestProvider::File. kRefuse has no case of its own there and ends in
// the default branch, like any unknown code.
constexpr DWORD kEcho = 1;
constexpr DWORD kPend = 2;
constexpr DWORD kRefuse = 3;

// A provider whose files echo, refuse, or keep a request for the test to complete.
class TestProvider : public WinDeviceProvider {
public:
    // Held by shared_ptr from the provider, its files and the cancel routines, so it lives as long
    // as the last of them. The mutex guards all the other fields, since requests arrive and end on
    // different threads.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Pended requests no test has taken yet, oldest first.
        std::vector<std::shared_ptr<WinDeviceRequest>> held;
        std::vector<std::u16string> openedNames;
        int closes = 0;
        int cancels = 0;
    };

    class File : public WinDeviceFile {
    public:
        explicit File(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        void control(const std::shared_ptr<WinDeviceRequest>& request) override {
            switch (request->controlCode()) {
            case kEcho:
                // Offers the whole input as output, however small the caller's buffer is; the cut
                // to that buffer happens outside the provider.
                request->complete(ERROR_SUCCESS, request->input().data(),
                                  static_cast<DWORD>(request->input().size()));
                break;
            case kPend: {
                // A strong pointer in the routine would make the request own itself through its
                // own cancel routine, and it would never be freed.
                std::weak_ptr<WinDeviceRequest> weak = request;
                // Set before the request goes into the held list, because a test may take and
                // complete it as soon as it is there. It is also set outside the mutex, which the
                // routine itself locks.
                request->setCancelRoutine([state = m_state, weak] {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    ++state->cancels;
                    auto& held = state->held;
                    // Finds nothing when takeHeld() has already removed the request; the cancel is
                    // counted all the same.
                    for (auto it = held.begin(); it != held.end(); ++it) {
                        if (*it == weak.lock()) {
                            held.erase(it);
                            break;
                        }
                    }
                    state->changed.notify_all();
                });
                std::lock_guard<std::mutex> lock(m_state->mutex);
                m_state->held.push_back(request);
                m_state->changed.notify_all();
                break;
            }
            default:
                request->complete(ERROR_INVALID_FUNCTION);
            }
        }

        void close() override {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            ++m_state->closes;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    // The second argument is what follows the interface path, with its leading backslash, or empty
    // if the path was opened alone. A refused name is not recorded in openedNames.
    std::shared_ptr<WinDeviceFile> open(const std::u16string&, const std::u16string& fileName, DWORD,
                                        DWORD& error) override {
        if (fileName == u"\\Refused") {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->openedNames.push_back(fileName);
        return std::make_shared<File>(m_state);
    }

    // Waits until a request is held and takes it.
    std::shared_ptr<WinDeviceRequest> takeHeld() {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        // The predicate covers a request that was held before this wait began. This is a standard
        // condition variable, so the wait has no time limit and ends only when a request is held.
        m_state->changed.wait(lock, [this] { return !m_state->held.empty(); });
        auto request = m_state->held.front();
        m_state->held.erase(m_state->held.begin());
        return request;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

HANDLE openDevice(const std::u16string& name) {
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Cuts each unit to one byte, which is right for ASCII text alone; used so that a failed
// comparison prints readable paths.
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// A small machine: two USB devices under the root, the first with a child that carries the
// driver's interface, the second without one.
class WinDeviceLayer : public ::testing::Test {
protected:
    void SetUp() override {
        WinDeviceTree& tree = WinDeviceTree::instance();
        // A parent must be added before its child, which names it by the number returned here. The
        // hardware ids go from the most specific to the least.
        m_usbA = tree.addNode(WinDeviceTree::kRoot, u"USB\\VID_3A9D&PID_4156\\0001",
                              {u"USB\\VID_3A9D&PID_4156&REV_0100", u"USB\\VID_3A9D&PID_4156"}, u"Floor unit");
        m_child = tree.addNode(m_usbA, u"KXQS\\AUDIO\\0001", {u"KXQS\\AUDIO"}, u"Audio function",
                               u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007");
        m_usbB = tree.addNode(WinDeviceTree::kRoot, u"USB\\VID_1235&PID_5061\\0002",
                              {u"USB\\VID_1235&PID_5061"}, u"Other unit");
        // addNode() reports failure as 0, for example when the instance id is already in the tree.
        ASSERT_NE(m_usbA, 0u);
        ASSERT_NE(m_child, 0u);
        ASSERT_NE(m_usbB, 0u);
        m_usbPathA = tree.addInterface(m_usbA, kUsbClass, u"", m_provider);
        m_usbPathB = tree.addInterface(m_usbB, kUsbClass, u"", m_provider);
        m_driverPath = tree.addInterface(m_child, kDriverClass, u"VaderadadoDevice", m_provider);
        ASSERT_FALSE(m_driverPath.empty());
    }

    void TearDown() override {
        // Takes the child along, so m_child needs no removal of its own. Nodes left behind would
        // make the next SetUp fail, as their instance ids would still be taken. Some tests have
        // removed this node already, so the result is not checked.
        WinDeviceTree::instance().removeNode(m_usbA);
        WinDeviceTree::instance().removeNode(m_usbB);
    }

    // Walks the devices of a set and then the interfaces of each device, the way a client would,
    // and checks the error codes along the way. Paths come back in the order of the set.
    std::vector<std::u16string> interfacePaths(const GUID& cls, LPCWSTR enumerator = nullptr) {
        std::vector<std::u16string> paths;
        HDEVINFO set = SetupDiGetClassDevsW(&cls, enumerator, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD d = 0; SetupDiEnumDeviceInfo(set, d, &device); ++d) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            // Both loops end on the first failed call, so the error must be checked afterwards: an
            // error other than "no more items" would otherwise pass for a short list.
            for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, &device, &cls, i, &data); ++i) {
                DWORD required = 0;
                // The first call has no buffer and must fail, but it reports the number of bytes
                // needed for the second.
                EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
                EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
                // Eight-byte elements give the structure its alignment, and the extra one covers
                // the remainder: 20 bytes need 3 elements, or 24 bytes.
                std::vector<std::uint64_t> storage(required / 8 + 1);
                auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
                // The size of the fixed structure, not of the buffer, which is passed separately.
                detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
                SP_DEVINFO_DATA owner{};
                owner.cbSize = sizeof owner;
                EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &owner));
                EXPECT_EQ(owner.DevInst, device.DevInst);
                paths.emplace_back(detail->DevicePath);
            }
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        }
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return paths;
    }

    std::shared_ptr<TestProvider> m_provider = std::make_shared<TestProvider>();
    DEVINST m_usbA = 0, m_child = 0, m_usbB = 0;
    std::u16string m_usbPathA, m_usbPathB, m_driverPath;
};

TEST_F(WinDeviceLayer, InterfacesAreFoundByClass) {
    // The path is the instance id with # for each backslash, then the class in lower case. A
    // reference string follows after one more backslash, as in the driver's path.
    EXPECT_EQ(narrow(m_usbPathA), "\\\\?\\USB#VID_3A9D&PID_4156#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(narrow(m_driverPath),
              "\\\\?\\KXQS#AUDIO#0001#{5c2e8a41-7b3d-4f19-a6e2-0d9b31c47f58}\\VaderadadoDevice");

    EXPECT_EQ(interfacePaths(kUsbClass), (std::vector<std::u16string>{m_usbPathA, m_usbPathB}));
    EXPECT_EQ(interfacePaths(kDriverClass), (std::vector<std::u16string>{m_driverPath}));
    // An instance id as enumerator keeps that device's interfaces only.
    EXPECT_EQ(interfacePaths(kUsbClass, u"usb\\vid_1235&pid_5061\\0002"),
              (std::vector<std::u16string>{m_usbPathB}));
    // The driver's interface belongs to the child, and naming the parent as enumerator does not
    // take in the nodes below it.
    EXPECT_TRUE(interfacePaths(kDriverClass, u"USB\\VID_3A9D&PID_4156\\0001").empty());

    // The same class and reference string twice on one node is refused.
    EXPECT_TRUE(WinDeviceTree::instance()
                    .addInterface(m_child, kDriverClass, u"VaderadadoDevice", m_provider)
                    .empty());

    // A removed device is gone from sets made afterwards, and with it the nodes below it.
    ASSERT_TRUE(WinDeviceTree::instance().removeNode(m_usbA));
    EXPECT_EQ(interfacePaths(kUsbClass), (std::vector<std::u16string>{m_usbPathB}));
    EXPECT_TRUE(interfacePaths(kDriverClass).empty());
    WinDeviceTree::Node node;
    EXPECT_FALSE(WinDeviceTree::instance().findNode(m_child, node));
}

TEST_F(WinDeviceLayer, ParentsAndInstanceIds) {
    DEVINST parent = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, m_child, 0), CR_SUCCESS);
    EXPECT_EQ(parent, m_usbA);
    ASSERT_EQ(CM_Get_Parent(&parent, m_usbA, 0), CR_SUCCESS);
    EXPECT_EQ(parent, WinDeviceTree::kRoot);
    // A node that exists but has no parent gives a different error from a number that belongs to
    // no node, as on the next line.
    EXPECT_EQ(CM_Get_Parent(&parent, WinDeviceTree::kRoot, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Parent(&parent, 0xFFFF, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(CM_Get_Parent(nullptr, m_child, 0), CR_INVALID_POINTER);

    char16_t id[64];
    ASSERT_EQ(CM_Get_Device_IDW(m_child, id, 64, 0), CR_SUCCESS);
    EXPECT_EQ(std::u16string(id), u"KXQS\\AUDIO\\0001");
    // The id has 15 characters and needs a 16th for the terminating null, so 15 is just too small
    // and 16 just enough.
    EXPECT_EQ(CM_Get_Device_IDW(m_child, id, 15, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(CM_Get_Device_IDW(m_child, id, 16, 0), CR_SUCCESS);

    // Devnodes are never given twice, and an instance id is taken only once.
    EXPECT_EQ(
        WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"usb\\vid_3a9d&pid_4156\\0001", {}, u""),
        0u);
    // A node cannot be added under a parent the tree does not know.
    EXPECT_EQ(WinDeviceTree::instance().addNode(0xFFFF, u"X\\Y\\Z", {}, u""), 0u);
}

TEST_F(WinDeviceLayer, ChildrenAndSiblings) {
    WinDeviceTree& tree = WinDeviceTree::instance();
    // Added after m_child, so it comes second among the children of m_usbA.
    const DEVINST second = tree.addNode(m_usbA, u"USB\\VID_3A9D&PID_4156&MI_01\\0001", {}, u"");
    ASSERT_NE(second, 0u);
    DEVINST found = 0;
    ASSERT_EQ(CM_Get_Child(&found, m_usbA, 0), CR_SUCCESS);
    EXPECT_EQ(found, m_child);
    ASSERT_EQ(CM_Get_Sibling(&found, m_child, 0), CR_SUCCESS);
    EXPECT_EQ(found, second);
    EXPECT_EQ(CM_Get_Sibling(&found, second, 0), CR_NO_SUCH_DEVNODE);
    // The failed call also cleared the output, which still held a node from the call before.
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(CM_Get_Child(&found, m_usbB, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Sibling(&found, WinDeviceTree::kRoot, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Child(&found, 0xFFFF, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(CM_Get_Child(nullptr, m_usbA, 0), CR_INVALID_POINTER);
    // The flags argument must be 0, even where the sibling exists.
    EXPECT_EQ(CM_Get_Sibling(&found, m_child, 1), CR_INVALID_FLAG);
    // The sibling of a removed node's neighbour ends where the removal left it.
    ASSERT_TRUE(tree.removeNode(second));
    EXPECT_EQ(CM_Get_Sibling(&found, m_child, 0), CR_NO_SUCH_DEVNODE);
}

TEST_F(WinDeviceLayer, DevicesOfAnEnumeratorOverAllClasses) {
    // Its enumerator starts with "USB", so a plain prefix comparison would wrongly let it into the
    // set asked for below.
    WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"USBSTOR\\DISK\\0001", {}, u"");
    // Collects the devices of a set without an interface class, filtered by the enumerator alone.
    const auto members = [](LPCWSTR enumerator) {
        std::vector<DEVINST> out;
        HDEVINFO set = SetupDiGetClassDevsW(nullptr, enumerator, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD d = 0; SetupDiEnumDeviceInfo(set, d, &device); ++d) {
            out.push_back(device.DevInst);
        }
        SetupDiDestroyDeviceInfoList(set);
        return out;
    };
    // "USB" keeps the USB devices and not "USBSTOR" nor the child of another enumerator.
    EXPECT_EQ(members(u"usb"), (std::vector<DEVINST>{m_usbA, m_usbB}));
    EXPECT_EQ(members(u"KXQS"), (std::vector<DEVINST>{m_child}));
    // This node hangs directly under the root and the fixture does not know it, so TearDown would
    // leave it in the tree for later tests.
    WinDeviceTree::instance().removeNode(
        WinDeviceTree::instance().findNodeByInstanceId(u"USBSTOR\\DISK\\0001"));

    // All classes and interfaces at once is refused, and so is an interface set without a class.
    EXPECT_EQ(SetupDiGetClassDevsW(&kUsbClass, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE),
              INVALID_HANDLE_VALUE);
    // Without DIGCF_ALLCLASSES a class is required, and leaving it out is an invalid parameter
    // rather than an empty set.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(WinDeviceLayer, RegistryProperties) {
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Index 0 is m_usbA because its node and interface were added before those of m_usbB.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(device.DevInst, m_usbA);

    // Too small a buffer reports the size; the second try with that size succeeds.
    DWORD type = 0, required = 0;
    BYTE small[8];
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, small, sizeof small,
                                                   &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> ids(required);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, ids.data(),
                                                  static_cast<DWORD>(ids.size()), &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    std::u16string multi(reinterpret_cast<const char16_t*>(ids.data()), ids.size() / 2);
    // The two ids take 30 and 21 characters with a null after each, and one more null ends the
    // list: 31 + 22 + 1 = 54. The length is given because the constructor would otherwise stop at
    // the first null.
    EXPECT_EQ(multi, std::u16string(u"USB\\VID_3A9D&PID_4156&REV_0100\0USB\\VID_3A9D&PID_4156\0\0", 54));

    BYTE text[256];
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type, text, sizeof text,
                                                  &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Floor unit");
    // The size is in bytes and includes the null: ten characters and one null at two bytes each.
    EXPECT_EQ(required, 22u);

    // The driver key is a property of a node with a driver only.
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DRIVER, &type, text, sizeof text, &required));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // The child has no interface of the USB class and so is not in the first set; it is looked up
    // by its enumerator instead.
    HDEVINFO all = SetupDiGetClassDevsW(nullptr, u"KXQS", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    SP_DEVINFO_DATA audio{};
    audio.cbSize = sizeof audio;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 0, &audio));
    ASSERT_TRUE(
        SetupDiGetDeviceRegistryPropertyW(all, &audio, SPDRP_DRIVER, &type, text, sizeof text, &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)),
              u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007");
    SetupDiDestroyDeviceInfoList(all);

    // The set outlives the device; its properties then are gone.
    WinDeviceTree::instance().removeNode(m_usbA);
    // The set still lists the device, but the property is looked up in the tree as it is now.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type, text, sizeof text,
                                                   &required));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first call ended the handle, so the second is refused as invalid.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinDeviceLayer, OpenControlCloseThroughTheProvider) {
    HANDLE plain = openDevice(m_driverPath);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    // "\\.\" names the same namespace, case does not matter, and a name after the path is passed on.
    std::u16string callbackName = m_driverPath + u"\\VaderadadoCallbackDevice";
    // Index 2 is the question mark of the "\\?\" prefix.
    callbackName[2] = u'.';
    // Lowers the trailing name too. The path still matches, and the provider gets the name in
    // lower case, which shows it is passed on as the caller wrote it.
    for (char16_t& c : callbackName) {
        c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    HANDLE callback = openDevice(callbackName);
    ASSERT_NE(callback, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_provider->m_state->openedNames,
              (std::vector<std::u16string>{u"", u"\\vaderadadocallbackdevice"}));

    EXPECT_EQ(openDevice(m_driverPath + u"\\Refused"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Without a backslash the extra letter belongs to the path itself, which then names no
    // interface. With one, as in the refused name, the path is found and the provider decides.
    EXPECT_EQ(openDevice(m_driverPath + u"X"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The output is cut to the caller's buffer.
    const char in[] = "abcdef";
    char out[4] = {};
    // A value no call here would return, so the checks prove that the count was written. It is
    // written on failure too, as 0.
    DWORD bytes = 99;
    ASSERT_TRUE(DeviceIoControl(plain, kEcho, const_cast<char*>(in), 6, out, 4, &bytes, nullptr));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::string(out, 4), "abcd");

    bytes = 99;
    EXPECT_FALSE(DeviceIoControl(plain, kRefuse, nullptr, 0, out, 4, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(bytes, 0u);

    EXPECT_TRUE(CloseHandle(plain));
    EXPECT_TRUE(CloseHandle(callback));
    // One close per successful open; the refused open made no file to close.
    EXPECT_EQ(m_provider->m_state->closes, 2);
    EXPECT_FALSE(DeviceIoControl(plain, kEcho, const_cast<char*>(in), 6, out, 4, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinDeviceLayer, PendedRequestCompletedFromAnotherThread) {
    HANDLE device = openDevice(m_driverPath);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // DeviceIoControl below blocks this thread until the request ends, so the completion has to
    // come from another one. It can start first, as takeHeld() waits for the request.
    std::thread completer([this] {
        std::shared_ptr<WinDeviceRequest> request = m_provider->takeHeld();
        EXPECT_EQ(request->input(), (std::vector<BYTE>{7, 0, 0, 0}));
        const BYTE reply[] = {1, 2, 3};
        EXPECT_TRUE(request->complete(ERROR_SUCCESS, reply, 3));
        // A request ends once. The second completion is told so by the result and leaves the first
        // answer in place.
        EXPECT_FALSE(request->complete(ERROR_SUCCESS, reply, 3));
    });
    BYTE in[4] = {7, 0, 0, 0};
    BYTE out[16] = {};
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(device, kPend, in, 4, out, 16, &bytes, nullptr));
    completer.join();
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_TRUE(CloseHandle(device));
}

// A thread blocked in a pended request waits on the platform clock, so virtual time can jump
// past another thread's sleep meanwhile.
TEST_F(WinDeviceLayer, PendedRequestWaitsOnThePlatformClock) {
    // Carries the handle into the thread and the result back. It lives outside the inner block
    // because the result is read after virtual time has ended.
    struct Call {
        HANDLE device;
        BOOL ok = FALSE;
    } call{openDevice(m_driverPath)};
    HANDLE thread = nullptr;
    {
        KxVirtualTimeScope virtualTime;
        thread = CreateThread(
            nullptr, 0,
            [](LPVOID parameter) -> DWORD {
                auto* c = static_cast<Call*>(parameter);
                DWORD bytes = 0;
                c->ok = DeviceIoControl(c->device, kPend, nullptr, 0, nullptr, 0, &bytes, nullptr);
                return 0;
            },
            &call, 0, nullptr);
        // Returns once the provider holds the request, so the other thread is then inside
        // DeviceIoControl.
        std::shared_ptr<WinDeviceRequest> request = m_provider->takeHeld();
        const std::uint64_t before = KxClock::now();
        // If the blocked thread did not count as waiting, virtual time could not advance and this
        // sleep would not return.
        Sleep(60000);
        EXPECT_GE(KxClock::now() - before, 60000ull * 1000 * 1000);
        EXPECT_TRUE(request->complete(ERROR_SUCCESS));
        // The thread must have ended before call.ok is read, as nothing else orders the two
        // accesses.
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    }
    EXPECT_TRUE(call.ok);
    CloseHandle(thread);
    CloseHandle(call.device);
}

TEST_F(WinDeviceLayer, PendedRequestCancelledByCloseHandle) {
    HANDLE device = openDevice(m_driverPath);
    HANDLE other = openDevice(m_driverPath);
    std::shared_ptr<WinDeviceRequest> held;
    std::thread closer([&] {
        // Written on this thread and read by the test after the join. Keeping the pointer lets the
        // test use the request after its cancellation.
        held = m_provider->takeHeld();
        // Closing another handle leaves this request alone.
        EXPECT_TRUE(CloseHandle(other));
        EXPECT_TRUE(held->isPending());
        EXPECT_TRUE(CloseHandle(device));
    });
    BYTE out[16];
    DWORD bytes = 99;
    EXPECT_FALSE(DeviceIoControl(device, kPend, nullptr, 0, out, 16, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(bytes, 0u);
    closer.join();
    // The routine ran even though the request had already left the held list, and it ran once.
    EXPECT_EQ(m_provider->m_state->cancels, 1);
    EXPECT_EQ(m_provider->m_state->closes, 2);
    // A provider that completes a cancelled request learns that it lost the race.
    EXPECT_FALSE(held->complete(ERROR_SUCCESS));
    // A cancel routine set once the request is over is dropped, never to run.
    bool ran = false;
    EXPECT_FALSE(held->setCancelRoutine([&ran] { ran = true; }));
    // The request is over, so this has no effect and cannot bring the dropped routine back.
    held->cancel();
    EXPECT_FALSE(ran);
}

// A provider setting its cancel routine and completing while a close cancels on another thread:
// the routine runs exactly when it was set and the cancel won, never twice, and the error tells
// who won.
TEST(WinDeviceRequestRace, CancelRoutineSetCompletedAndCancelledAtOnce) {
    constexpr int kRounds = 2000;
    int mismatches = 0;
    for (int i = 0; i < kRounds; ++i) {
        // A bare request without input or output; no device or provider takes part, so just the
        // two threads act on it.
        WinDeviceRequest request(kEcho, nullptr, 0, 0);
        int ran = 0;
        bool set = false;
        bool completed = false;
        // Both forms of the routine: a function object, and a plain routine with its context.
        std::thread provider([&] {
            // Rounds 0 and 1 of each four use the function object, 2 and 3 the plain routine. With
            // the yield on even rounds, all four combinations come up 500 times.
            set = i % 4 < 2
                      ? request.setCancelRoutine([&ran] { ++ran; })
                      : request.setCancelRoutine([](void* count) { ++*static_cast<int*>(count); }, &ran);
            completed = request.complete(ERROR_SUCCESS);
        });
        if (i % 2 == 0) {
            std::this_thread::yield();
        }
        // May land before the routine is set, between setting and completing, or after completion.
        // In the first case the routine is refused and must not run; in the last the completion
        // has won.
        request.cancel();
        // The plain variables shared with the provider thread can be read only after this join.
        provider.join();
        const bool expectRun = set && !completed;
        const DWORD expectError = completed ? ERROR_SUCCESS : ERROR_OPERATION_ABORTED;
        // Counts the bad rounds, so a failure gives one number instead of up to 2000 messages.
        mismatches += (ran == (expectRun ? 1 : 0) && request.error() == expectError) ? 0 : 1;
    }
    EXPECT_EQ(0, mismatches);
}

} // namespace
