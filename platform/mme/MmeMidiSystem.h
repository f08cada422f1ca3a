#pragma once
// The providers' side of the MIDI stand-in: a provider (the simulated machine) lists a MIDI
// function under its name as one input and one output device, and takes it away again. Device
// ids are positions in the list, as the system numbers them; a removed device's open handles
// answer MIDIERR_NODEVICE and get no more input. A long message the host sends completes after
// ceil(n / 3) ms (about the wire's pace), when the endpoint receives it, unless the endpoint holds
// completions: then it completes only through midiOutReset.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class MmeMidiSystem {
public:
    class Endpoint {
    public:
        virtual ~Endpoint() = default;
        virtual void longMessage(const std::uint8_t* bytes, std::size_t length) = 0;
        virtual void shortMessage(std::uint32_t packed) = 0;
        virtual bool holdsCompletions() { return false; }
    };

    // A key for removeDevice and send, never 0 and never given twice.
    static std::uint64_t addDevice(const std::u16string& name, std::shared_ptr<Endpoint> endpoint);
    static void removeDevice(std::uint64_t key);
    // Bytes the device sends (system-exclusive messages): to its started input, in order, on the
    // stand-in's thread. Without a started input or a buffer queued they wait for a buffer, and
    // they are dropped when the input stops or closes.
    // delayMs later than now, when given: a device that answers after a while.
    static void send(std::uint64_t key, const std::uint8_t* bytes, std::size_t length,
                     std::uint32_t delayMs = 0);
};
