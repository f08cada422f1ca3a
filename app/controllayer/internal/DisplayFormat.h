#pragma once
// Applies a display format to one number by the rules of Qt's sprintf: literal text, "%%", and
// one floating conversion (flags, width, precision; f, e, g, E or G). Any other "%" sequence, a
// second floating conversion included, is copied as text, so a format from a data file can never
// read an argument that is not there.

#include <QString>

QString formatDisplayValue(const QString& format, double value);
