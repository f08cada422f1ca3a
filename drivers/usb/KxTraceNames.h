#pragma once
// Trace names of the driver's client kinds, stream states, stream messages, pin kinds, application
// messages and USB descriptor types; the texts are fixed, as the trace readers know them.

#include "platform/kernel/NtTypes.h"

const char* KxClientKindName(ULONG kind);
const char* KxStreamStateName(LONG state);
const char* KxStreamMessageName(ULONG code);
const char* KxPinKindName(ULONG kind);
// The IM codes the driver knows, callback types 0-5 among them.
const char* KxMessageName(ULONG code);
const char* KxUsbDescriptorTypeName(UCHAR type);
