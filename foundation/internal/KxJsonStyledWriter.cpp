/*
 * Turns a jsoncpp value or a KxVariant tree into styled JSON text through one shared layout.
 * StyledWriter is a template over a model; JsonModel and VariantModel answer the same questions
 * about a value (its kind, its scalar, its elements and members), so the layout code never touches
 * either tree type directly. writeValue descends recursively and appends to the document, except
 * while an array is tried on one line: target() then diverts the element texts into separate
 * strings whose lengths decide the layout. Scalars end in appendQuoted, appendInteger and
 * realText. The writer's lists hold pointers into the tree, which must stay unchanged during a
 * write.
 */
#include "foundation/internal/KxJsonStyledWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr unsigned kIndentSize = 1;
constexpr unsigned kRightMargin = 74;
// Room for any real as realText writes it.
constexpr std::size_t kRealTextSize = 32;

void appendQuoted(std::string& out, const char* text, std::size_t length) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // would be taken for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, sizeof escape);
            break;
        }
        }
    }
    out.append(text + plain, length - plain);
    out += '"';
}

template <typename T> void appendInteger(std::string& out, T value) {
    // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
    // out of room and its error code needs no check.
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, std::size_t(end.ptr - digits));
}

// "%#.6g" with the trailing zeros of the fraction trimmed to one, from the exact six-digit
// rounding of std::to_chars: the exponent of that rounding picks the fixed form for -4 to 5,
// whose digits are then the same six.
std::size_t realText(double value, char* out) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4); // JSON has no spelling for these; callers leave them out
        return 4;
    }
    char scientific[kRealTextSize];
    // Precision 5 gives one digit before the point and five after it. Rounding comes first, so the
    // exponent read below already includes a carry: 9.999999 becomes 1.00000e+01.
    const std::to_chars_result end =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific, 5);
    const std::size_t scientificLength = std::size_t(end.ptr - scientific);
    const bool negative = scientific[0] == '-';
    const char* mantissa = scientific + (negative ? 1 : 0); // d.ddddde+XX
    const char digits[6] = {mantissa[0], mantissa[2], mantissa[3], mantissa[4], mantissa[5], mantissa[6]};
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over. In 1.25000e+01 the
    // sign is at index 8 and parsing starts at 9, giving 1.
    std::from_chars(mantissa + (mantissa[8] == '+' ? 9 : 8), end.ptr, exponent);

    std::size_t length = 0;
    // 999999.7 rounds to 1.00000e+06 and is written as 1.e+06, whereas 1000000 itself fails the
    // second test and is written as 1.00000e+06.
    if (exponent == 6 && std::fabs(value) < 1e6) {
        // The C library picks the fixed form by the exponent before rounding and keeps its zero
        // fraction digits when rounding up to 10^6 moves the value into the exponent form; the
        // files have always held that spelling.
        const char* text = negative ? "-1.e+06" : "1.e+06";
        length = std::strlen(text);
        std::memcpy(out, text, length);
        return length;
    }
    if (exponent < -4 || exponent >= 6) {
        std::memcpy(out, scientific, scientificLength);
        length = scientificLength;
    } else {
        if (negative) {
            out[length++] = '-';
        }
        // The point follows the digit whose index equals the exponent: 12.5 has the digits 125000
        // and exponent 1, giving 12.5000. With exponent 5 the point comes last, so 123456 is
        // written as "123456." with no fraction digit.
        if (exponent >= 0) {
            for (int i = 0; i < 6; ++i) {
                out[length++] = digits[i];
                if (i == exponent) {
                    out[length++] = '.';
                }
            }
        } else {
            out[length++] = '0';
            out[length++] = '.';
            // One zero for each step of the exponent below -1: 0.0012345 has exponent -3, so two
            // zeros precede its digits and the text is 0.00123450.
            for (int i = -1; i > exponent; --i) {
                out[length++] = '0';
            }
            for (char digit : digits) {
                out[length++] = digit;
            }
        }
    }

    // Text that ends in another character has no zeros to trim; this covers 100000. with its final
    // point and 1.00000e+07.
    if (out[length - 1] != '0') {
        return length;
    }
    std::size_t ch = length - 1;
    while (ch > 0 && out[ch] == '0') {
        --ch;
    }
    const std::size_t lastNonZero = ch;
    // Walks back over digits to learn what the trailing zeros belong to. Reaching the point means
    // a fraction, which is cut to one zero after the last other character: 2.50000 becomes 2.50
    // and 1.00000 becomes 1.0. Reaching an exponent's sign means the zeros are part of the
    // exponent, so 1.00000e+10 stays whole.
    for (;;) {
        if (out[ch] >= '0' && out[ch] <= '9') {
            if (ch == 0) {
                return length;
            }
            --ch;
            continue;
        }
        return out[ch] == '.' ? std::min(length, lastNonZero + 2) : length;
    }
}

// The common vocabulary of the two models. writeValue picks the accessor by this kind, so a
// model's kind() must agree with what its accessors can deliver.
enum class Kind { Null, Int, UInt, Real, String, Bool, Array, Object };

// Borrows the name and the value from the tree without owning them. The name is measured by
// length, so it may contain zero bytes.
template <typename Value> struct Member {
    const char* name;
    std::size_t length;
    const Value* value;
};

// Orders names by unsigned bytes, a prefix before the longer name: "ab" comes before "abc". Equal
// names are not before each other in either direction, which VariantModel::members relies on to
// find duplicates.
template <typename Value> bool nameBefore(const Member<Value>& a, const Member<Value>& b) {
    const int order = std::memcmp(a.name, b.name, std::min(a.length, b.length));
    return order < 0 || (order == 0 && a.length < b.length);
}

// jsoncpp's own values, as they stand.
struct JsonModel {
    using Value = Json::Value;

    static Kind kind(const Value& value) {
        switch (value.type()) {
        case Json::nullValue:
            return Kind::Null;
        case Json::intValue:
            return Kind::Int;
        case Json::uintValue:
            return Kind::UInt;
        case Json::realValue:
            return Kind::Real;
        case Json::stringValue:
            return Kind::String;
        case Json::booleanValue:
            return Kind::Bool;
        case Json::arrayValue:
            return Kind::Array;
        case Json::objectValue:
            return Kind::Object;
        }
        return Kind::Null;
    }
    static std::int64_t intValue(const Value& value) { return value.asLargestInt(); }
    static std::uint64_t uintValue(const Value& value) { return value.asLargestUInt(); }
    static double realValue(const Value& value) { return value.asDouble(); }
    static bool boolValue(const Value& value) { return value.asBool(); }
    static void appendString(std::string& out, const Value& value) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end)) {
            appendQuoted(out, begin, std::size_t(end - begin));
        }
    }
    static bool isEmpty(const Value& value) { return value.empty(); }
    // Null elements are kept, so an array of three nulls is written with three entries;
    // VariantModel drops them instead.
    static void elements(const Value& value, std::vector<const Value*>& out) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            out.push_back(&value[i]);
        }
    }
    // jsoncpp keeps object members in a map ordered by name with unique keys, so nothing is sorted
    // or merged here.
    static void members(const Value& value, std::vector<Member<Value>>& out) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const char* end = nullptr;
            const char* name = it.memberName(&end);
            out.push_back({name, std::size_t(end - name), &*it});
        }
    }
};

// Variant trees, read as KxVariantToJson converts them.
struct VariantModel {
    using Value = KxVariant;

    static Kind kind(const Value& value) {
        switch (value.type()) {
        case KxVariant::TypeInt8:
        case KxVariant::TypeInt16:
        case KxVariant::TypeInt32:
        case KxVariant::TypeInt64:
            return Kind::Int;
        case KxVariant::TypeUInt8:
        case KxVariant::TypeUInt16:
        case KxVariant::TypeUInt32:
        case KxVariant::TypeUInt64:
            return Kind::UInt;
        case KxVariant::TypeFloat:
            // NaN counts as null here, so it is filtered out of arrays and dictionaries together
            // with real nulls and never reaches the clamp in realValue.
            return std::isnan(value.toFloat()) ? Kind::Null : Kind::Real;
        case KxVariant::TypeString:
            return Kind::String;
        case KxVariant::TypeBool:
            return Kind::Bool;
        case KxVariant::TypeArray:
            return Kind::Array;
        case KxVariant::TypeDictionary:
            return Kind::Object;
        case KxVariant::TypeNull:
        case KxVariant::TypeBuffer:
            return Kind::Null;
        }
        return Kind::Null;
    }
    static std::int64_t intValue(const Value& value) { return value.toInt32(); }
    static std::uint64_t uintValue(const Value& value) { return value.toUInt32(); }
    // Infinities become the largest float of the same sign, so realText always gets a finite
    // number from this model and writes 3.40282e+38 for positive infinity.
    static double realValue(const Value& value) {
        const float largest = std::numeric_limits<float>::max();
        return double(std::clamp(value.toFloat(), -largest, largest));
    }
    static bool boolValue(const Value& value) { return value.toBool(); }
    static void appendString(std::string& out, const Value& value) {
        const KxString* text = value.stringObject();
        appendQuoted(out, text != nullptr ? text->c_str() : "", text != nullptr ? text->byteLength() : 0);
    }
    // A container whose entries all read as null counts as empty, because elements and members
    // would yield nothing for it. The two views must agree: isMultilineArray lets an empty
    // container into the one-line attempt, and a container that then had entries would write its
    // brackets into the document in the middle of that attempt.
    static bool isEmpty(const Value& value) {
        if (const KxVariant::Array* array = value.arrayValue()) {
            for (int i = 0; i < array->count(); ++i) {
                if (kind(array->at(i)) != Kind::Null) {
                    return false;
                }
            }
        } else if (const KxVariant::Dictionary* dictionary = value.dictionaryValue()) {
            for (auto it = dictionary->begin(); !it.isEnd(); ++it) {
                if (kind(it.value()) != Kind::Null) {
                    return false;
                }
            }
        }
        return true;
    }
    static void elements(const Value& value, std::vector<const Value*>& out) {
        if (const KxVariant::Array* array = value.arrayValue()) {
            for (int i = 0; i < array->count(); ++i) {
                if (kind(array->at(i)) != Kind::Null) {
                    out.push_back(&array->at(i));
                }
            }
        }
    }
    // Entries in key order, which for texts is mostly their byte order already; keys that are no
    // text all get the name "", and of equal names the last one counts, as when converted.
    static void members(const Value& value, std::vector<Member<Value>>& out) {
        const KxVariant::Dictionary* dictionary = value.dictionaryValue();
        if (dictionary == nullptr) {
            return;
        }
        // The list may already hold the members of enclosing objects, so the checks, the sort and
        // the erase below work only from this index on.
        const std::size_t first = out.size();
        bool ordered = true;
        for (auto it = dictionary->begin(); !it.isEnd(); ++it) {
            if (kind(it.value()) == Kind::Null) {
                continue;
            }
            const KxString* key = it.key().stringObject();
            const Member<Value> member = {key != nullptr ? key->c_str() : "",
                                          key != nullptr ? key->byteLength() : 0, &it.value()};
            // Stays true only while the names rise strictly. A repeated name clears it too, so
            // duplicates always go through the sort and merge below.
            ordered = ordered && (out.size() == first || nameBefore(out.back(), member));
            out.push_back(member);
        }
        if (ordered) {
            return;
        }
        const auto begin = out.begin() + std::ptrdiff_t(first);
        // Stability keeps equal names in dictionary order, so the last of them is the one to keep.
        // Entries b=1, a=2, a=3 sort to a=2, a=3, b=1 and are reduced to a=3, b=1.
        std::stable_sort(begin, out.end(), nameBefore<Value>);
        auto kept = begin;
        for (auto it = begin; it != out.end(); ++it) {
            // After the sort, a name that is not before its successor must equal it.
            if (it + 1 != out.end() && !nameBefore(*it, *(it + 1))) {
                continue; // a later one of the same name follows
            }
            *kept++ = *it;
        }
        out.erase(kept, out.end());
    }
};

// Layout state for one document. Nested containers share m_members and m_elements as stacks: each
// call appends its own range, works by index from its start and cuts the list back before
// returning.
template <typename Model> class StyledWriter {
public:
    using Value = typename Model::Value;

    explicit StyledWriter(std::string& document) : m_document(document) {}

    void write(const Value& root) {
        // Clearing keeps the string's capacity, so a reused string is not allocated again unless
        // the document outgrows it.
        m_document.clear();
        m_document.reserve(4096);
        writeValue(root);
        m_document += '\n';
    }

private:
    // Where a value goes: the document, or the next one-line text of an array's elements.
    std::string& target() {
        if (m_childValues != nullptr) {
            m_childValues->emplace_back();
            return m_childValues->back();
        }
        return m_document;
    }

    void writeValue(const Value& value) {
        switch (Model::kind(value)) {
        case Kind::Null:
            target() += "null";
            break;
        case Kind::Int:
            appendInteger(target(), Model::intValue(value));
            break;
        case Kind::UInt:
            appendInteger(target(), Model::uintValue(value));
            break;
        case Kind::Real: {
            char text[kRealTextSize];
            const std::size_t length = realText(Model::realValue(value), text);
            target().append(text, length);
            break;
        }
        case Kind::String:
            Model::appendString(target(), value);
            break;
        case Kind::Bool:
            target() += Model::boolValue(value) ? "true" : "false";
            break;
        case Kind::Array:
            writeArrayValue(value);
            break;
        case Kind::Object:
            writeObjectValue(value);
            break;
        }
    }

    // Members and elements of the containers being written share one list each; a container's
    // own are those from where it began.
    void writeObjectValue(const Value& value) {
        const std::size_t first = m_members.size();
        Model::members(value, m_members);
        const std::size_t count = m_members.size() - first;
        if (count == 0) {
            target() += "{}";
            return;
        }
        writeWithIndent("{");
        indent();
        for (std::size_t i = 0; i < count; ++i) {
            // Copied, not referenced: writing a nested object appends to m_members and may move
            // its storage.
            const Member<Value> member = m_members[first + i];
            writeIndent();
            appendQuoted(m_document, member.name, member.length);
            m_document += " : ";
            // The name ends in a space, which makes writeIndent do nothing, so a nested opening
            // bracket stays on the line of its name: "a" : {
            writeValue(*member.value);
            if (i + 1 < count) {
                m_document += ',';
            }
        }
        unindent();
        writeWithIndent("}");
        m_members.resize(first);
    }

    void writeArrayValue(const Value& value) {
        const std::size_t first = m_elements.size();
        Model::elements(value, m_elements);
        const std::size_t size = m_elements.size() - first;
        if (size == 0) {
            target() += "[]";
            return;
        }
        std::vector<std::string> children;
        // Leaves children empty when the array is broken by its element count or by a nested
        // container, and filled when the finished texts were merely too long. The loop below tells
        // the cases apart by that and reuses the finished texts instead of writing the elements
        // twice.
        if (isMultilineArray(first, size, children)) {
            writeWithIndent("[");
            indent();
            for (std::size_t i = 0; i < size; ++i) {
                if (!children.empty()) {
                    writeWithIndent(children[i]);
                } else {
                    writeIndent();
                    // The reference leads into the tree, not into m_elements, so nested arrays may
                    // grow that list meanwhile.
                    writeValue(*m_elements[first + i]);
                }
                if (i + 1 < size) {
                    m_document += ',';
                }
            }
            unindent();
            writeWithIndent("]");
        } else {
            std::string& line = target();
            line += "[ ";
            for (std::size_t i = 0; i < size; ++i) {
                if (i > 0) {
                    line += ", ";
                }
                line += children[i];
            }
            line += " ]";
        }
        m_elements.resize(first);
    }

    // Fills `children` with the one-line texts of the elements when the array has no nested
    // containers; the array goes on one line only when those fit the margin.
    bool isMultilineArray(std::size_t first, std::size_t size, std::vector<std::string>& children) {
        // An element takes at least about three columns with its separator, so from 25 elements on
        // (75 against 74) the array is broken without writing any text. Below that, one non-empty
        // nested container is enough to break it.
        bool multiLine = size * 3 >= kRightMargin;
        for (std::size_t i = 0; i < size && !multiLine; ++i) {
            const Value& child = *m_elements[first + i];
            const Kind kind = Model::kind(child);
            multiLine = (kind == Kind::Array || kind == Kind::Object) && !Model::isEmpty(child);
        }
        if (multiLine) {
            return true;
        }
        // From here writeValue adds one string to children per element, since nested containers
        // that remain are empty and write just their brackets. The previous target is put back
        // before returning.
        std::vector<std::string>* outer = m_childValues;
        m_childValues = &children;
        // Brackets with their spaces take 4 columns and each separator 2, so [ 1, 2, 3 ] counts 4
        // + 4 + 3 = 11. The size must not be 0 here. Indentation and a preceding member name are
        // not counted; 73 columns still fit, 74 do not.
        std::size_t lineLength = 4 + (size - 1) * 2;
        for (std::size_t i = 0; i < size; ++i) {
            writeValue(*m_elements[first + i]);
            lineLength += children[i].size();
        }
        m_childValues = outer;
        return lineLength >= kRightMargin;
    }

    // Starts a new indented line unless the text already ends in a space, which means that a name
    // or an indentation has just been written. That lets an array element call this and then open
    // an object, which calls it again, without a second line break. An empty document gets no
    // leading newline.
    void writeIndent() {
        if (!m_document.empty()) {
            const char last = m_document.back();
            if (last == ' ') {
                return;
            }
            if (last != '\n') {
                m_document += '\n';
            }
        }
        m_document += m_indentString;
    }

    void writeWithIndent(const std::string& text) {
        writeIndent();
        m_document += text;
    }
    void writeWithIndent(const char* text) {
        writeIndent();
        m_document += text;
    }

    void indent() { m_indentString.append(kIndentSize, ' '); }
    void unindent() { m_indentString.resize(m_indentString.size() - kIndentSize); }

    std::string& m_document;
    std::string m_indentString;
    std::vector<std::string>* m_childValues = nullptr;
    std::vector<Member<Value>> m_members;
    std::vector<const Value*> m_elements;
};

} // namespace

std::string KxJsonRealText(double value) {
    char text[kRealTextSize];
    return std::string(text, realText(value, text));
}

std::string KxJsonStyledText(const Json::Value& root) {
    std::string text;
    StyledWriter<JsonModel>(text).write(root);
    return text;
}

bool KxJsonStyledText(const KxVariant& root, std::string& text) {
    text.clear();
    // Tested before the writer starts, because writeValue would write a null root as the word
    // null.
    if (VariantModel::kind(root) == Kind::Null) {
        return false;
    }
    StyledWriter<VariantModel>(text).write(root);
    return true;
}
