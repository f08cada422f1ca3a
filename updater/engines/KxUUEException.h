/*
 * Carries failures out of the update code as exceptions. Exception owns its text; UpdateException
 * adds the numeric result, and DeviceException fixes that result to kResultDeviceError while
 * keeping the device's own number apart. UUEResultEx stands outside this chain, so a handler for
 * Exception does not catch it; only one for std::exception covers both.
 */
#pragma once
// The exceptions of the update library: a text, an update result, a device's own result, and an
// outcome thrown whole.

#include "updater/engines/KxUUEResult.h"

#include <cstdint>
#include <exception>
#include <string>

namespace KxUUE {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class UpdateException : public Exception {
public:
    UpdateException(std::uint32_t code, std::string message) : Exception(std::move(message)), m_code(code) {}
    std::uint32_t code() const { return m_code; }

private:
    std::uint32_t m_code;
};

class DeviceException : public UpdateException {
public:
    explicit DeviceException(std::uint32_t deviceResult)
        : UpdateException(kResultDeviceError, "Device reported an error"), m_deviceResult(deviceResult) {}
    std::uint32_t deviceResult() const { return m_deviceResult; }

private:
    std::uint32_t m_deviceResult;
};

class UUEResultEx : public std::exception {
public:
    explicit UUEResultEx(UUEResult outcome) : m_outcome(outcome) {}
    const char* what() const noexcept override {
        return m_outcome.message != nullptr ? m_outcome.message : "update failed";
    }
    const UUEResult& outcome() const { return m_outcome; }

private:
    // Holds the message as a bare pointer, so the text must outlive the exception, as a string
    // literal does.
    UUEResult m_outcome;
};

} // namespace KxUUE
