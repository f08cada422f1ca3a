/*
 * Maintains the element tree and gives neutral defaults for content: setters discard their input
 * and getters return empty values or null. Trimming and writing pass through the children in
 * order, so a derived class can add its own content around these calls.
 */
#include "vaderadado/foundation/KxXMLObject.h"

#include <vector>

namespace kxdrv {

KxXMLObject::~KxXMLObject() {
    // Deletes the subtree without recursion: each element's children are taken out before it goes.
    std::vector<KxXMLObject*> pending;
    for (std::uint32_t i = 0; i < m_children.count(); ++i) {
        pending.push_back(m_children.at(i));
    }
    m_children.clear();
    while (!pending.empty()) {
        KxXMLObject* element = pending.back();
        pending.pop_back();
        for (std::uint32_t i = 0; i < element->m_children.count(); ++i) {
            pending.push_back(element->m_children.at(i));
        }
        // Without this, the element's own destructor would find its children again and delete
        // them, although they are still in pending.
        element->m_children.clear();
        delete element;
    }
}

// The child must not be null or already belong to another element, since both parents would then
// delete it.
KxResult KxXMLObject::addChild(KxXMLObject* child) {
    child->m_parent = this;
    m_children.append(child);
    return KX_OK;
}

KxResult KxXMLObject::setAttribute(const char*, const char*) {
    return KX_OK;
}

void KxXMLObject::endElement() {}

void KxXMLObject::trim() {
    for (std::uint32_t i = 0; i < m_children.count(); ++i) {
        m_children.at(i)->trim();
    }
}

std::uint32_t KxXMLObject::attributeCount() const {
    return 0;
}

KxStringEx KxXMLObject::attributeName(std::uint32_t) const {
    return KxStringEx();
}

KxStringEx KxXMLObject::attributeValue(const char*) const {
    return KxStringEx();
}

KxResult KxXMLObject::setAttributeMap(KxXMLAttributes* map) {
    // Ownership came with the call, so the unused map has to be freed here.
    delete map;
    return KX_OK;
}

void KxXMLObject::appendText(const char*, std::uint32_t) {}

const char* KxXMLObject::name() const {
    return nullptr;
}

void KxXMLObject::setText(const char*) {}

KxStringEx KxXMLObject::text() const {
    return KxStringEx();
}

// Writes nothing for the element itself. The first failing child ends the walk, and pieces already
// written stay in the file.
KxResult KxXMLObject::write(IKxFile* file, std::uint32_t depth) {
    for (std::uint32_t i = 0; i < m_children.count(); ++i) {
        const KxResult result = m_children.at(i)->write(file, depth + 1);
        if (kxFailed(result)) {
            return result;
        }
    }
    return KX_OK;
}

} // namespace kxdrv
