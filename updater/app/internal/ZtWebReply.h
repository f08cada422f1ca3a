#pragma once
// The web service's reply envelope: {"result": {"status", "code", "string"}, "data"}.

#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

// True for status "OK", with data copied out (an empty dictionary when missing or null, and
// then code -8 "No data received" to record). False with the envelope's code and string, or -8
// for an empty reply and -5 for one that is not JSON. code 0 and "" when there is nothing to
// record.
bool ZtWebDecodeReply(const KxBuffer& reply, KxVariant& data, std::int32_t& code, KxString& text);

// The leading decimal digits of a text as a number (0 when none; saturated at INT32_MAX).
std::int32_t ZtWebCodeFromText(const KxString& text);
