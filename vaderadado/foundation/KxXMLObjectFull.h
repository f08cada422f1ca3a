#pragma once
// An XML element that keeps its name, its attributes (in key order) and its text.

#include "vaderadado/foundation/KxXMLObject.h"

#include <memory>

namespace kxdrv {

class KxXMLObjectFull : public KxXMLObject {
public:
    explicit KxXMLObjectFull(const char* name);
    ~KxXMLObjectFull() override;

    KxResult setAttribute(const char* name, const char* value) override;
    void trim() override;
    std::uint32_t attributeCount() const override;
    KxStringEx attributeName(std::uint32_t index) const override;
    KxStringEx attributeValue(const char* name) const override;
    KxResult setAttributeMap(KxXMLAttributes* map) override;
    void appendText(const char* data, std::uint32_t length) override;
    const char* name() const override { return name_.get(); }
    void setText(const char* text) override;
    KxStringEx text() const override { return text_; }
    KxResult write(IKxFile* file, std::uint32_t depth) override;

private:
    std::unique_ptr<char[]> name_;
    std::unique_ptr<KxXMLAttributes> attributes_;
    KxStringEx text_;
};

} // namespace kxdrv
