/*
 * Walks through a format, copying plain text and rebuilding its first floating conversion piece by
 * piece for Qt's sprintf. The index i is the shared reading position: the helpers move it past
 * what they accept. A rejected sequence is copied from its percent sign up to i, and the scan goes
 * on from there. The format itself is never passed to sprintf, only the rebuilt conversion.
 */
#include "app/controllayer/internal/DisplayFormat.h"

#include <QByteArray>

namespace {

// Wider fields or longer precisions than this are no display format; copied as text.
constexpr int kMaximumField = 99;

bool isFlag(QChar c) {
    return c == QLatin1Char('#') || c == QLatin1Char('0') || c == QLatin1Char('-') || c == QLatin1Char(' ') ||
           c == QLatin1Char('+') || c == QLatin1Char('\'');
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads digits at i; false when they give more than kMaximumField.
bool readField(const QString& format, int& i, int& field) {
    // Without digits the field is 0 and the call succeeds. For "1000" the value goes 1, 10, 100
    // and fails with i on the third digit, so the rest is later copied as text.
    field = 0;
    while (i < format.size() && isDigit(format[i])) {
        field = field * 10 + (format[i].unicode() - '0');
        if (field > kMaximumField) {
            return false;
        }
        ++i;
    }
    return true;
}

void skipLengthModifier(const QString& format, int& i) {
    if (i >= format.size()) {
        return;
    }
    const QChar c = format[i];
    // The modifier is skipped and not kept: after an L sprintf would read a long double, but a
    // double is passed. Thus "%lf" formats like "%f".
    if (c == QLatin1Char('h') || c == QLatin1Char('l')) {
        ++i;
        if (i < format.size() && format[i] == c) {
            ++i;
        }
    } else if (c == QLatin1Char('L') || c == QLatin1Char('q') || c == QLatin1Char('j') ||
               c == QLatin1Char('z') || c == QLatin1Char('t')) {
        ++i;
    }
}

bool isFloatingConversion(QChar c) {
    return c == QLatin1Char('f') || c == QLatin1Char('e') || c == QLatin1Char('g') || c == QLatin1Char('E') ||
           c == QLatin1Char('G');
}

} // namespace

QString formatDisplayValue(const QString& format, double value) {
    QString result;
    bool valueUsed = false;
    int i = 0;
    while (i < format.size()) {
        const int start = format.indexOf(QLatin1Char('%'), i);
        if (start < 0) {
            result += format.midRef(i);
            break;
        }
        result += format.midRef(i, start - i);
        i = start + 1;
        if (i < format.size() && format[i] == QLatin1Char('%')) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        QByteArray conversion("%");
        // Zeros in front of the width are taken here as flags: "%+08.2f" gives the flags + and 0,
        // then width 8.
        while (i < format.size() && isFlag(format[i])) {
            conversion += char(format[i].unicode());
            ++i;
        }
        int width = 0;
        bool fieldsValid = readField(format, i, width);
        if (width > 0) {
            conversion += QByteArray::number(width);
        }
        if (fieldsValid && i < format.size() && format[i] == QLatin1Char('.')) {
            ++i;
            // As in Qt, a point without digits leaves the precision unspecified.
            if (i < format.size() && isDigit(format[i])) {
                int precision = 0;
                fieldsValid = readField(format, i, precision);
                conversion += '.';
                conversion += QByteArray::number(precision);
            }
        }
        if (fieldsValid) {
            skipLengthModifier(format, i);
        }
        if (!fieldsValid || i >= format.size() || !isFloatingConversion(format[i]) || valueUsed) {
            // Not a conversion this formatter makes: the sequence so far stays as it was written.
            result += format.midRef(start, i - start);
            // i is at least one past the percent sign, so the loop moves on. In "%d Hz" only "%"
            // is copied here; "d Hz" follows as plain text.
            continue;
        }
        conversion += char(format[i].unicode());
        ++i;
        valueUsed = true;
        // The one conversion, with one double to read.
        result += QString::asprintf(conversion.constData(), value);
    }
    return result;
}
