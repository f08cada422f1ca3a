#pragma once
// One band of a real property's display: values v with from <= v < to show as the format (a
// printf format with one floating conversion, or a plain text) applied to multiplier x v.

#include <QString>

struct DisplayRange {
    double from = 0.0;
    double to = 0.0;
    double multiplier = 1.0;
    QString format;

    bool operator==(const DisplayRange& other) const {
        return from == other.from && to == other.to && multiplier == other.multiplier &&
               format == other.format;
    }
    bool operator!=(const DisplayRange& other) const { return !(*this == other); }
};
