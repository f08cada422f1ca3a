#pragma once
// Text conversion to and from UTF-16 for the panel's Windows calls.

#include "platform/win32/WinTypes.h"

// A new NUL-terminated UTF-16 copy of `byteCount` bytes of the text (0: the whole text), freed
// with delete[]; null for a null text or a text the code page cannot read.
char16_t* KxToUtf16(UINT codePage, const char* text, int byteCount = 0);
// A new NUL-terminated copy in the code page, freed with delete[]; null for a null text.
char* KxFromUtf16(UINT codePage, const char16_t* text);
