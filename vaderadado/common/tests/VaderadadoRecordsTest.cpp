/*
 * Pins down the byte layout of the records, the message names, the result codes and the driver's
 * control codes. Most record tests fill a struct, write it to a byte buffer, check words or bytes
 * at fixed offsets and read the buffer back to compare. Buffers are often filled with 0xEE first,
 * so that bytes a write skipped, or touched when it had to refuse, stand out. sampleDescriptor
 * supplies the descriptor that several tests nest in larger records, and expectFields does the
 * offset checks.
 */
#include "vaderadado/common/VaderadadoCallbackRecord.h"
#include "vaderadado/common/VaderadadoConnectMessage.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The four numbers differ from one another, so two swapped fields cannot pass a layout check. Both
// texts are far shorter than their 256-byte fields, which leaves a tail to check for zeros.
VaderadadoDeviceDescriptor sampleDescriptor() {
    VaderadadoDeviceDescriptor d;
    d.index = 0x11111111;
    d.vendorId = 0x3A9D;
    d.productId = 0x4156;
    d.devNode = 0x44444444;
    d.description = "Floor unit";
    d.devicePath = "\\\\?\\usb#vid_3a9d&pid_4156#1#{guid}";
    return d;
}

struct FieldCase {
    const char* field;
    std::size_t offset;
    std::uint32_t expected;
};

// Uses EXPECT, not ASSERT, so one wrong field does not hide the others, and the field name goes
// into the failure text. The caller must give offsets with four bytes left in the buffer, since
// vaderadadoLoadU32 checks no bounds.
void expectFields(const std::vector<std::uint8_t>& bytes, const std::vector<FieldCase>& cases) {
    for (const FieldCase& c : cases) {
        EXPECT_EQ(vaderadadoLoadU32(bytes.data() + c.offset), c.expected) << c.field;
    }
}

TEST(VaderadadoRecords, SizesAreTheContract) {
    EXPECT_EQ(VaderadadoMessageHeader::kSize, 12u);
    // The sizes add up from the parts: 20 + 256 + 256 = 532 for a descriptor, 256 + 532 + 1024 + 4
    // = 1816 for a device record, 4 + 19 * 8 = 156 for the capabilities and 12 + 4 + 532 = 548 for
    // a connect message.
    EXPECT_EQ(VaderadadoDeviceDescriptor::kSize, 532u);
    EXPECT_EQ(VaderadadoDeviceRecord::kSize, 1816u);
    EXPECT_EQ(VaderadadoDevCaps::kSize, 156u);
    EXPECT_EQ(VaderadadoConnectMessage::kSize, 548u);

    // Each record refuses a buffer one byte short, writing nothing, and fills one of its size.
    std::vector<std::uint8_t> bytes(2000, 0xEE);
    EXPECT_FALSE(VaderadadoMessageHeader{}.write(bytes.data(), 11));
    EXPECT_FALSE(VaderadadoDeviceDescriptor{}.write(bytes.data(), 531));
    EXPECT_FALSE(VaderadadoDeviceRecord{}.write(bytes.data(), 1815));
    EXPECT_FALSE(VaderadadoDevCaps{}.write(bytes.data(), 155));
    EXPECT_FALSE(VaderadadoConnectMessage{}.write(bytes.data(), 547));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(2000, 0xEE));

    EXPECT_TRUE(VaderadadoDeviceRecord{}.write(bytes.data(), 1816));
    // The last byte of the record is written and the one behind it keeps its 0xEE, so the write
    // covers exactly 1816 bytes.
    EXPECT_EQ(bytes[1815], 0);
    EXPECT_EQ(bytes[1816], 0xEE);
}

TEST(VaderadadoRecords, MessageHeaderLayout) {
    std::vector<std::uint8_t> bytes(12);
    ASSERT_TRUE(
        (VaderadadoMessageHeader{24, IM_SIMULATE_CALLBACK, 0x01020304}.write(bytes.data(), bytes.size())));
    // Code 595 is 0x253, hence the bytes 0x53, 0x02. The head announces 24 bytes, yet 12 are
    // written: the size also counts a payload that the head does not write.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{24, 0, 0, 0, 0x53, 0x02, 0, 0, 4, 3, 2, 1}));

    VaderadadoMessageHeader back{};
    ASSERT_TRUE(VaderadadoMessageHeader::read(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, (VaderadadoMessageHeader{24, 595, 0x01020304}));
    VaderadadoMessageHeader untouched{1, 2, 3};
    EXPECT_FALSE(VaderadadoMessageHeader::read(bytes.data(), 11, untouched));
    EXPECT_EQ(untouched, (VaderadadoMessageHeader{1, 2, 3}));
}

TEST(VaderadadoRecords, DescriptorLayout) {
    std::vector<std::uint8_t> bytes(532, 0xEE);
    const VaderadadoDeviceDescriptor d = sampleDescriptor();
    ASSERT_TRUE(d.write(bytes.data(), bytes.size()));
    expectFields(bytes, {{"size", 0, 532},
                         {"index", 4, 0x11111111},
                         {"vendorId", 8, 0x3A9D},
                         {"productId", 12, 0x4156},
                         {"devNode", 16, 0x44444444}});
    // Building a string from the bare pointer relies on the NUL that write puts behind the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[20])), "Floor unit");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[276])), d.devicePath);
    // The rest of each text field is zero.
    for (std::size_t i = 20 + d.description.size(); i < 276; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    // The scan starts right behind the text, so the terminator is checked together with the
    // padding.
    for (std::size_t i = 276 + d.devicePath.size(); i < 532; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }

    VaderadadoDeviceDescriptor back;
    ASSERT_TRUE(VaderadadoDeviceDescriptor::read(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, d);
}

TEST(VaderadadoRecords, DescriptorTextLimits) {
    VaderadadoDeviceDescriptor d;
    d.setDescription(std::string(300, 'x'));
    // The setter stops at 254 bytes, one less than the 255 that would fit in front of the NUL.
    EXPECT_EQ(d.description, std::string(254, 'x'));
    d.setDevicePath(std::string(254, 'p'));
    EXPECT_EQ(d.devicePath.size(), 254u);

    // A cut never splits a UTF-8 sequence: 253 ASCII bytes and a two-byte letter keep 253.
    d.setDescription(std::string(253, 'a') + "\xC3\xA9" + "tail");
    // A cut at 254 would fall between 0xC3 at index 253 and 0xA9 at index 254. Stepping back as
    // vaderadadoCutText does, past the continuation byte, leaves the 253 letters.
    EXPECT_EQ(d.description, std::string(253, 'a'));

    // A text too long for its field is refused rather than cut on write.
    std::vector<std::uint8_t> bytes(532, 0xEE);
    // Assigning the member directly bypasses the setter's cut. 256 letters leave no room for the
    // NUL, and write must notice this before it stores its first byte.
    d.description = std::string(256, 'x');
    EXPECT_FALSE(d.write(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(532, 0xEE));

    // A text field without a NUL is refused on read and leaves the output unchanged.
    VaderadadoDeviceDescriptor good = sampleDescriptor();
    ASSERT_TRUE(good.write(bytes.data(), bytes.size()));
    // Covers the whole path field, its NUL included, while the description in front stays valid. A
    // read that stored fields as it went would already have changed the output by the time it
    // reached the path.
    std::memset(&bytes[276], 'q', 256);
    VaderadadoDeviceDescriptor out = good;
    // Differs from the 0x11111111 in the bytes, so a partly filled output would be seen.
    out.index = 7;
    EXPECT_FALSE(VaderadadoDeviceDescriptor::read(bytes.data(), bytes.size(), out));
    EXPECT_EQ(out.index, 7u);
}

TEST(VaderadadoRecords, DeviceRecordLayout) {
    VaderadadoDeviceRecord r;
    // 255 letters are the longest path that fits: with the NUL they fill bytes 0 to 255.
    r.driverInterfacePath = std::string(255, 'd');
    r.descriptor = sampleDescriptor();
    r.devNode = 0x44444444;
    std::vector<std::uint8_t> bytes(1816, 0xEE);
    ASSERT_TRUE(r.write(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes[254], 'd');
    EXPECT_EQ(bytes[255], 0);
    // The nested descriptor keeps its own layout, shifted by 256: its product id, at 12 on its
    // own, is found at 268.
    expectFields(bytes, {{"descriptor.size", 256, 532},
                         {"descriptor.index", 260, 0x11111111},
                         {"descriptor.productId", 268, 0x4156},
                         {"devNode", 1812, 0x44444444}});
    // The gap between the descriptor, which ends at 788, and the final word must be zeroed by
    // write, because the buffer started as 0xEE.
    for (std::size_t i = 788; i < 1812; ++i) {
        ASSERT_EQ(bytes[i], 0) << "reserved byte " << i;
    }
    VaderadadoDeviceRecord back;
    ASSERT_TRUE(VaderadadoDeviceRecord::read(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, r);

    // With one more letter the path needs 257 bytes, so the whole record is refused.
    r.driverInterfacePath.push_back('d');
    EXPECT_FALSE(r.write(bytes.data(), bytes.size()));
}

TEST(VaderadadoRecords, ConnectMessageLayout) {
    VaderadadoConnectMessage m;
    m.state = VaderadadoConnectMessage::kRemoved;
    m.descriptor = sampleDescriptor();
    std::vector<std::uint8_t> bytes(548);
    ASSERT_TRUE(m.write(bytes.data(), bytes.size()));
    // Two sizes are stored: 548 for the whole message and, at 16, the descriptor's own 532. The
    // state lies between the head and the descriptor.
    expectFields(bytes, {{"size", 0, 548},
                         {"code", 4, 6},
                         {"flags", 8, 0},
                         {"state", 12, 1},
                         {"descriptor.size", 16, 532},
                         {"descriptor.index", 20, 0x11111111},
                         {"descriptor.devNode", 32, 0x44444444}});
    VaderadadoConnectMessage back;
    ASSERT_TRUE(VaderadadoConnectMessage::read(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, m);
}

TEST(VaderadadoRecords, DevCapsBitRule) {
    struct Case {
        std::uint32_t code;
        std::size_t word;
        unsigned bit;
    };
    // The word is code / 64 and the bit code % 64: 577 = 9 * 64 + 1 and 1155 = 18 * 64 + 3. The
    // pair 63 and 64 crosses from one word to the next, and 1215 is the last bit of the last word.
    const Case cases[] = {{3, 0, 3}, {577, 9, 1}, {1155, 18, 3}, {63, 0, 63}, {64, 1, 0}, {1215, 18, 63}};
    for (const Case& c : cases) {
        VaderadadoDevCaps caps;
        ASSERT_TRUE(caps.enable(c.code));
        EXPECT_EQ(caps.enableMask[c.word], std::uint64_t{1} << c.bit) << c.code;
        EXPECT_TRUE(caps.isEnabled(c.code)) << c.code;
        // The neighbour must stay off even where it belongs to the next word, as for 63, or lies
        // outside the mask, as for 1215.
        EXPECT_FALSE(caps.isEnabled(c.code + 1)) << c.code;

        // The word sits at offset 4 + 8 * word, low byte first.
        std::vector<std::uint8_t> bytes(156);
        ASSERT_TRUE(caps.write(bytes.data(), bytes.size()));
        EXPECT_EQ(vaderadadoLoadU32(bytes.data()), 156u);
        // For 577 this is byte 4 + 72 + 0 = 76 with value 2; for 1215 it is byte 155, the last of
        // the record, with value 0x80.
        EXPECT_EQ(bytes[4 + 8 * c.word + c.bit / 8], 1u << (c.bit % 8)) << c.code;
        VaderadadoDevCaps back;
        ASSERT_TRUE(VaderadadoDevCaps::read(bytes.data(), bytes.size(), back));
        EXPECT_EQ(back, caps);
    }

    VaderadadoDevCaps all;
    // With all bits set, a false answer can come only from the range check. The 19 words hold
    // codes 0 to 1215, so 1216 must be turned away before it is used as an index.
    all.enableMask.fill(~std::uint64_t{0});
    EXPECT_TRUE(all.isEnabled(1215));
    EXPECT_FALSE(all.isEnabled(1216));
    EXPECT_FALSE(all.isEnabled(0xFFFFFFFF));
    EXPECT_FALSE(all.enable(1216));
}

TEST(VaderadadoRecords, MessageNames) {
    struct Case {
        std::uint32_t code;
        const char* name;
    };
    // The unknown codes are mostly direct neighbours of known ones, such as 518 between 517 and
    // 519, so a lookup that takes the nearest entry or treats the codes as one range would fail.
    const Case cases[] = {
        {0, "IM_CALLBACK_KXTSPL"},
        {1, "IM_CALLBACK_TERMINATE"},
        {6, "IM_CALLBACK_CONNECT_RECONNECT"},
        {511, "IM_CALLBACK_UNKNOWN"},
        {517, "IM_GET_SHARC_FW_VERSION"},
        {519, "IM_USB_CONTROL_PACKET"},
        {518, "Unknown message"},
        {576, "IM_GET_DRIVER_VERSION"},
        {595, "IM_SIMULATE_CALLBACK"},
        {597, "IM_GET_DRIVER_DASHBOARD"},
        {642, "IM_HID_SET_ReadWrite_TIMEOUT"},
        {646, "IM_HWCFG_GET_BSP_MTU"},
        {1155, "IM_KX_BSP_RAW"},
        {0xF0000000, "IM_KX_COMPLETELY_UNKNOWN"},
        {8, "Unknown message"},
        {598, "IM_BLOCK_AUDIO"},
        {599, "Unknown message"},
        {0x20000000, "Unknown message"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(getVaderadadoMessageName(c.code), c.name) << c.code;
    }
}

TEST(VaderadadoRecords, ResultCodeFamily) {
    EXPECT_FALSE(vaderadadoFailed(VADERADADO_OK));
    // Success is not the same as zero: 1 and 4 also count as success, so callers have to test bit
    // 31 instead of comparing with VADERADADO_OK.
    EXPECT_FALSE(vaderadadoFailed(VADERADADO_OK_NOTHING_NEW));
    EXPECT_FALSE(vaderadadoFailed(VADERADADO_OK_NOTHING_TO_COPY));
    EXPECT_TRUE(vaderadadoFailed(VADERADADO_ERR_NO_BACKEND));
    EXPECT_TRUE(vaderadadoFailed(VADERADADO_ERR_DEVICE_CONTROL));
    // Seen as a signed number, a failure is negative, because bit 31 is the sign bit.
    EXPECT_LT(static_cast<std::int32_t>(VADERADADO_ERR_DEVICE_IO), 0);
}

TEST(VaderadadoRecords, CallbackRecordsAreTheDriversBytes) {
    std::uint8_t notice[17] = {};
    // The array has one byte more than the capacity passed in, and that byte must still be zero
    // after the write.
    ASSERT_TRUE(VaderadadoCallbackRecord::writeNotice(notice, 16, 5));
    // The head comes first, with size 16, code 3 (IM_ASIO_CALLBACK) and no flags, then the value
    // as a fourth word.
    const std::uint8_t noticeBytes[16] = {0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(notice, noticeBytes, 16));
    EXPECT_EQ(0, notice[16]);
    std::uint32_t value = 99;
    EXPECT_TRUE(VaderadadoCallbackRecord::readNotice(notice, 16, value));
    EXPECT_EQ(5u, value);

    std::uint8_t end[12] = {};
    ASSERT_TRUE(VaderadadoCallbackRecord::writeEnd(end, sizeof end));
    // An end record is a bare head: code 1 is IM_CALLBACK_TERMINATE, and flag bit 0 is
    // kVaderadadoTerminateWithReset.
    const std::uint8_t endBytes[12] = {0x0C, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(end, endBytes, 12));
    EXPECT_TRUE(VaderadadoCallbackRecord::isEnd(end, 12));

    // Too small a buffer is left untouched; a record of the other kind or cut short is not read.
    std::uint8_t small[15] = {0xAA};
    EXPECT_FALSE(VaderadadoCallbackRecord::writeNotice(small, sizeof small, 5));
    EXPECT_FALSE(VaderadadoCallbackRecord::writeEnd(small, 11));
    // The first byte would hold the size, so even a write that broke off early would have replaced
    // the 0xAA.
    EXPECT_EQ(0xAA, small[0]);
    // Set back to 99 because the successful read above left 5 here; the failed reads must not
    // change it.
    value = 99;
    EXPECT_FALSE(VaderadadoCallbackRecord::readNotice(notice, 15, value));
    EXPECT_FALSE(VaderadadoCallbackRecord::readNotice(end, 12, value));
    EXPECT_EQ(99u, value);
    EXPECT_FALSE(VaderadadoCallbackRecord::isEnd(notice, 16));
    EXPECT_FALSE(VaderadadoCallbackRecord::isEnd(end, 11));
}

TEST(VaderadadoRecords, DriverControlCodes) {
    // Device type 0x8000, functions from 0x800, buffered, any access.
    for (std::uint32_t code :
         {KX_IOCTL_MESSAGE, KX_IOCTL_DEV_CAPS, KX_IOCTL_CALLBACK, KX_IOCTL_GET_APP_CONTEXT,
          KX_INTERNAL_IOCTL_MIDI_ACTIVATE, KX_INTERNAL_IOCTL_NOP, KX_INTERNAL_IOCTL_MIDI_RETRIEVE,
          KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, KX_USBLIB_IOCTL_GET_DEVICE_STATUS}) {
        EXPECT_EQ(0x8000u, code >> 16) << std::hex << code;
        // The shift drops the two transfer method bits and the mask leaves out the access bits:
        // 0x80002804 gives function 0xA01.
        EXPECT_GE((code >> 2) & 0xFFF, 0x800u) << std::hex << code;
    }
    // The two complete values also fix the method and access bits, which the loop does not look
    // at.
    EXPECT_EQ(0x80002436u, KX_INTERNAL_IOCTL_MIDI_RETRIEVE);
    EXPECT_EQ(0x80002804u, KX_USBLIB_IOCTL_GET_DEVICE_STATUS);
}

} // namespace
