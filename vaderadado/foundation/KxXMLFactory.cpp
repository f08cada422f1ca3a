/*
 * Creates elements and joins them to the document tree. createElement fixes the order of steps,
 * while the virtual createObject decides the element's type.
 */
#include "vaderadado/foundation/KxXMLFactory.h"

#include "vaderadado/foundation/KxXMLFactoryFull.h"
#include "vaderadado/foundation/KxXMLObjectFull.h"

namespace kxdrv {

KxXMLObject* KxXMLFactory::createObject(const char*) {
    return new KxXMLObject;
}

KxXMLObject* KxXMLFactoryFull::createObject(const char* name) {
    return new KxXMLObjectFull(name);
}

KxResult KxXMLFactory::createElement(const char* name, KxXMLAttributes* attributes, KxXMLObject* parent,
                                     KxXMLObject** outElement) {
    KxXMLObject* element = createObject(name);
    *outElement = element;
    // An override of createObject may return null; the map has no owner yet and is freed here.
    if (element == nullptr) {
        delete attributes;
        return KX_E_FAIL;
    }
    const KxResult result = element->setAttributeMap(attributes);
    if (kxFailed(result)) {
        // The element is not linked to parent at this point, but outElement already holds it.
        return result;
    }
    return parent != nullptr ? parent->addChild(element) : result;
}

} // namespace kxdrv
