#pragma once

#include <json/value.h>

#include <string>

// The styled JSON layout that the programs' data files use: members in name order, one space of
// indentation, short arrays on one line within a right margin of 74 columns, reals with six
// significant digits and their trailing zeros trimmed to one, and a final newline. jsoncpp's own
// writers fix the indentation or the real format differently, so the layout is written here over
// jsoncpp's value model.
std::string KxJsonStyledText(const Json::Value& root);

// A real as the styled text writes it ("%#.6g", trailing zeros trimmed to one).
std::string KxJsonRealText(double value);
