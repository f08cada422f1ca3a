#pragma once
// A simulated USB device on its own port of a host controller that runs on the platform clock:
// microframes of 125 µs at high speed, frames of 1 ms at full speed; the frame number counts 1 ms
// frames. It answers the URBs of the kernel's USB target layer as the bottom of a device stack
// (busDispatch for KxKernelHost): the standard requests (GET_DESCRIPTOR, GET_STATUS,
// SET_CONFIGURATION, SET_INTERFACE; class and vendor requests go to the model), selections with
// their pipe handles (a new selection makes the old handles invalid), isochronous transfers
// scheduled frame by frame, bulk and interrupt transfers, pipe reset and abort. It checks every
// URB it is given and counts the malformed ones. Every endpoint keeps a recorder.
//
// Isochronous scheduling: an ASAP URB takes the (micro)frames right after the previous URB of
// its pipe, or the next (micro)frame when the pipe is idle; a (micro)frame of a running pipe that
// no packet took is recorded as a gap. A URB completes at the end of its last (micro)frame, with
// each packet's length and status: IN packets carry what the model gives (at most the maximum
// packet), OUT packets go to the model then.

#include "platform/kernel/KxKernelHost.h"
#include "sim/usb/SimUsbDescriptors.h"
#include "sim/usb/SimUsbFaults.h"
#include "sim/usb/SimUsbModel.h"
#include "sim/usb/SimUsbRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

class SimUsbDevice : public std::enable_shared_from_this<SimUsbDevice> {
public:
    static std::shared_ptr<SimUsbDevice> create(SimUsbDescriptors descriptors,
                                                std::shared_ptr<SimUsbModel> model);
    ~SimUsbDevice();
    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    // The physical device's dispatch; it holds the device alive.
    KxKernelHost::BusDispatch busDispatch();

    // Pending transfers complete with STATUS_DEVICE_NOT_CONNECTED, later ones fail with
    // STATUS_NO_SUCH_DEVICE.
    void surpriseRemove();

    // A bulk or interrupt IN transfer of the model; it may be longer than the maximum packet.
    void queueIn(std::uint8_t endpoint, std::vector<std::uint8_t> transfer);

    // Bulk OUT transfers on the endpoint wait on the bus while held (a cancel still takes them);
    // letting go hands them to the model in order and completes them.
    void holdOut(std::uint8_t endpoint, bool on);
    std::size_t heldOut(std::uint8_t endpoint) const;

    void setFaults(const SimUsbFaults& faults);
    SimUsbFaults faults() const;
    // Transfers on the endpoint stall until its pipe is reset.
    void stall(std::uint8_t endpoint);

    // Bytes are kept only while asked (lengths and frames always).
    void keepBytes(bool on);
    std::vector<SimUsbRecord> records(std::uint8_t endpoint) const;
    void clearRecords();

    std::uint8_t configuration() const;
    std::uint8_t alternateSetting(std::uint8_t interfaceNumber) const;
    // The current (micro)frame of this device's speed, and the 1 ms frame number.
    std::uint64_t currentFrame() const;
    std::uint32_t frameNumber() const;

    // Malformed URBs and requests seen by the bus, plus the model's own count.
    std::uint64_t protocolErrors() const;

    struct State;

private:
    SimUsbDevice() = default;
    std::shared_ptr<State> m_state;
};
