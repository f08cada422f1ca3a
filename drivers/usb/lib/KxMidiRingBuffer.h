#pragma once
// A byte ring of MIDI 1.0 stream bytes that counts the status bytes (bit 7 set) it holds, so it
// can hand on whole messages and resynchronise on the next status byte.

#include "drivers/usb/lib/KxRingBuffer.h"

class KxMidiRingBuffer : public KxRingBuffer {
public:
    ~KxMidiRingBuffer() override = default;

    bool Allocate(ULONG size) override { return KxRingBuffer::Allocate(size); }
    ULONG Write(ULONG length, const void* source) override;
    // Byte by byte while bytes are stored: the number read.
    ULONG Read(ULONG length, void* destination) override;
    // Up to min(length, count) bytes from the read position.
    ULONG Peek(ULONG length, void* destination) override;
    void Clear(bool locked) override;

    UCHAR PeekFirstByte();
    void SkipToStatus();
    // The bytes of the message that `status` begins; a system-exclusive message runs to the next
    // status byte, an end of exclusive included, and is 0 until that byte is stored.
    ULONG MessageLength(UCHAR status, bool locked);
    // Hands the message at the read position to the sink; a ring that starts with a data byte is
    // cleared. The sum of the sink's results.
    ULONG ReadMessage(KxRingBuffer* sink);

    ULONG StatusCount() const { return m_statusCount; }

private:
    UCHAR TakeByte();

    ULONG m_statusCount = 0;
};
