#pragma once
// The names the stream filter driver's traces give statuses and stream states.

#include "platform/kernel/NtTypes.h"

const char* KxNtStatusName(NTSTATUS status);
const char* KxKsStateName(ULONG state);
