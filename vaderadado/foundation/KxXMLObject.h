#pragma once
// A plain XML element: it keeps only the structure (its parent and its children, which it owns).
// KxXMLObjectFull adds name, attributes and text.

#include "vaderadado/foundation/IKxFile.h"
#include "vaderadado/foundation/KxArray.h"
#include "vaderadado/foundation/KxMap.h"
#include "vaderadado/foundation/KxStringEx.h"

namespace kxdrv {

using KxXMLAttributes = KxMap<KxStringEx, KxStringEx>;

class KxXMLObject {
public:
    KxXMLObject() = default;
    // Deletes the whole subtree.
    virtual ~KxXMLObject();
    KxXMLObject(const KxXMLObject&) = delete;
    KxXMLObject& operator=(const KxXMLObject&) = delete;

    virtual KxResult addChild(KxXMLObject* child);
    virtual KxResult setAttribute(const char* name, const char* value);
    virtual void endElement();
    // Trims the text of every element of the subtree.
    virtual void trim();
    virtual std::uint32_t attributeCount() const;
    virtual KxStringEx attributeName(std::uint32_t index) const;
    virtual KxStringEx attributeValue(const char* name) const;
    // Takes ownership of map.
    virtual KxResult setAttributeMap(KxXMLAttributes* map);
    virtual void appendText(const char* data, std::uint32_t length);
    virtual const char* name() const;
    virtual void setText(const char* text);
    virtual KxStringEx text() const;
    // Writes the subtree as XML text on one line, each piece with one write of the open file.
    virtual KxResult write(IKxFile* file, std::uint32_t depth);

    std::uint32_t childCount() const { return m_children.count(); }
    // Throws the integer -1 for an index outside the children.
    KxXMLObject* child(std::uint32_t index) const { return m_children.at(index); }
    KxXMLObject* parent() const { return m_parent; }

private:
    KxXMLObject* m_parent = nullptr;
    KxArray<KxXMLObject*> m_children{8};
};

} // namespace kxdrv
