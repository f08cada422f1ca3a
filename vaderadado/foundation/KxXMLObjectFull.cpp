/*
 * Stores an element's name, attributes and text and writes them as XML, leaving structure and
 * child traversal to KxXMLObject. The constructor creates an empty attribute map and
 * setAttributeMap replaces a null one, so the other methods use m_attributes without a null check.
 */
#include "vaderadado/foundation/KxXMLObjectFull.h"

#include <cstring>
#include <string>

namespace kxdrv {

namespace {

KxResult writePiece(IKxFile* file, KxStringEx piece) {
    const std::uint32_t bytes = piece.byteLength();
    // A short write counts as a failure, because the XML would be missing characters.
    return file->write(piece.c_str(), bytes) == bytes ? KX_OK : KX_E_FILE_WRITE_FAULT;
}

} // namespace

KxXMLObjectFull::KxXMLObjectFull(const char* name) : m_attributes(std::make_unique<KxXMLAttributes>()) {
    const std::size_t length = name == nullptr ? 0 : std::strlen(name);
    // The extra byte holds the terminator. A null name becomes an empty string, so name data can
    // be appended without a check.
    m_name.reset(new char[length + 1]);
    if (length != 0) {
        std::memcpy(m_name.get(), name, length);
    }
    m_name[length] = '\0';
}

KxXMLObjectFull::~KxXMLObjectFull() = default;

KxResult KxXMLObjectFull::setAttribute(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        return KX_E_FAIL;
    }
    (*m_attributes)[KxStringEx(name)] = KxStringEx(value);
    return KX_OK;
}

void KxXMLObjectFull::trim() {
    KxXMLObject::trim();
    m_text.trim();
}

std::uint32_t KxXMLObjectFull::attributeCount() const {
    return m_attributes->count();
}

// Walks from the first node on each call, so the cost grows with the index. An index past the last
// attribute gives an empty string.
KxStringEx KxXMLObjectFull::attributeName(std::uint32_t index) const {
    auto* node = m_attributes->first();
    for (std::uint32_t i = 0; node != nullptr && i < index; ++i) {
        node = m_attributes->next(node);
    }
    return node == nullptr ? KxStringEx() : node->key;
}

KxStringEx KxXMLObjectFull::attributeValue(const char* name) const {
    if (name == nullptr) {
        return KxStringEx();
    }
    auto* node = m_attributes->find(KxStringEx(name));
    return node == nullptr ? KxStringEx() : node->value;
}

KxResult KxXMLObjectFull::setAttributeMap(KxXMLAttributes* map) {
    m_attributes.reset(map != nullptr ? map : new KxXMLAttributes);
    return KX_OK;
}

void KxXMLObjectFull::appendText(const char* data, std::uint32_t length) {
    if (data != nullptr && length != 0) {
        // The data carries a length and need not be terminated, so a temporary string adds the
        // terminator. A zero byte inside the data ends the appended part.
        m_text.append(std::string(data, length).c_str());
    }
}

void KxXMLObjectFull::setText(const char* text) {
    m_text.assign(text == nullptr ? "" : text);
    if (text != nullptr) {
        m_text.trim();
    }
}

KxResult KxXMLObjectFull::write(IKxFile* file, std::uint32_t depth) {
    if (file == nullptr) {
        return KX_E_BAD_ARGUMENT;
    }
    KxStringEx open("<");
    open.append(m_name.get());
    // Without attributes the start tag goes out in one write. With two attributes it takes four:
    // the name, each attribute and the closing bracket.
    if (m_attributes->count() == 0) {
        open.append(">");
    }
    KxResult result = writePiece(file, open);
    if (kxFailed(result)) {
        return result;
    }
    if (m_attributes->count() != 0) {
        for (auto* node = m_attributes->first(); node != nullptr; node = m_attributes->next(node)) {
            KxStringEx piece(" ");
            piece.append(node->key).append("=\"").append(node->value.escapeXml()).append("\"");
            if (kxFailed(result = writePiece(file, piece))) {
                return result;
            }
        }
        if (kxFailed(result = writePiece(file, ">"))) {
            return result;
        }
    }
    // The base class writes the children between the start tag and this element's text. Since the
    // text is one string, parts that arrived between children are written together behind the last
    // child.
    const KxResult children = KxXMLObject::write(file, depth + 1);
    if (kxFailed(children)) {
        return children;
    }
    if (!m_text.isEmpty()) {
        KxStringEx text(m_text);
        if (kxFailed(result = writePiece(file, text.escapeXml()))) {
            return result;
        }
    }
    // An element without content also gets a separate end tag.
    KxStringEx close("</");
    close.append(m_name.get()).append(">");
    if (kxFailed(result = writePiece(file, close))) {
        return result;
    }
    return children;
}

} // namespace kxdrv
