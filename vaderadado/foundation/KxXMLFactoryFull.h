/*
 * Replaces only object creation; the inherited createElement attaches the attributes and links the
 * element.
 */
#pragma once

#include "vaderadado/foundation/KxXMLFactory.h"

namespace kxdrv {

class KxXMLFactoryFull : public KxXMLFactory {
public:
    KxXMLObject* createObject(const char* name) override;
};

} // namespace kxdrv
