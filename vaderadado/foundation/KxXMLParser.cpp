/*
 * Turns a buffer or an open file of XML into a tree of elements made by the caller's factory.
 * parseXmlFile() loads the whole file into memory and hands it to parseXml(), which runs expat
 * over it in a single call. The expat callbacks share a ParseContext on parseXml()'s stack: its
 * stack of open elements tells them which element is the parent of the next one and which one
 * receives text. A callback that fails records its result there and stops the parser, and
 * parseXml() then returns that result.
 */
#include "vaderadado/foundation/KxXMLParser.h"

#include "platform/win32/WinDebug.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace kxdrv {

namespace {

// The pointers in open do not own their elements, and current equals the last of them, or null
// outside the root. parseXml() fills this struct by position, so the order of the fields matters.
struct ParseContext {
    KxXMLFactory* factory;
    std::vector<KxXMLObject*> open;
    KxXMLObject* current = nullptr;
    KxXMLObject** outRoot;
    bool wantAttributes;
    XML_Parser parser;
    KxResult error = KX_OK;
};

// XML_FALSE makes the stop final, so XML_Parse() returns an error status; the result is kept here
// because expat knows only that it was aborted.
void fail(ParseContext& context, KxResult error) {
    context.error = error;
    XML_StopParser(context.parser, XML_FALSE);
}

void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto& context = *static_cast<ParseContext*>(userData);
    // With 1000 elements already open, one more level is refused before the factory is asked for
    // anything.
    if (context.open.size() >= kMaxXmlDepth) {
        fail(context, KX_E_XML_REJECTED);
        return;
    }
    // The factory sees a null map when attributes are not wanted, but an empty map for an element
    // that has none.
    KxXMLAttributes* map = nullptr;
    if (context.wantAttributes) {
        map = new KxXMLAttributes;
        // Expat passes names and values alternately, ended by a null name.
        for (const XML_Char** pair = attributes; pair[0] != nullptr; pair += 2) {
            (*map)[KxStringEx(pair[0])] = KxStringEx(pair[1]);
        }
    }
    KxXMLObject* element = nullptr;
    const KxResult result = context.factory->createElement(name, map, context.current, &element);
    // An element that already has a parent goes with the tree, and one stored in outRoot belongs
    // to the caller, so neither may be deleted here.
    if (kxFailed(result)) {
        // An element that did not make it into the tree would be lost to the caller.
        if (element != nullptr && element->parent() == nullptr && element != *context.outRoot) {
            delete element;
        }
        fail(context, result);
        return;
    }
    // The root is published as soon as it exists, which is how the caller gets the partial tree
    // after a later failure.
    if (*context.outRoot == nullptr) {
        *context.outRoot = element;
    }
    context.current = element;
    context.open.push_back(element);
}

void XMLCALL endElement(void* userData, const XML_Char*) {
    auto& context = *static_cast<ParseContext*>(userData);
    if (context.open.empty()) {
        return;
    }
    context.open.back()->endElement();
    context.open.pop_back();
    // Going back to the parent lets text after a child's end tag reach the enclosing element.
    context.current = context.open.empty() ? nullptr : context.open.back();
}

// Expat may deliver one run of text in several pieces, without a terminator; hence the length and
// the appending.
void XMLCALL characterData(void* userData, const XML_Char* data, int length) {
    auto& context = *static_cast<ParseContext*>(userData);
    if (context.current != nullptr && length > 0) {
        context.current->appendText(data, static_cast<std::uint32_t>(length));
    }
}

} // namespace

KxResult parseXml(const char* buffer, std::uint32_t length, KxXMLFactory* factory, KxXMLObject** outRoot,
                  bool wantText, bool wantAttributes) {
    if (outRoot == nullptr) {
        return KX_E_BAD_ARGUMENT;
    }
    *outRoot = nullptr;
    if (factory == nullptr || (buffer == nullptr && length != 0)) {
        return KX_E_BAD_ARGUMENT;
    }
    // XML_Parse() takes its length as an int.
    if (length > static_cast<std::uint32_t>(INT_MAX)) {
        return KX_E_TOO_LARGE;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return KX_E_OUT_OF_MEMORY;
    }
    ParseContext context{factory, {}, nullptr, outRoot, wantAttributes, parser};
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, startElement, endElement);
    if (wantText) {
        XML_SetCharacterDataHandler(parser, characterData);
    }
    // XML_TRUE marks this as the last piece, so an element still open at the end, or an empty
    // buffer, is an error.
    const XML_Status status = XML_Parse(parser, buffer, static_cast<int>(length), XML_TRUE);
    if (status == XML_STATUS_OK) {
        XML_ParserFree(parser);
        if (*outRoot != nullptr) {
            (*outRoot)->trim();
        }
        return context.error;
    }
    char trace[64];
    std::snprintf(trace, sizeof trace, "Error 0x%08x on line %d.\n",
                  static_cast<unsigned>(XML_GetErrorCode(parser)),
                  static_cast<int>(XML_GetCurrentLineNumber(parser)));
    OutputDebugStringA(trace);
    XML_ParserFree(parser);
    // The callback's own failure comes first, since a stopped parse also ends with an error
    // status.
    return context.error != KX_OK ? context.error : KX_E_XML_REJECTED;
}

KxResult parseXmlFile(IKxFile* file, KxXMLFactory* factory, KxXMLObject** outRoot, bool wantText,
                      bool wantAttributes) {
    if (outRoot != nullptr) {
        *outRoot = nullptr;
    }
    if (file == nullptr) {
        return KX_E_FILE_BAD_PATH;
    }
    std::uint64_t size = 0;
    const KxResult sized = file->size(&size);
    if (kxFailed(sized)) {
        return sized;
    }
    // The limit keeps bytes + 1 within 32 bits: 0xFFFFFFFF + 1 would wrap to 0. Sizes between
    // INT_MAX and this limit are refused later, by parseXml().
    if (size >= 0xFFFFFFFFu) {
        return KX_E_OUT_OF_MEMORY;
    }
    const auto bytes = static_cast<std::uint32_t>(size);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes + 1]());
    if (!buffer) {
        return KX_E_OUT_OF_MEMORY;
    }
    if (bytes != 0 && file->read(buffer.get(), bytes) != bytes) {
        return KX_E_FILE_READ_FAULT;
    }
    return parseXml(buffer.get(), bytes, factory, outRoot, wantText, wantAttributes);
}

} // namespace kxdrv
