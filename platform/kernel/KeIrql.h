#pragma once
// Interrupt levels and the bug check. The level is per thread: PASSIVE_LEVEL on queue, system
// and user threads, DISPATCH_LEVEL under a spin lock and in completion routines. The calls that
// may not run at DISPATCH_LEVEL check it and bug-check by name.
//
// A bug check writes a log line and aborts. A test can install a recorder instead; the checked
// call then returns at once with a failure, having done nothing.

#include "platform/kernel/NtTypes.h"

#include <functional>
#include <string>

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

constexpr ULONG IRQL_NOT_LESS_OR_EQUAL = 0x0A;
constexpr ULONG DRIVER_VERIFIER_DETECTED_VIOLATION = 0xC4;
constexpr ULONG WDF_VIOLATION = 0x10D;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

// `what` names the call and the fault, for example "KeDelayExecutionThread at DISPATCH_LEVEL".
using KxBugCheckRecorder = std::function<void(ULONG code, const std::string& what)>;
// Returns the previous recorder; an empty one restores log-and-abort.
KxBugCheckRecorder KxSetBugCheckRecorder(KxBugCheckRecorder recorder);
void KxBugCheck(ULONG code, const std::string& what);
