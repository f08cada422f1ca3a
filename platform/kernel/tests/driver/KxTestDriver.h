#pragma once
// The control codes of the kernel tests' driver module.

#include "platform/kernel/IoWdm.h"
#include "platform/win32/WinGuid.h"

constexpr GUID kTestDriverInterface = {
    0x3B1F7C20, 0x51AA, 0x4E0D, {0x9C, 0x33, 0x6A, 0x12, 0x80, 0x4D, 0x2E, 0x71}};

constexpr ULONG kTestEcho = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestMeet = CTL_CODE(0x8000, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestPark = CTL_CODE(0x8000, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestPop = CTL_CODE(0x8000, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestRequeue = CTL_CODE(0x8000, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestTwice = CTL_CODE(0x8000, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestSendSync = CTL_CODE(0x8000, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestForbidden = CTL_CODE(0x8000, 0x808, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestLeak = CTL_CODE(0x8000, 0x809, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestMap = CTL_CODE(0x8000, 0x80A, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestThread = CTL_CODE(0x8000, 0x80B, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestRegistry = CTL_CODE(0x8000, 0x80C, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestSendAsync = CTL_CODE(0x8000, 0x80D, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Takes the oldest parked request out of the manual queue and keeps it; the next release
// completes it with its own input.
constexpr ULONG kTestHold = CTL_CODE(0x8000, 0x80E, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kTestRelease = CTL_CODE(0x8000, 0x80F, METHOD_BUFFERED, FILE_ANY_ACCESS);
// An echo through the memory objects of the request's buffers, children of the request.
constexpr ULONG kTestMemoryEcho = CTL_CODE(0x8000, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What the bus below the driver does with a request: hold it until cancelled, or complete it.
constexpr ULONG kBusSilent = 0x1;
constexpr ULONG kBusAnswer = 0x2;

// The forbidden calls made in a completion routine, by index.
enum TestForbidden : ULONG {
    kForbidWait,
    kForbidDelay,
    kForbidMutex,
    kForbidThread,
    kForbidSyncSend,
    kForbidCount
};
