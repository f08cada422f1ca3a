#pragma once

#include "foundation/KxVariant.h"

#include <json/value.h>

#include <cstddef>
#include <string>

// The styled JSON layout that the programs' data files use: members in name order, one space of
// indentation, short arrays on one line within a right margin of 74 columns, reals with six
// significant digits and their trailing zeros trimmed to one, and a final newline. jsoncpp's own
// writers fix the indentation or the real format differently, so the layout is written here.
std::string KxJsonStyledText(const Json::Value& root);

// The same text straight from a variant tree, as it reads once converted by KxVariantToJson
// (null values, NaN and buffers left out, integers narrowed to 32 bits, reals saturated at the
// largest float, non-text keys named ""). False, with text empty, when the root converts to null.
// The text's storage is reused: a caller that keeps it writes the next document without growing
// it again.
bool KxJsonStyledText(const KxVariant& root, std::string& text);

// A real as the styled text writes it ("%#.6g", trailing zeros trimmed to one).
std::string KxJsonRealText(double value);
