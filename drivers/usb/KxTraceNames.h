#pragma once
// Trace names of the driver's client kinds, stream states, stream messages and pin kinds; the texts are
// fixed, as the trace readers know them.

#include "platform/kernel/NtTypes.h"

const char* KxClientKindName(ULONG kind);
const char* KxStreamStateName(LONG state);
const char* KxStreamMessageName(ULONG code);
const char* KxPinKindName(ULONG kind);
