#pragma once
// Makes the elements of a parsed document: plain ones that keep only the structure. The full
// factory (KxXMLFactoryFull) makes elements that keep name, attributes and text.

#include "vaderadado/foundation/KxXMLObject.h"

namespace kxdrv {

class KxXMLFactory {
public:
    virtual ~KxXMLFactory() = default;
    virtual KxXMLObject* createObject(const char* name);

    // One start tag: makes the element, hands it the attribute map (which it then owns, also on
    // failure) and links it under parent.
    KxResult createElement(const char* name, KxXMLAttributes* attributes, KxXMLObject* parent,
                           KxXMLObject** outElement);
};

} // namespace kxdrv
