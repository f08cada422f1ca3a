// The device base's side of the USB device and the registry: the parameters read at start and at
// every application open, the statistics saved at every close, the configuration and traits, the
// power policy of a remote-wake device, the pipes and their reset, the converters of a client
// kind and the latency tables.

#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/WdfUsb.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinRegistryStore.h"
#include "sim/usb/SimUsbFaults.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The result of the query is dropped, so the start value is one that no test expects: a read that
// delivers nothing then fails the comparison and does not pass for a stored 0.
DWORD stored(const char16_t* name) {
    DWORD value = 0xDEADBEEF;
    KxDriverTestBench::parameters().queryDword(name, value);
    return value;
}

TEST(KxDeviceBase, AbsentParametersKeepTheirDefaultsAndTwoAreWrittenBack) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbAudioDevice* device = bench.object();
    EXPECT_EQ(1u, device->GetConfiguredPacketsPerQuantum());
    EXPECT_EQ(32u, device->SawStep());
    EXPECT_EQ(0u, device->DebugFlags());
    EXPECT_EQ(60000u, device->HoldOffPeriod());
    EXPECT_EQ(1u, device->HoldOffMs());
    EXPECT_EQ(0u, device->TolerateShortTakeoff());
    // Of the defaults checked above, these two are in the registry right after the start. SawStep
    // is in force as 32 yet has no stored value, so a missing value does not mean that the device
    // lacks the parameter.
    EXPECT_EQ(1u, stored(u"PacketsPerQuantum"));
    EXPECT_EQ(0u, stored(u"TolerateShortTakeoff"));
    DWORD absent = 0;
    EXPECT_FALSE(KxDriverTestBench::parameters().queryDword(u"SawStep", absent));
    // The statistics are absent until the first application handle closes, which makes the 2 read
    // below the work of that close.
    EXPECT_FALSE(KxDriverTestBench::parameters().queryDword(u"ResetRequests", absent));

    // A close saves the statistics.
    HANDLE app = bench.open();
    ASSERT_NE(INVALID_HANDLE_VALUE, app);
    device->RequestReset();
    device->RequestReset();
    CloseHandle(app);
    EXPECT_EQ(2u, stored(u"ResetRequests"));
    EXPECT_EQ(0u, stored(u"LateInterrupts"));
    EXPECT_EQ(0u, stored(u"VeryLateInterrupts"));
    EXPECT_EQ(0u, stored(u"MeasuredMaxIsocInterruptTime"));
    EXPECT_EQ(1u, stored(u"PacketsPerQuantum"));
}

TEST(KxDeviceBase, StoredParametersAreReadAndPacketsPerQuantumIsClampedAsTheMessageDoes) {
    KxDriverTestBench bench;
    // The values have to be in the key before plug, since the device reads them while it starts.
    WinRegistryStore key = KxDriverTestBench::parameters();
    ASSERT_TRUE(key.assignDword(u"PacketsPerQuantum", 9));
    ASSERT_TRUE(key.assignDword(u"SawStep", 7));
    ASSERT_TRUE(key.assignDword(u"DebugFlags", 0x30));
    ASSERT_TRUE(key.assignDword(u"holdOffPeriod", 500));
    ASSERT_TRUE(key.assignDword(u"holdOffMs", 3));
    ASSERT_TRUE(key.assignDword(u"TolerateShortTakeoff", 1));
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbAudioDevice* device = bench.object();
    // A stored 9 would build transfers of 72 packets over buffers of 48.
    EXPECT_EQ(6u, device->GetConfiguredPacketsPerQuantum());
    EXPECT_EQ(7u, device->SawStep());
    EXPECT_EQ(0x30u, device->DebugFlags());
    EXPECT_EQ(500u, device->HoldOffPeriod());
    EXPECT_EQ(3u, device->HoldOffMs());
    EXPECT_EQ(1u, device->TolerateShortTakeoff());

    // Every application open reads the key again; every close writes the value in force.
    const struct {
        // The range is 1 to 6. 0xFFFFFFFF and 0x80000000 come out as 1 and not as 6, so values
        // with the top bit set are handled as negative numbers, below the range.
        DWORD stored;
        ULONG read;
    } rows[] = {{0, 1}, {0xFFFFFFFF, 1}, {0x80000000, 1}, {3, 3}, {6, 6}, {7, 6}, {9, 6}};
    for (const auto& row : rows) {
        // Assigned anew for every row, because the close at the end of the previous row has
        // overwritten the value: after the row with 7 the key holds 6.
        ASSERT_TRUE(key.assignDword(u"PacketsPerQuantum", row.stored));
        HANDLE app = bench.open();
        ASSERT_NE(INVALID_HANDLE_VALUE, app);
        EXPECT_EQ(row.read, device->GetConfiguredPacketsPerQuantum()) << row.stored;
        CloseHandle(app);
        // The close stores the value after clamping, so a bad entry such as 9 is replaced by 6 in
        // the registry and is not kept as it was.
        EXPECT_EQ(row.read, stored(u"PacketsPerQuantum")) << row.stored;
    }
}

TEST(KxDeviceBase, StartKeepsTheConfigurationAndTheTraitsAndOnlyARemoteWakeDeviceSetsPowerPolicy) {
    KxDriverTestBench bench;
    // The counts are shared by all tests of the process, so only the change against this starting
    // value says anything.
    const int policies = kxTestFamilyCounts().powerPolicies;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbAudioDevice* device = bench.object();
    const USB_CONFIGURATION_DESCRIPTOR* configuration = device->ConfigurationDescriptor();
    ASSERT_NE(nullptr, configuration);
    EXPECT_EQ(USB_CONFIGURATION_DESCRIPTOR_TYPE, configuration->bDescriptorType);
    EXPECT_EQ(4, configuration->bNumInterfaces);
    EXPECT_TRUE(device->IsHighSpeed());
    EXPECT_FALSE(device->IsRemoteWakeCapable());
    EXPECT_EQ(policies, kxTestFamilyCounts().powerPolicies);
    for (ULONG queue = 0; queue < KxUsbAudioDevice::kQueueCount; ++queue) {
        EXPECT_NE(nullptr, device->Queue(queue)) << queue;
    }
    bench.unplug();

    // A bus-powered full-speed device with remote wake: the stand-in's framework answers that the
    // driver is not the power-policy owner, which counts as success.
    SimUsbTestModel::Options options;
    options.highSpeed = false;
    // 0x20 is the remote-wakeup bit of the descriptor's bmAttributes; the self-powered bit, 0x40,
    // stays clear.
    options.configurationAttributes = 0x20;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug(0x4241, options));
    EXPECT_FALSE(bench.object()->IsHighSpeed());
    EXPECT_TRUE(bench.object()->IsRemoteWakeCapable());
    // One more than at the start of the test: the first device, without remote wake, added nothing
    // and the second set its policy once.
    EXPECT_EQ(policies + 1, kxTestFamilyCounts().powerPolicies);
}

TEST(KxDeviceBase, PipesResetInTenMillisecondsOrSayWhyNot) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbAudioDevice* device = bench.object();
    // This handle is kept on purpose through the whole test, to be tried again after the interface
    // has been selected anew.
    WDFUSBPIPE bulkOut = device->Pipe(0);
    ASSERT_NE(nullptr, bulkOut);
    EXPECT_NE(nullptr, device->Pipe(2));
    EXPECT_EQ(nullptr, device->Pipe(KxUsbAudioDevice::kIsochInPipe));
    EXPECT_EQ(STATUS_SUCCESS, device->StopPipes());
    EXPECT_EQ(STATUS_SUCCESS, device->StartPipes());
    EXPECT_EQ(STATUS_SUCCESS, device->ResetPipe(bulkOut));
    // The three ways a reset can fail have codes of their own: no pipe here, no answer in time
    // below, and refused by the bus at the end. A caller can tell them apart without looking at
    // the pipe.
    EXPECT_EQ(KxUsbAudioDevice::kResetNoPipe, device->ResetPipe(nullptr));

    SimUsbFaults faults;
    faults.silentPipeReset = true;
    bench.usb()->setFaults(faults);
    EXPECT_EQ(KxUsbAudioDevice::kResetTimedOut, device->ResetPipe(bulkOut));
    // The fault has to go before the next step, or the last reset would time out and never reach
    // the bus's refusal.
    bench.usb()->setFaults(SimUsbFaults{});

    // A new selection of the vendor interface leaves the old pipe's handle refused by the bus.
    WDFUSBINTERFACE vendor = WdfUsbTargetDeviceGetInterface(device->UsbDevice(), kVendorInterface);
    ASSERT_NE(nullptr, vendor);
    // Choosing setting 0 again changes nothing in the setting, yet it still invalidates the pipe
    // handles taken before. After any selection the pipes must be fetched again.
    EXPECT_EQ(STATUS_SUCCESS, device->SelectAlternateSetting(vendor, 0));
    EXPECT_EQ(KxUsbAudioDevice::kResetFailed, device->ResetPipe(bulkOut));
    // The vendor interface has no setting 1 to select, whereas interface 1 accepts it just below;
    // the number is checked against the interface it is meant for.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, device->SelectAlternateSetting(vendor, 1));
    WDFUSBINTERFACE streamOut = WdfUsbTargetDeviceGetInterface(device->UsbDevice(), 1);
    EXPECT_EQ(STATUS_SUCCESS, device->SelectAlternateSetting(streamOut, 1));
    EXPECT_EQ(1, bench.usb()->alternateSetting(1));
}

TEST(KxDeviceBase, AClientFormatReformatsOnlyItsKindsConvertersAndTheLatenciesStartAtTheirDefaults) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbAudioDevice* device = bench.object();
    const KxAudioFormat& format = device->DeviceFormat();
    EXPECT_EQ(48000.0f, format.sampleRate);
    EXPECT_EQ(24u, format.bitsPerSample);
    EXPECT_EQ(3u, format.bytesPerSample);
    // At the device's own rate of 48000 the conversion has a ratio of 1, so 149 must come back as
    // 149.
    EXPECT_FLOAT_EQ(149.0f, device->FramesForDuration(48000.0f, 149.0f));
    for (ULONG row = 0; row < KxUsbAudioDevice::kLatencyRows; ++row) {
        for (ULONG column = 0; column < KxUsbAudioDevice::kLatencyColumns; ++column) {
            EXPECT_EQ(661u, device->InputLatency(row, column));
            EXPECT_EQ(1322u, device->OutputLatency(row, column));
        }
    }

    // Starts as a copy of the device format, so that only the rate and the sample size differ.
    // Bits and bytes are changed together: 16 bits are 2 bytes.
    KxAudioFormat client = format;
    client.sampleRate = 44100.0f;
    client.bitsPerSample = 16;
    client.bytesPerSample = 2;
    EXPECT_EQ(STATUS_SUCCESS, device->SetClientFormat(KxUsbAudioDevice::kClientAvstream, client));
    for (ULONG pair = 0; pair < KxUsbAudioDevice::kPairsPerClient; ++pair) {
        // Capture: device to client, 2 output bytes; playback: client to device, 3.
        EXPECT_EQ(2u, device->SrcInput(KxUsbAudioDevice::kClientAvstream, pair).OutputBytesPerSample());
        EXPECT_EQ(3u, device->SrcOutput(KxUsbAudioDevice::kClientAvstream, pair).OutputBytesPerSample());
        // A cutoff of 0 marks a converter that no format has reached yet. The next two checks use
        // it to show that the ASIO and silent kinds were left alone.
        EXPECT_NE(0.0f, device->SrcInput(KxUsbAudioDevice::kClientAvstream, pair).Cutoff());
        EXPECT_EQ(0.0f, device->SrcInput(KxUsbAudioDevice::kClientAsio, pair).Cutoff());
        EXPECT_EQ(0.0f, device->SrcOutput(KxUsbAudioDevice::kClientSilent, pair).Cutoff());
    }
    // The number of kinds used as an index is the first value outside the table, so it must be
    // refused before any converter is touched.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, device->SetClientFormat(KxUsbAudioDevice::kClientKinds, client));
}

} // namespace
