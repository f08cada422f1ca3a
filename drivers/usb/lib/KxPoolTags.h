#pragma once
// The USB driver's pool tags: blocks and library allocations, and objects of its operator new.

#include "platform/kernel/ExPool.h"

constexpr ULONG KX_TAG_DRIVER = KxPoolTag("KXD2");
constexpr ULONG KX_TAG_OBJECT = KxPoolTag("KXD+");
