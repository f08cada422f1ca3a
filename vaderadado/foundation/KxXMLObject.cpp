#include "vaderadado/foundation/KxXMLObject.h"

#include <vector>

namespace kxdrv {

KxXMLObject::~KxXMLObject() {
    // Deletes the subtree without recursion: each element's children are taken out before it goes.
    std::vector<KxXMLObject*> pending;
    for (std::uint32_t i = 0; i < children_.count(); ++i) {
        pending.push_back(children_.at(i));
    }
    children_.clear();
    while (!pending.empty()) {
        KxXMLObject* element = pending.back();
        pending.pop_back();
        for (std::uint32_t i = 0; i < element->children_.count(); ++i) {
            pending.push_back(element->children_.at(i));
        }
        element->children_.clear();
        delete element;
    }
}

KxResult KxXMLObject::addChild(KxXMLObject* child) {
    child->parent_ = this;
    children_.append(child);
    return KX_OK;
}

KxResult KxXMLObject::setAttribute(const char*, const char*) {
    return KX_OK;
}

void KxXMLObject::endElement() {}

void KxXMLObject::trim() {
    for (std::uint32_t i = 0; i < children_.count(); ++i) {
        children_.at(i)->trim();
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

KxResult KxXMLObject::write(IKxFile* file, std::uint32_t depth) {
    for (std::uint32_t i = 0; i < children_.count(); ++i) {
        const KxResult result = children_.at(i)->write(file, depth + 1);
        if (kxFailed(result)) {
            return result;
        }
    }
    return KX_OK;
}

} // namespace kxdrv
