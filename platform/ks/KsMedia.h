/*
 * Gives the binary layouts and identifiers that audio formats and property requests are made of. A
 * format or range starts with a 64-byte header whose three GUIDs say what kind of data it is and
 * which structure follows. A pin create compares those GUIDs with the pin's ranges, while property
 * requests are routed by a set GUID and an item id. The asserts pin the sizes, since these
 * structures are read straight out of request buffers.
 */
#pragma once
// Data ranges and the audio GUIDs of kernel streaming.

#include "platform/kernel/NtTypes.h"
#include "platform/win32/WinGuid.h"

struct KSDATARANGE {
    // Counts the whole record, header and tail together: 84 for a KSDATARANGE_AUDIO, 104 for a
    // KSDATAFORMAT_WAVEFORMATEXTENSIBLE. Code that walks or copies a format relies on it.
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
// Four ULONGs take 16 bytes and three GUIDs 48.
static_assert(sizeof(KSDATARANGE) == 64, "KSDATARANGE is 64 bytes");
using KSDATAFORMAT = KSDATARANGE;

// The limits are inclusive. The 20 bytes after the header belong to the audio form, so check
// FormatSize before casting a plain KSDATARANGE to this.
struct KSDATARANGE_AUDIO {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 84, "KSDATARANGE_AUDIO is 84 bytes");

constexpr GUID KSDATAFORMAT_TYPE_AUDIO = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The first field equals WAVE_FORMAT_PCM; the rest is the base shared with
// KSDATAFORMAT_SUBTYPE_WAVEFORMATEX.
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// Announces a KSDSOUND_BUFFERDESC after the header, which moves the wave format from offset 64 to
// offset 72.
constexpr GUID KSDATAFORMAT_SPECIFIER_DSOUND = {
    0x518590A2, 0xA184, 0x11D0, {0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3}};
constexpr GUID KSNAME_Filter = {0x9B365890, 0x165F, 0x11D0, {0xA1, 0x95, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};

// The wildcard of a range's GUIDs.
constexpr GUID KSDATAFORMAT_WILDCARD = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID KSDATAFORMAT_SUBTYPE_WAVEFORMATEX = {
    0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_ANALOG = {
    0x6DBA3190, 0x67BD, 0x11CF, {0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = {
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSDATAFORMAT_TYPE_MUSIC = {
    0xE725D360, 0x62CC, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI = {
    0x1D262760, 0xE957, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS = {
    0x2CA15FA0, 0x6CFE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSMUSIC_TECHNOLOGY_PORT = {
    0x86C92E60, 0x62E8, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSNAME_Pin = {0x146F1A80, 0x4791, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSCATEGORY_AUDIO = {
    0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// Differs from KSCATEGORY_CAPTURE in the last digit of the first field alone, so take care when
// copying either value.
constexpr GUID KSCATEGORY_RENDER = {
    0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_ANALOG_CONNECTOR = {
    0xDFF21FE2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_SPEAKER = {
    0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_ADC = {
    0x4D837FE0, 0xC555, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_DAC = {
    0x507AE360, 0xC554, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_MUTE = {
    0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_VOLUME = {
    0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSPROPSETID_Pin = {
    0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Audio = {
    0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSMEMORY_TYPE_KERNEL_NONPAGED = {
    0x4A6D5FC4, 0x7895, 0x11D1, {0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x02}};

// Item ids have a meaning only together with their set. The KSPROPERTY_PIN_ ids belong to
// KSPROPSETID_Pin, the KSPROPERTY_CONNECTION_ ids to KSPROPSETID_Connection and the
// KSPROPERTY_AUDIO_ ids to KSPROPSETID_Audio.
constexpr ULONG KSPROPERTY_PIN_CINSTANCES = 8;
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 7;
constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX = 6;
constexpr ULONG KSPROPERTY_AUDIO_LATENCY = 1;
constexpr ULONG KSPROPERTY_AUDIO_VOLUMELEVEL = 4;
constexpr ULONG KSPROPERTY_AUDIO_POSITION = 5;
constexpr ULONG KSPROPERTY_AUDIO_MUTE = 13;

// The control code of property requests: the request (a KSPROPERTY and what follows it) in the
// stack location's Type3InputBuffer, the data in the request's UserBuffer.
constexpr ULONG IOCTL_KS_PROPERTY = 0x002F0003;

struct KSPIN_CINSTANCES {
    ULONG PossibleCount;
    ULONG CurrentCount;
};

// Time is scaled by Numerator / Denominator into units of 100 ns. A Time of 48000 with 10000000 /
// 48000 gives 10000000 units, which is one second.
struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};

// Both offsets are in bytes, not frames.
struct KSAUDIO_POSITION {
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
};

// The wave format after a data format header (packed as on the wire: 18 bytes, cbSize last).
struct WAVEFORMATEX {
    USHORT wFormatTag;
    USHORT nChannels;
    ULONG nSamplesPerSec;
    ULONG nAvgBytesPerSec;
    // One frame over all channels: 2 channels of 16 bits give 4 bytes, and at 48000 frames a
    // second nAvgBytesPerSec is then 192000.
    USHORT nBlockAlign;
    USHORT wBitsPerSample;
    // Bytes that follow this structure: 22 for a WAVEFORMATEXTENSIBLE, which is 40 - 18.
    USHORT cbSize;
} __attribute__((packed));
// Without packing, the ULONG members would round the size up to 20 and move whatever follows the
// structure.
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    USHORT wValidBitsPerSample;
    ULONG dwChannelMask;
    // Names the real encoding when wFormatTag is WAVE_FORMAT_EXTENSIBLE, because the tag itself
    // then says nothing about it.
    GUID SubFormat;
} __attribute__((packed));
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");

constexpr USHORT WAVE_FORMAT_PCM = 1;
constexpr USHORT WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct KSDATAFORMAT_WAVEFORMATEXTENSIBLE {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEXTENSIBLE WaveFormatExt;
} __attribute__((packed));
// The 64-byte header plus the 40-byte wave format.
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) == 104, "the extensible format is 104 bytes");

struct KSDSOUND_BUFFERDESC {
    ULONG Flags;
    ULONG Control;
    WAVEFORMATEXTENSIBLE WaveFormatEx;
} __attribute__((packed));
struct KSDATAFORMAT_DSOUND_EXTENSIBLE {
    KSDATAFORMAT DataFormat;
    KSDSOUND_BUFFERDESC BufferDesc;
} __attribute__((packed));
// 64 bytes of header, 8 of Flags and Control, and 40 of wave format.
static_assert(sizeof(KSDATAFORMAT_DSOUND_EXTENSIBLE) == 112, "the DSOUND form is 112 bytes");
