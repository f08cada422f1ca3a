#include "foundation/internal/KxJsonStyledWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kIndentSize = 1;
constexpr unsigned kRightMargin = 74;

std::string quoted(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length + 2);
    out += '"';
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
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
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

class StyledWriter {
public:
    std::string write(const Json::Value& root) {
        writeValue(root);
        document_ += '\n';
        return std::move(document_);
    }

private:
    void writeValue(const Json::Value& value) {
        switch (value.type()) {
        case Json::nullValue:
            pushValue("null");
            break;
        case Json::intValue:
            pushValue(std::to_string(value.asLargestInt()));
            break;
        case Json::uintValue:
            pushValue(std::to_string(value.asLargestUInt()));
            break;
        case Json::realValue:
            pushValue(KxJsonRealText(value.asDouble()));
            break;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (value.getString(&begin, &end)) {
                pushValue(quoted(begin, static_cast<std::size_t>(end - begin)));
            } else {
                pushValue("");
            }
            break;
        }
        case Json::booleanValue:
            pushValue(value.asBool() ? "true" : "false");
            break;
        case Json::arrayValue:
            writeArrayValue(value);
            break;
        case Json::objectValue:
            writeObjectValue(value);
            break;
        }
    }

    void writeObjectValue(const Json::Value& value) {
        Json::Value::Members members = value.getMemberNames();
        if (members.empty()) {
            pushValue("{}");
            return;
        }
        writeWithIndent("{");
        indent();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::string& name = members[i];
            writeWithIndent(quoted(name.data(), name.size()));
            document_ += " : ";
            writeValue(value[name]);
            if (i + 1 < members.size()) {
                document_ += ',';
            }
        }
        unindent();
        writeWithIndent("}");
    }

    void writeArrayValue(const Json::Value& value) {
        Json::ArrayIndex size = value.size();
        if (size == 0) {
            pushValue("[]");
            return;
        }
        std::vector<std::string> children;
        if (isMultilineArray(value, children)) {
            writeWithIndent("[");
            indent();
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                if (!children.empty()) {
                    writeWithIndent(children[i]);
                } else {
                    writeIndent();
                    writeValue(value[i]);
                }
                if (i + 1 < size) {
                    document_ += ',';
                }
            }
            unindent();
            writeWithIndent("]");
            return;
        }
        std::string line = "[ ";
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            if (i > 0) {
                line += ", ";
            }
            line += children[i];
        }
        line += " ]";
        pushValue(line);
    }

    // Fills `children` with the one-line texts of the elements when the array has no nested
    // containers; the array goes on one line only when those fit the margin.
    bool isMultilineArray(const Json::Value& value, std::vector<std::string>& children) {
        Json::ArrayIndex size = value.size();
        bool multiLine = size * 3 >= kRightMargin;
        for (Json::ArrayIndex i = 0; i < size && !multiLine; ++i) {
            const Json::Value& child = value[i];
            multiLine = (child.isArray() || child.isObject()) && !child.empty();
        }
        if (multiLine) {
            return true;
        }
        std::vector<std::string>* outer = childValues_;
        childValues_ = &children;
        std::size_t lineLength = 4 + (size - 1) * 2;
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            writeValue(value[i]);
            lineLength += children[i].size();
        }
        childValues_ = outer;
        return lineLength >= kRightMargin;
    }

    void pushValue(const std::string& text) {
        if (childValues_ != nullptr) {
            childValues_->push_back(text);
        } else {
            document_ += text;
        }
    }

    void writeIndent() {
        if (!document_.empty()) {
            char last = document_.back();
            if (last == ' ') {
                return;
            }
            if (last != '\n') {
                document_ += '\n';
            }
        }
        document_ += indentString_;
    }

    void writeWithIndent(const std::string& text) {
        writeIndent();
        document_ += text;
    }

    void indent() { indentString_.append(kIndentSize, ' '); }
    void unindent() { indentString_.resize(indentString_.size() - kIndentSize); }

    std::string document_;
    std::string indentString_;
    std::vector<std::string>* childValues_ = nullptr;
};

} // namespace

std::string KxJsonRealText(double value) {
    if (!std::isfinite(value)) {
        return "null"; // JSON has no spelling for these; callers leave them out
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%#.6g", value);
    char* last = buffer + std::strlen(buffer) - 1;
    if (*last != '0') {
        return buffer;
    }
    char* ch = last;
    while (ch > buffer && *ch == '0') {
        --ch;
    }
    char* lastNonZero = ch;
    while (ch >= buffer) {
        if (*ch >= '0' && *ch <= '9') {
            --ch;
            continue;
        }
        if (*ch == '.') {
            lastNonZero[2] = '\0';
        }
        break;
    }
    return buffer;
}

std::string KxJsonStyledText(const Json::Value& root) {
    return StyledWriter().write(root);
}
