/*
 * Holds one XML element's own data behind the KxXMLObject interface. The name and attribute map
 * sit in unique_ptr members and are freed with the element, and the getters for attributes and
 * text return string objects by value.
 */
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
    // The pointer leads into m_name, so it must not be used after the element is gone.
    const char* name() const override { return m_name.get(); }
    void setText(const char* text) override;
    KxStringEx text() const override { return m_text; }
    KxResult write(IKxFile* file, std::uint32_t depth) override;

private:
    std::unique_ptr<char[]> m_name;
    std::unique_ptr<KxXMLAttributes> m_attributes;
    KxStringEx m_text;
};

} // namespace kxdrv
