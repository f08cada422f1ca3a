/*
 * Supplies the fallback behaviour of a model that overrides nothing: class and vendor requests
 * stall, and data on an endpoint the subclass does not handle goes to protocolError.
 */
#include "sim/usb/SimUsbModel.h"

#include "platform/win32/WinDebug.h"

#include <string>

bool SimUsbModel::control(const WDF_USB_CONTROL_SETUP_PACKET&, std::vector<std::uint8_t>&) {
    return false;
}

std::size_t SimUsbModel::isoIn(std::uint8_t, std::uint64_t, std::uint8_t*, std::size_t) {
    protocolError("isochronous IN on an endpoint the model does not stream");
    return 0;
}

void SimUsbModel::isoOut(std::uint8_t, std::uint64_t, const std::uint8_t*, std::size_t) {
    protocolError("isochronous OUT on an endpoint the model does not stream");
}

void SimUsbModel::bulkOut(std::uint8_t, const std::uint8_t*, std::size_t) {
    protocolError("bulk OUT on an endpoint the model does not read");
}

void SimUsbModel::protocolError(const char* what) {
    // The counter is atomic, so a subclass may call this with or without its own lock held.
    ++m_protocolErrors;
    OutputDebugStringA((std::string("SimUsbModel - ") + what).c_str());
}
