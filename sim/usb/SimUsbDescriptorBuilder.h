#pragma once
// Builds a simulated device's descriptors: vendor 0x3A9D, one configuration, interface
// associations, interfaces with their alternate settings, class-specific bytes and endpoints, in
// the order they are added. The configuration's total length and interface count are filled in
// by build(); raw() adds bytes as they stand, for descriptors a test wants malformed.

#include "sim/usb/SimUsbDescriptors.h"

#include <cstdint>
#include <string>
#include <vector>

class SimUsbDescriptorBuilder {
public:
    static constexpr std::uint16_t kVendorId = 0x3A9D;

    explicit SimUsbDescriptorBuilder(std::uint16_t productId);

    SimUsbDescriptorBuilder& deviceClass(std::uint8_t deviceClass, std::uint8_t subClass,
                                         std::uint8_t protocol);
    SimUsbDescriptorBuilder& highSpeed(bool on);
    // bmAttributes of the configuration (0x80 always set): 0x40 self powered, 0x20 remote wake.
    SimUsbDescriptorBuilder& configurationAttributes(std::uint8_t attributes);
    SimUsbDescriptorBuilder& string(std::uint8_t index, const std::u16string& text);
    SimUsbDescriptorBuilder& product(const std::u16string& text);

    SimUsbDescriptorBuilder& iad(std::uint8_t firstInterface, std::uint8_t count, std::uint8_t functionClass,
                                 std::uint8_t subClass, std::uint8_t protocol);
    // Endpoints added next belong to this setting; bNumEndpoints is counted.
    SimUsbDescriptorBuilder& interface(std::uint8_t number, std::uint8_t alternate,
                                       std::uint8_t interfaceClass, std::uint8_t subClass = 0,
                                       std::uint8_t protocol = 0);
    SimUsbDescriptorBuilder& classSpecific(std::uint8_t type, const std::vector<std::uint8_t>& body);
    // attributes: 1 isochronous, 2 bulk, 3 interrupt (with the sync bits for isochronous).
    SimUsbDescriptorBuilder& endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacket,
                                      std::uint8_t interval = 1);
    SimUsbDescriptorBuilder& raw(const std::vector<std::uint8_t>& bytes);

    SimUsbDescriptors build() const;

private:
    SimUsbDescriptors m_descriptors;
    std::uint8_t m_attributes = 0x80;
    std::vector<std::uint8_t> m_body;
    std::size_t m_currentInterface = SIZE_MAX; // offset of the interface descriptor endpoints count into
    std::vector<std::uint8_t> m_interfaceNumbers;
};
