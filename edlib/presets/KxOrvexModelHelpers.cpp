/*
 * Maps between model names, categories, block types and device codes by switches and short table
 * searches, and reshapes names, paths and values. Nothing is remembered between calls: results
 * leave as return values or through reference parameters. Unknown input yields a fallback code,
 * -1, null or an empty text, not an error, so a caller has to expect these as ordinary results.
 */
#include "edlib/presets/KxOrvexModelHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kIr1024 = "QS2_ImpulseResponse1024";
constexpr const char* kIr2048 = "QS2_ImpulseResponse2048";
// The full length of both names (4 + 15 + 4 characters), so a prefix test also accepts a name with
// a suffix behind it. Both names must keep this length.
constexpr std::size_t kIrPrefixLength = 23;
constexpr const char* kFxLoopPrefix = "QS2_FXLoop";
constexpr const char* kReturnPrefix = "QS2_Return";
constexpr std::size_t kLoopPrefixLength = 10;

struct NamedCode {
    const char* name;
    int code;
};

// These codes stay within the 8 to 14 that KxOrvexBlockTypeForDeviceCode turns into type 7; a code
// outside that range would not come back as this type.
constexpr NamedCode kFxLoopCodes[] = {
    {"QS2_FXLoopMono1", 9},  {"QS2_FXLoopMono2", 10},     {"QS2_FXLoopMono3", 11},
    {"QS2_FXLoopMono4", 12}, {"QS2_FXLoopStereo1_2", 13}, {"QS2_FXLoopStereo3_4", 14},
};

constexpr NamedCode kReturnCodes[] = {
    {"QS2_ReturnMono1", 2}, {"QS2_ReturnMono2", 3},     {"QS2_ReturnMono3", 4},
    {"QS2_ReturnMono4", 5}, {"QS2_ReturnStereo1_2", 6}, {"QS2_ReturnStereo3_4", 7},
};

constexpr NamedCode kSplitTypes[] = {
    {"QS2_AppDSPFlowSplitY", 0},
    {"QS2_AppDSPFlowSplitAB", 1},
    {"QS2_AppDSPFlowSplitXOver", 2},
};

struct ExtraParam {
    int blockClass;
    int key;
    const char* name;
};

// Both rows have key 0, so a key identifies a property only together with its block class.
constexpr ExtraParam kExtraParams[] = {{2, 0, "@mic"}, {7, 0, "@trails"}};

// The forbidden printable characters of a device preset name.
constexpr const char* kForbidden = "\\|/~`<>[]{}";

// strncmp stops at the terminator of a shorter text, which then does not match and is not read
// past its end.
bool startsWith(const KxString& text, const char* prefix, std::size_t length) {
    return std::strncmp(text.c_str(), prefix, length) == 0;
}

// The whole name must match a row. The caller picks the fallback: 1 for loops and returns, 0 for
// split types.
template <std::size_t N> int codeOf(const NamedCode (&table)[N], const KxString& name, int otherwise) {
    for (const NamedCode& row : table) {
        if (std::strcmp(name.c_str(), row.name) == 0) {
            return row.code;
        }
    }
    return otherwise;
}

int extraParamClass(int blockClass) {
    return blockClass == 4 ? 2 : blockClass;
}

// Bytes of the sequence that a lead byte announces; 0 for a byte that cannot start one.
int leadLength(std::uint8_t byte) {
    if (byte < 0x80) {
        return 1;
    }
    if (byte < 0xC0) {
        return 0;
    }
    if (byte < 0xE0) {
        return 2;
    }
    if (byte < 0xF0) {
        return 3;
    }
    if (byte < 0xF8) {
        return 4;
    }
    // Five and six byte forms are counted too, so that KxOrvexSanitizePresetName replaces such a
    // sequence by one '?' instead of ending the name there.
    if (byte < 0xFC) {
        return 5;
    }
    if (byte < 0xFE) {
        return 6;
    }
    return 0;
}

// Integers are read at 64 bits so that 0x100000000 is not cut to 0. A NaN counts as nonzero; types
// not listed give false.
bool isNonZero(const KxVariant& value) {
    switch (value.type()) {
    case KxVariant::TypeInt8:
    case KxVariant::TypeInt16:
    case KxVariant::TypeInt32:
    case KxVariant::TypeInt64:
        return value.toInt64() != 0;
    case KxVariant::TypeUInt8:
    case KxVariant::TypeUInt16:
    case KxVariant::TypeUInt32:
    case KxVariant::TypeUInt64:
        return value.toUInt64() != 0;
    case KxVariant::TypeFloat:
        return value.toFloat() != 0.0f;
    case KxVariant::TypeBool:
        return value.toBool();
    default:
        return false;
    }
}

// Rounded half away from zero; values beyond the int32 range stop at its ends, NaN gives 0.
std::int32_t roundToInt32(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The half is added away from zero before cutting: 2.5 becomes 3 and -2.5 becomes -3. The sum
    // is made in double because a large float has no room for the half.
    const double rounded = value >= 0.0f ? std::trunc(double(value) + 0.5) : std::trunc(double(value) - 0.5);
    // Tested before the cast, since converting a double outside the int32 range is undefined
    // behaviour.
    if (rounded >= double(INT32_MAX)) {
        return INT32_MAX;
    }
    if (rounded <= double(INT32_MIN)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(rounded);
}

} // namespace

// hasTrails counts only for categories without a case of their own. Category 13 gives 1 whatever
// the flag says, unlike category 1.
int KxOrvexBlockTypeForCategory(int category, bool hasTrails, bool flag) {
    switch (category) {
    case 0:
        return -1;
    case 1:
        return flag ? 3 : 1;
    case 2:
        return flag ? 4 : 2;
    case 13:
        return 1;
    case 15:
        return 6;
    case 16:
        return 5;
    default:
        return hasTrails ? 7 : 0;
    }
}

// The flag matters only for the 1024 model of type 5; the 2048 model is 20 either way. A type 7
// model that is no loop gives 8, while a loop name missing from the table gives 1.
int KxOrvexDeviceBlockCode(int type, const KxString& model, bool flag) {
    switch (type) {
    case 1:
        return 17;
    case 2:
        return 15;
    case 3:
        return 18;
    case 4:
        return 16;
    case 5:
        if (startsWith(model, kIr1024, kIrPrefixLength)) {
            return flag ? 21 : 19;
        }
        return startsWith(model, kIr2048, kIrPrefixLength) ? 20 : 1;
    case 6:
        return 22;
    case 7:
        if (!startsWith(model, kFxLoopPrefix, kLoopPrefixLength)) {
            return 8;
        }
        return codeOf(kFxLoopCodes, model, 1);
    default:
        if (!startsWith(model, kReturnPrefix, kLoopPrefixLength)) {
            return 1;
        }
        return codeOf(kReturnCodes, model, 1);
    }
}

// Not a full inverse of KxOrvexDeviceBlockCode: codes 1 to 7 and unknown ones all give type 0, and
// the model behind a code is lost.
int KxOrvexBlockTypeForDeviceCode(int code) {
    if (code >= 8 && code <= 14) {
        return 7;
    }
    switch (code) {
    case 15:
        return 2;
    case 16:
        return 4;
    case 17:
        return 1;
    case 18:
        return 3;
    case 19:
    case 20:
    case 21:
        return 5;
    case 22:
        return 6;
    default:
        return 0;
    }
}

// Compares the whole name, unlike the prefix test in KxOrvexDeviceBlockCode: a 1024 name with
// "Mono" appended gives 0 here but still 19 or 21 there.
int KxOrvexImpulseResponseSize(const KxString& model) {
    if (std::strcmp(model.c_str(), kIr1024) == 0) {
        return 1;
    }
    return std::strcmp(model.c_str(), kIr2048) == 0 ? 2 : 0;
}

// At most one suffix goes: "AmpStereo" has 9 characters and is cut to 3. False covers both a
// removed "Mono" and a name left as it was.
bool KxOrvexStripChannelSuffix(KxString& name) {
    const int count = static_cast<int>(name.charCount());
    if (name.right(4) == KxString("Mono")) {
        name.truncate(count - 4);
        return false;
    }
    if (name.right(6) == KxString("Stereo")) {
        name.truncate(count - 6);
        return true;
    }
    return false;
}

// The available variants outweigh the wish: a model with only a stereo variant gets "Stereo" even
// when stereoWanted is false.
KxString KxOrvexModelWithChannelSuffix(const KxString& base, bool hasMono, bool hasStereo,
                                       bool stereoWanted) {
    if (hasMono && (!hasStereo || !stereoWanted)) {
        return base + "Mono";
    }
    if (hasStereo) {
        return base + "Stereo";
    }
    return base;
}

int KxOrvexBlockExtraParamId(const KxString& name, int blockClass) {
    const int wanted = extraParamClass(blockClass);
    for (const ExtraParam& row : kExtraParams) {
        if (row.blockClass == wanted && std::strcmp(name.c_str(), row.name) == 0) {
            return row.key;
        }
    }
    return -1;
}

const char* KxOrvexBlockExtraParamName(int key, int blockClass) {
    const int wanted = extraParamClass(blockClass);
    for (const ExtraParam& row : kExtraParams) {
        if (row.blockClass == wanted && row.key == key) {
            return row.name;
        }
    }
    return nullptr;
}

int KxOrvexSplitTypeIndex(const KxString& model) {
    return codeOf(kSplitTypes, model, 0);
}

void KxStringTakeHead(KxString& head, KxString& string, char16_t separator) {
    const int at = string.indexOf(separator);
    if (at < 0) {
        head = string;
        string = KxString();
        return;
    }
    head = string.left(at);
    string = string.mid(at + 1);
}

void KxOrvexSplitParamPath(const KxString& path, int& dsp, KxString& first, KxString& second,
                           KxString& third) {
    // Works on a copy, so path may be the same object as one of the outputs that are cleared
    // below.
    KxString rest = path;
    KxString head;
    KxStringTakeHead(head, rest, u'.');
    first = KxString();
    second = KxString();
    third = KxString();
    if (std::strncmp(head.c_str(), "dsp", 3) == 0) {
        // Index 3 exists because three characters matched; at worst it is the terminator. Only one
        // digit is read, so "dsp12.a.b" gives DSP 1.
        const char digit = head.c_str()[3];
        dsp = digit >= '0' && digit <= '9' ? digit - '0' : -1;
        KxStringTakeHead(first, rest, u'.');
        KxStringTakeHead(second, rest, u'.');
        KxStringTakeHead(third, rest, u'.');
        return;
    }
    dsp = -1;
    first = head;
    KxStringTakeHead(second, rest, u'.');
    KxStringTakeHead(third, rest, u'.');
}

KxString KxOrvexSanitizePresetName(const KxString& name, int maximum) {
    // The limit is applied before any replacement, and each character yields at most one, so the
    // result cannot grow past it.
    const KxString source = maximum == -1 ? name : name.left(maximum);
    const char* p = source.c_str();
    KxString result;
    while (*p != '\0') {
        const auto byte = static_cast<std::uint8_t>(*p);
        const int length = leadLength(byte);
        if (length == 0) {
            break;
        }
        if (length == 1) {
            const bool forbidden = byte < 0x20 || byte == 0x7F || std::strchr(kForbidden, *p) != nullptr;
            result.append(forbidden ? u'?' : static_cast<char16_t>(byte));
            ++p;
            continue;
        }
        // A sequence cut short by the end of the name still stands for one character.
        result.append(u'?');
        for (int i = 0; i < length && *p != '\0'; ++i) {
            ++p;
        }
    }
    return result;
}

// An integer stays as it is for kind 0, whatever its width. For kinds 0 and 1 a bool becomes 1 or
// 0 and a type that is neither number nor bool becomes 0; for kind 2 even 0.2 is true.
void KxOrvexCoerceValue(KxVariant& value, int kind) {
    const bool isFloat = value.type() == KxVariant::TypeFloat;
    const bool isBool = value.type() == KxVariant::TypeBool;
    switch (kind) {
    case 0:
        if (value.isInteger()) {
            return;
        }
        if (isFloat) {
            value = KxVariant(roundToInt32(value.toFloat()));
        } else {
            value = KxVariant(static_cast<std::int32_t>(isBool && value.toBool() ? 1 : 0));
        }
        return;
    case 1:
        if (isFloat) {
            return;
        }
        if (value.isInteger()) {
            value = KxVariant(static_cast<float>(value.toInt32()));
        } else {
            value = KxVariant(isBool && value.toBool() ? 1.0f : 0.0f);
        }
        return;
    case 2:
        if (!isBool) {
            value = KxVariant(isNonZero(value));
        }
        return;
    default:
        value = KxVariant(static_cast<std::int32_t>(0));
        return;
    }
}
