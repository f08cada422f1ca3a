/*
 * Assembles the byte arrays of a USB device: the device descriptor is filled with defaults at
 * construction and patched in place by the setters, while the configuration's contents grow in
 * m_body in call order. Each interface() call remembers where its endpoint count lies, so later
 * endpoint() calls can raise it. build() puts the 9-byte configuration header in front of a copy
 * of the body. Multi-byte fields are stored low byte first, as USB requires.
 */
#include "sim/usb/SimUsbDescriptorBuilder.h"

#include <algorithm>

SimUsbDescriptorBuilder::SimUsbDescriptorBuilder(std::uint16_t productId) {
    // The 1, 2, 3 near the end are the string indexes of manufacturer, product and serial number,
    // so they must match the strings set below.
    m_descriptors.device = {18,
                            1,
                            0x00,
                            0x02,
                            0,
                            0,
                            0,
                            64,
                            kVendorId & 0xFF,
                            kVendorId >> 8,
                            static_cast<std::uint8_t>(productId & 0xFF),
                            static_cast<std::uint8_t>(productId >> 8),
                            0x00,
                            0x01,
                            1,
                            2,
                            3,
                            1};
    m_descriptors.strings[1] = u"Tarsel";
    m_descriptors.strings[2] = u"Simulated USB device";
    m_descriptors.strings[3] = u"0001";
}

SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::deviceClass(std::uint8_t deviceClass, std::uint8_t subClass,
                                                              std::uint8_t protocol) {
    m_descriptors.device[4] = deviceClass;
    m_descriptors.device[5] = subClass;
    m_descriptors.device[6] = protocol;
    return *this;
}

SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::highSpeed(bool on) {
    m_descriptors.highSpeed = on;
    // Byte 3 is the high byte of the USB release number, giving 2.00 when on and 1.00 when off.
    m_descriptors.device[3] = on ? 0x02 : 0x01;
    return *this;
}

SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::configurationAttributes(std::uint8_t attributes) {
    m_attributes = static_cast<std::uint8_t>(0x80 | attributes);
    return *this;
}

SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::string(std::uint8_t index, const std::u16string& text) {
    m_descriptors.strings[index] = text;
    return *this;
}

// Replaces the text at index 2, which the device descriptor already names as its product string.
SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::product(const std::u16string& text) {
    return string(2, text);
}

// Must be called before the interfaces it groups, since the body keeps call order; count is
// written as given.
SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::iad(std::uint8_t firstInterface, std::uint8_t count,
                                                      std::uint8_t functionClass, std::uint8_t subClass,
                                                      std::uint8_t protocol) {
    m_body.insert(m_body.end(), {8, 11, firstInterface, count, functionClass, subClass, protocol, 0});
    return *this;
}

SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::interface(std::uint8_t number, std::uint8_t alternate,
                                                            std::uint8_t interfaceClass,
                                                            std::uint8_t subClass, std::uint8_t protocol) {
    // The endpoint count is byte 4 of the descriptor, so its offset is taken before the bytes go
    // in: after a lone 8-byte association it is 8 + 4 = 12.
    m_currentInterface = m_body.size() + 4;
    m_body.insert(m_body.end(), {9, 4, number, alternate, 0, interfaceClass, subClass, protocol, 0});
    // Alternate settings share their interface's number, which is recorded once so that build()
    // counts interfaces and not settings.
    if (std::find(m_interfaceNumbers.begin(), m_interfaceNumbers.end(), number) == m_interfaceNumbers.end()) {
        m_interfaceNumbers.push_back(number);
    }
    return *this;
}

SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::classSpecific(std::uint8_t type,
                                                                const std::vector<std::uint8_t>& body) {
    // The length byte covers itself and the type: a 3-byte body gives 5.
    m_body.push_back(static_cast<std::uint8_t>(2 + body.size()));
    m_body.push_back(type);
    m_body.insert(m_body.end(), body.begin(), body.end());
    return *this;
}

SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::endpoint(std::uint8_t address, std::uint8_t attributes,
                                                           std::uint16_t maxPacket, std::uint8_t interval) {
    m_body.insert(m_body.end(), {7, 5, address, attributes, static_cast<std::uint8_t>(maxPacket & 0xFF),
                                 static_cast<std::uint8_t>(maxPacket >> 8), interval});
    // An endpoint added before any interface is still written, but there is no count to raise.
    if (m_currentInterface != SIZE_MAX) {
        ++m_body[m_currentInterface];
    }
    return *this;
}

// These bytes enter the total length, but interfaces or endpoints among them are not counted.
SimUsbDescriptorBuilder& SimUsbDescriptorBuilder::raw(const std::vector<std::uint8_t>& bytes) {
    m_body.insert(m_body.end(), bytes.begin(), bytes.end());
    return *this;
}

SimUsbDescriptors SimUsbDescriptorBuilder::build() const {
    SimUsbDescriptors descriptors = m_descriptors;
    // The total includes this header: one interface with one endpoint gives 9 + 9 + 7 = 25.
    const std::size_t total = 9 + m_body.size();
    descriptors.configuration = {9,
                                 2,
                                 static_cast<std::uint8_t>(total & 0xFF),
                                 static_cast<std::uint8_t>(total >> 8),
                                 static_cast<std::uint8_t>(m_interfaceNumbers.size()),
                                 1,
                                 0,
                                 m_attributes,
                                 250};
    descriptors.configuration.insert(descriptors.configuration.end(), m_body.begin(), m_body.end());
    return descriptors;
}
