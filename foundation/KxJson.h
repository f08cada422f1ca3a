#pragma once
// Variant trees to and from JSON text, as the programs' data files hold them.

#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <json/value.h>

// Parses the buffer's bytes as one JSON document (comments allowed, any value as the root). On
// failure the variant is an empty dictionary and `error`, when given, holds the reader's
// messages. False also when the document is only null.
bool KxJsonParse(const KxBuffer& buffer, KxVariant& variant, KxString* error = nullptr);

// Writes the variant as styled JSON text into the buffer, which is reset first. False, with
// nothing written, when the variant converts to JSON null or the buffer is read-only.
bool KxJsonWrite(const KxVariant& variant, KxBuffer& buffer);

// One value each way; null members and elements are left out. False when the result is null.
bool KxJsonToVariant(const Json::Value& json, KxVariant& variant);
bool KxVariantToJson(const KxVariant& variant, Json::Value& json);
