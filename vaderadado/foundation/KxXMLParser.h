#pragma once
// Reads XML into a tree of elements made by a factory, over expat. The tree returned in outRoot
// belongs to the caller, also after a failed parse (it may then hold the part built so far).

#include "vaderadado/foundation/IKxFile.h"
#include "vaderadado/foundation/KxXMLFactory.h"

namespace kxdrv {

// Elements nested deeper than this are refused, so that walking a tree never runs out of stack.
constexpr std::uint32_t kMaxXmlDepth = 1000;

// 0, the first failure of element creation, or KX_E_XML_REJECTED for a document that expat
// rejects (traced as "Error 0x%08x on line %d." with expat's error code and line).
KxResult parseXml(const char* buffer, std::uint32_t length, KxXMLFactory* factory, KxXMLObject** outRoot,
                  bool wantText, bool wantAttributes);

// Parses an open file from its current position to its end.
KxResult parseXmlFile(IKxFile* file, KxXMLFactory* factory, KxXMLObject** outRoot, bool wantText,
                      bool wantAttributes);

} // namespace kxdrv
