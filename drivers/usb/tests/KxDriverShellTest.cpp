// The driver shell loaded by the kernel stand-in (in-process, under its module name) over the
// simulated USB bus, with a test family standing in for the device classes.

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxPowerStateName.h"
#include "drivers/usb/KxUsbDeviceProbe.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "sim/usb/SimUsbDevice.h"
#include "sim/usb/SimUsbTestModel.h"
#include "vaderadado/common/KxSharedBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Variant = SimUsbTestModel::Variant;

TEST(KxDriverShellTables, TheClassFollowsTheProductIdAndTheAudioClass) {
    struct Row {
        USHORT productId;
        KxDeviceFamily family;
        // When false, the same product id gives Unsupported as soon as the device shows an
        // audio-class-2 association. In the table only families F and G have it true.
        bool servedOnAudioClass2;
    };
    const Row rows[] = {
        {0x4141, KxDeviceFamily::A, false}, {0x5059, KxDeviceFamily::B, false},
        {0x5057, KxDeviceFamily::C, false}, {0x5058, KxDeviceFamily::C, false},
        {0x414D, KxDeviceFamily::D, false}, {0x4156, KxDeviceFamily::D, false},
        {0x4157, KxDeviceFamily::D, false}, {0x5167, KxDeviceFamily::E, false},
        {0x5061, KxDeviceFamily::F, true},  {0x5062, KxDeviceFamily::F, true},
        {0x5063, KxDeviceFamily::F, true},  {0x5064, KxDeviceFamily::F, true},
        {0x5065, KxDeviceFamily::F, true},  {0x5066, KxDeviceFamily::F, true},
        {0x4241, KxDeviceFamily::G, true},  {0x4242, KxDeviceFamily::G, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.family, KxDeviceFamilyFor(row.productId, false)) << std::hex << row.productId;
        EXPECT_EQ(row.servedOnAudioClass2 ? row.family : KxDeviceFamily::Unsupported,
                  KxDeviceFamilyFor(row.productId, true))
            << std::hex << row.productId;
    }
    // 0x5060 and 0x5067 lie directly on either side of family F's ids 0x5061 to 0x5066, so a range
    // check that is off by one fails here.
    for (USHORT unknown : {0x0000, 0x4244, 0x5060, 0x5067, 0xFFFF}) {
        EXPECT_EQ(KxDeviceFamily::Unsupported, KxDeviceFamilyFor(unknown, false)) << std::hex << unknown;
        EXPECT_EQ(KxDeviceFamily::Unsupported, KxDeviceFamilyFor(unknown, true)) << std::hex << unknown;
    }
    // A family that has no maker is unsupported.
    KxDeviceFactory::setMaker(KxDeviceFamily::B, nullptr);
    EXPECT_EQ(nullptr, KxDeviceFactory::create(KxDeviceFamily::B, nullptr));
    KxDeviceFactory::setMaker(KxDeviceFamily::B, KxDeviceFactory::builtInMaker(KxDeviceFamily::B));
    EXPECT_EQ(nullptr, KxDeviceFactory::create(KxDeviceFamily::Unsupported, nullptr));
    EXPECT_STREQ("WdfPowerDeviceD3Final", KxPowerStateName(WdfPowerDeviceD3Final));
    // 7 is the last value with a name of its own; 8 is the first to fall through to the general
    // text.
    EXPECT_STREQ("PowerDeviceMaximum", KxPowerStateName(7));
    EXPECT_STREQ("UnKnown Device Power State", KxPowerStateName(8));
}

// Each test gets its own bench. plug refreshes m_device, and tests read the driver's context
// through that handle, so a handle taken before an unplug must not be used after the next plug.
class KxDriverShell : public ::testing::Test {
protected:
    NTSTATUS plug(USHORT productId, Variant variant = Variant::AudioClass2) {
        SimUsbTestModel::Options options;
        options.variant = variant;
        const NTSTATUS status = m_bench.plug(productId, options);
        // An id of 0 means that the bench has no device to look at, as with the unit whose control
        // reads return nothing. The interface checks would then fail for a reason that has nothing
        // to do with the test.
        if (m_bench.id() != 0) {
            EXPECT_EQ(1u, m_bench.interfaceCount());
            EXPECT_EQ(u"VaderadadoDevice", m_bench.referenceString());
        }
        m_device = m_bench.device();
        return status;
    }
    void unplug() { m_bench.unplug(); }
    HANDLE open(const std::u16string& suffix = u"") { return m_bench.open(suffix); }

    // True only when the request succeeded and filled the whole record. A short answer gives false
    // with error 0, so tests that expect a refusal check the error code too.
    static bool query(HANDLE handle, KxTestFileRecord& record, DWORD& error) {
        DWORD bytes = 0;
        const BOOL ok =
            DeviceIoControl(handle, kTestQueryFile, nullptr, 0, &record, sizeof record, &bytes, nullptr);
        // Read straight after the call, before another Windows call can replace the thread's last
        // error.
        error = ok ? 0 : GetLastError();
        return ok != FALSE && bytes == sizeof record;
    }

    KxDriverTestBench m_bench;
    WDFDEVICE m_device = nullptr;
};

TEST_F(KxDriverShell, DeviceAddConfiguresTheDeviceAndPrepareHardwareItsBlocks) {
    ASSERT_EQ(STATUS_SUCCESS, plug(0x4241));
    const DEVICE_CONTEXT* context = KxGetDeviceContext(m_device);
    ASSERT_NE(nullptr, context);
    EXPECT_NE(nullptr, context->queue);
    EXPECT_NE(nullptr, context->device);
    ASSERT_NE(nullptr, context->sharedBlock);
    EXPECT_EQ(0x1B03008u, context->sharedBlockSize);
    EXPECT_NE(nullptr, context->avstreamBlock);
    EXPECT_EQ(0x1600000u, context->avstreamBlockSize);
    // The dashboard is the very start of the shared block and the ASIO area begins at offset
    // 0x3008. The size 0x1B03008 thus leaves 0x1B00000 bytes from there to the end.
    EXPECT_EQ(static_cast<void*>(context->sharedBlock), static_cast<void*>(context->dashboard));
    EXPECT_EQ(reinterpret_cast<UCHAR*>(context->sharedBlock) + 0x3008, context->asioArea);
    // The two blocks, the application-context list's lock and the configuration descriptor.
    EXPECT_EQ(4u, KxPoolTagCount(KX_TAG_DRIVER).blocks);
    // The device object is counted under a tag of its own, which lets the failure tests hit the
    // blocks and the object separately.
    EXPECT_EQ(1u, KxPoolTagCount(KX_TAG_OBJECT).blocks);

    EXPECT_EQ(0x8000u, m_bench.fdo()->DeviceType);
    const WDF_DEVICE_PNP_CAPABILITIES capabilities = KxWdfDevicePnpCapabilities(m_device);
    EXPECT_EQ(WdfTrue, capabilities.SurpriseRemovalOK);
    EXPECT_EQ(WdfUseDefault, capabilities.Removable);
    EXPECT_EQ(0xFFFFFFFFu, capabilities.Address);
    EXPECT_EQ(0xFFFFFFFFu, capabilities.UINumber);
    EXPECT_EQ(0x4241, KxGetUsbProductId(m_device));
    EXPECT_TRUE(KxIsUsbAudioClass2Device(m_device));
}

TEST_F(KxDriverShell, TheAudioClass2TestReadsTheAssociations) {
    const struct {
        Variant variant;
        bool audioClass2;
    } rows[] = {
        {Variant::AudioClass2, true},         {Variant::AudioClass1Iad, false}, {Variant::NoIad, false},
        {Variant::IadAfterZeroLength, false}, {Variant::ClassZero, false},
    };
    for (const auto& row : rows) {
        // 0x5061 belongs to family F, which is served with and without audio class 2, so the plug
        // succeeds for every row. With the id fixed, a different answer can only come from the
        // descriptors.
        ASSERT_EQ(STATUS_SUCCESS, plug(0x5061, row.variant)) << static_cast<int>(row.variant);
        EXPECT_EQ(row.audioClass2, KxIsUsbAudioClass2Device(m_device)) << static_cast<int>(row.variant);
        unplug();
    }
}

TEST_F(KxDriverShell, PrepareHardwareFailsForWhatIsNotServed) {
    // Family A is served without an audio-class-2 association and refused with one.
    EXPECT_EQ(STATUS_SUCCESS, plug(0x4141, Variant::AudioClass1Iad));
    unplug();
    EXPECT_EQ(STATUS_NO_MEMORY, plug(0x4141, Variant::AudioClass2));
    unplug();
    // A family without a maker.
    KxDeviceFactory::setMaker(KxDeviceFamily::B, nullptr);
    // Family B without an association is otherwise a served combination, so the missing maker is
    // the one reason left for the refusal.
    EXPECT_EQ(STATUS_NO_MEMORY, plug(0x5059, Variant::NoIad));
    // Restored at once, because the factory keeps the null maker beyond this test.
    KxDeviceFactory::setMaker(KxDeviceFamily::B, KxDeviceFactory::builtInMaker(KxDeviceFamily::B));
    unplug();
    EXPECT_EQ(STATUS_NO_MEMORY, plug(0x1234, Variant::NoIad));
    unplug();
    // Without a USB target the product id is 0: unsupported.
    SimUsbFaults faults;
    faults.zeroByteControlReads = true;
    // The descriptors carry 0x4241, an id that is served. The refusal therefore comes from the
    // reads that return no bytes and not from the product.
    auto mute = SimUsbDevice::create(SimUsbTestModel::descriptors(0x4241, {}), nullptr);
    mute->setFaults(faults);
    // Goes to the bench directly, since the fixture's plug builds its own device from a product id
    // and has no way to pass the faults.
    EXPECT_EQ(STATUS_NO_MEMORY, m_bench.plug(mute));
    EXPECT_EQ(0u, m_bench.id());
    unplug();
    // A failed block or object allocation, and a failed start.
    KxPoolInjectFailure(KX_TAG_DRIVER, 1, 1);
    EXPECT_EQ(STATUS_NO_MEMORY, plug(0x4241));
    unplug();
    KxPoolInjectFailure(KX_TAG_OBJECT, 1);
    EXPECT_EQ(STATUS_NO_MEMORY, plug(0x4241));
    unplug();
    // Unlike the cases above, a failed start is not turned into STATUS_NO_MEMORY: the object's own
    // status reaches the caller of plug.
    kxTestFamilyCounts().startStatus = STATUS_DEVICE_DATA_ERROR;
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, plug(0x4241));
}

TEST_F(KxDriverShell, EachApplicationOpenMapsTheSharedBlockOfItsOwn) {
    ASSERT_EQ(STATUS_SUCCESS, plug(0x4241));
    // Opens and closes are counted across tests, so the checks compare with the values at hand
    // before each step.
    const int opens = kxTestFamilyCounts().opens;
    HANDLE first = open();
    HANDLE second = open();
    HANDLE callback = open(u"\\VaderadadoCallbackDevice");
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    ASSERT_NE(INVALID_HANDLE_VALUE, callback);
    // Three handles but two opens: the one with the callback suffix does not reach the device
    // object as an application open, gets no map and, further down, adds no close.
    EXPECT_EQ(opens + 2, kxTestFamilyCounts().opens);
    KxTestFileRecord a{}, b{}, c{};
    DWORD error = 0;
    ASSERT_TRUE(query(first, a, error));
    ASSERT_TRUE(query(second, b, error));
    ASSERT_TRUE(query(callback, c, error));
    ASSERT_NE(0u, a.userAddress);
    ASSERT_NE(0u, b.userAddress);
    EXPECT_NE(a.userAddress, b.userAddress);
    EXPECT_EQ(0x1B03008u, a.mappedBytes);
    // The user's ASIO address keeps the kernel's offset. With a map at 0x10000 the area would
    // begin at 0x13008.
    EXPECT_EQ(a.userAddress + 0x3008, a.userAsioArea);
    EXPECT_EQ(0u, c.userAddress);
    EXPECT_EQ(0u, c.mappedBytes);

    // The two maps and the kernel's block are the same bytes.
    auto* kernel = KxGetDeviceContext(m_device)->sharedBlock;
    auto* viewA = reinterpret_cast<KxSharedBlock*>(a.userAddress);
    auto* viewB = reinterpret_cast<KxSharedBlock*>(b.userAddress);
    kernel->dashboard.count = 77;
    // The last byte of the area is used because it shows that the map covers the full length; a
    // map cut short would still pass the check of the dashboard at the start.
    kernel->asioArea[KxSharedBlock::kAsioAreaSize - 1] = 0x5A;
    EXPECT_EQ(77u, viewA->dashboard.count);
    EXPECT_EQ(0x5A, viewB->asioArea[KxSharedBlock::kAsioAreaSize - 1]);
    // Now from one application to the other: a write through the first map has to appear in the
    // second with no call to the driver in between.
    viewA->asioArea[0] = 0x11;
    EXPECT_EQ(0x11, viewB->asioArea[0]);

    const int closes = kxTestFamilyCounts().closes;
    CloseHandle(callback);
    EXPECT_EQ(closes, kxTestFamilyCounts().closes);
    // Closing the callback handle must leave the application maps in place, since each map belongs
    // to the handle whose open created it.
    EXPECT_TRUE(KxIsUserMapped(viewA));
    CloseHandle(first);
    EXPECT_EQ(closes + 1, kxTestFamilyCounts().closes);
    EXPECT_FALSE(KxIsUserMapped(viewA));
    // Both ends are tested, so a partial unmap is caught. Only the address of the last byte is
    // formed here; reading through viewA after its handle has closed would touch memory that is
    // gone.
    EXPECT_FALSE(KxIsUserMapped(&viewA->asioArea[KxSharedBlock::kAsioAreaSize - 1]));
    // The second application still has its map and the byte written through the first one, because
    // the block itself belongs to the device and not to a handle.
    EXPECT_TRUE(KxIsUserMapped(viewB));
    EXPECT_EQ(0x11, viewB->asioArea[0]);
    CloseHandle(second);
    EXPECT_EQ(closes + 2, kxTestFamilyCounts().closes);
    EXPECT_FALSE(KxIsUserMapped(viewB));
}

TEST_F(KxDriverShell, AMapFailureLeavesTheOpenWorkingUnmapped) {
    ASSERT_EQ(STATUS_SUCCESS, plug(0x4241));
    // Set before the open, since the map is made while the handle is being opened.
    KxInjectMapFailure(1);
    HANDLE handle = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    KxTestFileRecord record{};
    DWORD error = 0;
    ASSERT_TRUE(query(handle, record, error));
    // The open reports no error, so an address of 0 is the only sign that there is no map. Whoever
    // uses the record must test it before following the pointer.
    EXPECT_EQ(0u, record.userAddress);
    EXPECT_EQ(0u, record.mappedBytes);
    CloseHandle(handle);
}

TEST_F(KxDriverShell, WithoutADeviceObjectControlRequestsAreInvalidAndTheContextIsClear) {
    ASSERT_EQ(STATUS_SUCCESS, plug(0x4241));
    // Opened before the restart and kept through both failed restarts, to show that an old handle
    // is answered with an error and does not reach an object that no longer exists.
    HANDLE handle = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    // A restart whose block allocations fail leaves the device without object and blocks.
    KxPoolInjectFailure(KX_TAG_DRIVER, 2);
    EXPECT_EQ(STATUS_NO_MEMORY, KxKernelHost::restartDevice(m_bench.id()));
    // The framework device, and with it the context, outlives the failed restart. Every pointer
    // and size in it must therefore be cleared, including dashboard and asioArea, which point into
    // the freed shared block.
    const DEVICE_CONTEXT* context = KxGetDeviceContext(m_device);
    EXPECT_EQ(nullptr, context->device);
    EXPECT_EQ(nullptr, context->sharedBlock);
    EXPECT_EQ(nullptr, context->avstreamBlock);
    EXPECT_EQ(0u, context->sharedBlockSize);
    EXPECT_EQ(0u, context->avstreamBlockSize);
    EXPECT_EQ(nullptr, context->dashboard);
    EXPECT_EQ(nullptr, context->asioArea);
    KxTestFileRecord record{};
    DWORD error = 0;
    EXPECT_FALSE(query(handle, record, error));
    // Windows reports STATUS_INVALID_DEVICE_REQUEST as this error. The code is checked because
    // query would also return false for a short answer.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), error);
    // An open then maps nothing, and its close is quiet.
    HANDLE late = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, late);
    CloseHandle(late);

    // With an unsupported id after the restart, the same.
    KxDeviceFactory::setMaker(KxDeviceFamily::G, nullptr);
    EXPECT_EQ(STATUS_NO_MEMORY, KxKernelHost::restartDevice(m_bench.id()));
    EXPECT_EQ(nullptr, KxGetDeviceContext(m_device)->device);
    EXPECT_FALSE(query(handle, record, error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), error);
    CloseHandle(handle);
}

TEST_F(KxDriverShell, SurpriseRemovalReachesTheObjectAndEveryTagReturnsToZero) {
    ASSERT_EQ(STATUS_SUCCESS, plug(0x4241));
    HANDLE handle = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    const int removals = kxTestFamilyCounts().surpriseRemovals;
    // The argument true asks for a surprise removal. The object is told of it at once, while the
    // application's handle is still open.
    m_bench.unplug(true);
    EXPECT_EQ(removals + 1, kxTestFamilyCounts().surpriseRemovals);
    // The handle keeps the device until it closes.
    EXPECT_EQ(1u, KxKernelHost::deviceCount());
    EXPECT_EQ(1, kxTestFamilyCounts().live.load());
    CloseHandle(handle);
    // Closing the last handle is what lets the removed device go; until then the object stays
    // alive, as the two checks before the close show.
    EXPECT_EQ(0u, KxKernelHost::deviceCount());
}

} // namespace
