// The driver's fixed trace names, with the text for a value outside each table.

#include "drivers/usb/KxTraceNames.h"

#include "drivers/usb/KxDescriptorDump.h"
#include "platform/win32/WinDebug.h"
#include "sim/floorunit/SimFloorUnitUsb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each table is probed at its first value, its last and the ones just outside. The -1 checks that
// a negative state does not index in front of the table, and 0x8FFFFFFF does the same for the
// message one below the first.
TEST(KxTraceNames, EachTableNamesItsValuesAndOneOutside) {
    EXPECT_STREQ("AUDIO_CLIENT_ASIO", KxClientKindName(0));
    EXPECT_STREQ("AUDIO_CLIENT_FAUX", KxClientKindName(2));
    EXPECT_STREQ("Unknown client", KxClientKindName(3));
    EXPECT_STREQ("StreamIdle", KxStreamStateName(0));
    EXPECT_STREQ("StreamFailure", KxStreamStateName(3));
    EXPECT_STREQ("Unknown state", KxStreamStateName(4));
    EXPECT_STREQ("Unknown state", KxStreamStateName(-1));
    EXPECT_STREQ("AVSM_SET_FORMAT", KxStreamMessageName(0x90000000));
    EXPECT_STREQ("AVSM_GET_PID", KxStreamMessageName(0x90000005));
    EXPECT_STREQ("Unknown message", KxStreamMessageName(0x90000006));
    EXPECT_STREQ("Unknown message", KxStreamMessageName(0x8FFFFFFF));
}

TEST(KxTraceNames, MessagesAndDescriptorTypesByTheirCodes) {
    // The codes form ranges with gaps, so the entries sit at the edges: 598 has a name and 599
    // none, 517 and 519 have names and 518 between them none.
    const std::pair<ULONG, const char*> messages[] = {
        {0, "IM_CALLBACK_KXTSPL"},
        {5, "IM_CALLBACK_KXTSL"},
        {6, "Unknown message"},
        {517, "IM_GET_SHARC_FW_VERSION"},
        {518, "Unknown message"},
        {519, "IM_USB_CONTROL_PACKET"},
        {576, "IM_GET_DRIVER_VERSION"},
        {588, "IM_ASIO_GET_LATENCIES"},
        {598, "IM_BLOCK_AUDIO"},
        {599, "Unknown message"},
        {641, "IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN"},
        {646, "IM_HWCFG_GET_BSP_MTU"},
        {1152, "IM_KX_TSPL"},
        {1155, "IM_KX_BSP_RAW"},
        {1156, "Unknown message"},
    };
    for (const auto& [code, name] : messages) {
        EXPECT_STREQ(name, KxMessageName(code)) << code;
    }
    const std::pair<UCHAR, const char*> types[] = {
        {0, "Unknown descriptor"},
        {1, "Device Descriptor"},
        {5, "Endpoint Descriptor"},
        {6, "Device Qualifer Descriptor"},
        {8, "Interface Power Descriptor"},
        {9, "Unknown descriptor"},
        {11, "Interface Association Descriptor"},
        {0x20, "Audio Class : CS_UNDEFINED"},
        {0x24, "Audio Class : CS_INTERFACE"},
        {0x25, "Audio Class : CS_ENDPOINT"},
        {0x26, "Unknown descriptor"},
    };
    for (const auto& [type, name] : types) {
        // The cast makes a failure print the type as a number; a UCHAR would be printed as a
        // character.
        EXPECT_STREQ(name, KxUsbDescriptorTypeName(type)) << int(type);
    }
}

// The floor unit's configuration as the trace shows it, and a walk that stops at a descriptor
// running past the end.
TEST(KxTraceNames, TheConfigurationDumpWalksEveryDescriptorWithinItsLength) {
    std::vector<std::string> lines;
    WinSetDebugOutputHook([&lines](const std::string& line) { lines.push_back(line); });
    std::vector<std::uint8_t> configuration = SimFloorUnitUsb::descriptors(0x4241).configuration;
    KxDumpConfiguration(reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration.data()));
    // A copy, because `lines` is cleared and filled again below. The counter counts lines that
    // contain the text, not occurrences within a line.
    const std::vector<std::string> all = lines;
    auto count = [&all](const std::string& text) {
        std::size_t n = 0;
        for (const std::string& line : all) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(1u, count("Configuration Descriptor: bLength 9, bDescriptorType 2, wTotalLength " +
                        std::to_string(configuration.size()) + ", bNumInterfaces 5"));
    EXPECT_EQ(1u, count("(Interface Association Descriptor)"));
    // Interfaces 0, 1, 4 and the two settings of 2 and 3.
    EXPECT_EQ(7u, count("Interface Descriptor: "));
    EXPECT_EQ(6u, count("Endpoint Descriptor: "));
    // Address 0x83 is endpoint 3 with the IN bit 0x80 set.
    EXPECT_EQ(1u, count("bEndpointAddress 0x83, bmAttributes 0x25, wMaxPacketSize 224, bInterval 1"));
    EXPECT_EQ(2u, count("(Audio Class : CS_ENDPOINT)"));
    EXPECT_EQ(6u, count("(Audio Class : CS_INTERFACE)"));

    // The second descriptor claims more bytes than are left: the walk ends after the first.
    lines.clear();
    // Keeps the 9-byte configuration descriptor and 9 bytes after it. Bytes 2 and 3 are
    // wTotalLength, low byte first, now 18 to agree with the new size. Byte 9 is the second
    // descriptor's bLength: 9 + 10 = 19 runs one byte past the end.
    configuration.resize(9 + 9);
    configuration[2] = 18;
    configuration[3] = 0;
    configuration[9] = 10;
    KxDumpConfiguration(reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration.data()));
    EXPECT_EQ(1u, lines.size());
    // A null configuration adds no line, so the count stays at one.
    KxDumpConfiguration(nullptr);
    EXPECT_EQ(1u, lines.size());
    USB_DEVICE_DESCRIPTOR device{};
    device.idVendor = 0x3A9D;
    device.idProduct = 0x4241;
    // The device descriptor takes a single line, the second in the list, hence index 1 below.
    KxDumpDeviceDescriptor(device);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[1].find("idVendor 0x3A9D, idProduct 0x4241"));
    // The hook refers to the local `lines`, so it is taken off before that vector goes.
    WinSetDebugOutputHook(nullptr);
}

} // namespace
