/*
 * Turns the bytes of a web reply into a payload and an outcome, keeping no state between calls.
 * The outputs are reset first, so every exit leaves them defined, and a refused reply takes its
 * code from the digit reader.
 */
#include "updater/app/internal/ZtWebReply.h"

#include "foundation/KxJson.h"

std::int32_t ZtWebCodeFromText(const KxString& text) {
    std::int64_t value = 0;
    for (const char* c = text.c_str(); *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        // The sum is 64 bits wide and checked after each digit, so it cannot overflow:
        // "2147483648" returns 2147483647, "12ab" gives 12 and "-8" gives 0.
        if (value > INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<std::int32_t>(value);
}

bool ZtWebDecodeReply(const KxBuffer& reply, KxVariant& data, std::int32_t& code, KxString& text) {
    data.setToDictionary();
    code = 0;
    text = "";
    if (reply.length() == 0) {
        code = -8;
        text = "No data received";
        return false;
    }
    KxVariant root;
    if (!KxJsonParse(reply, root)) {
        code = -5;
        text = "Malformed JSON data";
        return false;
    }
    const KxVariant& constRoot = root;
    const KxVariant& result = constRoot.valueForKey("result");
    const KxVariant& status = result.valueForKey("status");
    if (status.type() == KxVariant::TypeString && status.stringValue() == KxString("OK")) {
        const KxVariant& payload = constRoot.valueForKey("data");
        if (payload.isNull()) {
            code = -8;
            text = "No data received";
        } else {
            data = payload;
        }
        return true;
    }
    code = ZtWebCodeFromText(result.valueForKey("code").toString());
    text = result.valueForKey("string").toString();
    return false;
}
