/*
 * Checks the XML layer in both directions: parsing text or files into a tree of KxXMLObject nodes,
 * and writing such a tree back out with escaping. The factory given to the parser decides what the
 * nodes can hold, and two flags switch text and attributes off. Parsing tests go through parse(),
 * which takes ownership of the resulting tree, while writing tests use PieceFile to see each
 * single write and to force short ones. TraceCatcher collects the debug line that a rejected
 * document produces. The round-trip test joins both directions.
 */
#include "vaderadado/foundation/KxFile.h"
#include "vaderadado/foundation/KxMemoryFile.h"
#include "vaderadado/foundation/KxXMLFactoryFull.h"
#include "vaderadado/foundation/KxXMLObjectFull.h"
#include "vaderadado/foundation/KxXMLParser.h"

#include "platform/win32/WinDebug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kxdrv;

namespace {

// A failed result does not mean an empty root: a rejected document can leave the part built before
// the error.
struct Parsed {
    KxResult result = KX_OK;
    std::unique_ptr<KxXMLObject> root;
};

Parsed parse(const std::string& text, KxXMLFactory& factory, bool wantText = true,
             bool wantAttributes = true) {
    KxXMLObject* root = nullptr;
    Parsed parsed;
    parsed.result = parseXml(text.data(), static_cast<std::uint32_t>(text.size()), &factory, &root, wantText,
                             wantAttributes);
    // Takes over the tree whatever the result was, so a partial tree is freed as well.
    parsed.root.reset(root);
    return parsed;
}

// Copies the characters out, so that comparisons are made on contents and not on pointers.
std::string str(KxStringEx s) {
    return s.c_str();
}

// A memory file that records each write as one piece and can refuse to finish one.
class PieceFile : public KxMemoryFile {
public:
    std::uint32_t write(const void* buffer, std::uint32_t bytes) override {
        // Recorded in full before any shortening, so m_pieces shows what the writer asked for, not
        // what was stored.
        m_pieces.emplace_back(static_cast<const char*>(buffer), bytes);
        if (m_pieces.size() == m_failAt) {
            // Half of the piece, rounded down, is always short: "<a" stores 1 byte and ">" stores
            // none.
            return KxMemoryFile::write(buffer, bytes / 2);
        }
        return KxMemoryFile::write(buffer, bytes);
    }
    std::string contents() const { return std::string(reinterpret_cast<const char*>(bytes()), used()); }

    std::vector<std::string> m_pieces;
    // Counts from 1, because the piece is added before the comparison; 0 matches no write.
    std::size_t m_failAt = 0;
};

// Catches the debugger output for the life of the object.
struct TraceCatcher {
    TraceCatcher() {
        // The hook keeps a pointer to this object, so the object must not be copied or moved. The
        // destructor puts the previous hook back before lines is destroyed.
        previous = WinSetDebugOutputHook([this](const std::string& line) { lines.push_back(line); });
    }
    ~TraceCatcher() { WinSetDebugOutputHook(previous); }
    std::vector<std::string> lines;
    WinDebugOutputHook previous;
};

// The attributes are out of alphabetical order and the text is split by a child, so sorting,
// joining and trimming all become visible.
const char kSample[] = "<root><a y='2' x='1'>  hello  <b/> world </a></root>";

} // namespace

TEST(KxXML, ParsesElementsAttributesAndText) {
    KxXMLFactoryFull factory;
    Parsed parsed = parse(kSample, factory);
    ASSERT_EQ(parsed.result, KX_OK);
    KxXMLObject* root = parsed.root.get();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name(), "root");
    ASSERT_EQ(root->childCount(), 1u);
    KxXMLObject* a = root->child(0);
    EXPECT_EQ(a->parent(), root);
    EXPECT_STREQ(a->name(), "a");
    EXPECT_EQ(a->attributeCount(), 2u);
    EXPECT_EQ(str(a->attributeName(0)), "x") << "key order, not document order";
    EXPECT_EQ(str(a->attributeName(1)), "y");
    EXPECT_EQ(str(a->attributeName(2)), "");
    EXPECT_EQ(str(a->attributeValue("y")), "2");
    EXPECT_EQ(str(a->attributeValue("z")), "");
    EXPECT_EQ(str(a->attributeValue(nullptr)), "");
    // The two runs of text are joined first and only the outer blanks are trimmed: two spaces
    // before <b/> and one after it leave three in the middle.
    EXPECT_EQ(str(a->text()), "hello   world");
    ASSERT_EQ(a->childCount(), 1u);
    EXPECT_STREQ(a->child(0)->name(), "b");
    EXPECT_EQ(str(a->child(0)->text()), "");
    // Unlike an attribute index or name that does not exist, which gives an empty string, a child
    // index out of range throws an int.
    EXPECT_THROW(a->child(1), int);
}

TEST(KxXML, WhatTheFactoryAndFlagsKeep) {
    KxXMLFactoryFull full;
    Parsed noAttributes = parse(kSample, full, true, false);
    ASSERT_EQ(noAttributes.result, KX_OK);
    EXPECT_EQ(noAttributes.root->child(0)->attributeCount(), 0u);
    Parsed noText = parse(kSample, full, false, true);
    ASSERT_EQ(noText.result, KX_OK);
    EXPECT_EQ(str(noText.root->child(0)->text()), "");

    // The base factory's nodes keep only the structure: parse() asks for text and attributes here,
    // yet the name is null and the attribute of <a> is not kept.
    KxXMLFactory plain;
    Parsed structure = parse("<r><a k='v'>t<b/><c/></a><d/></r>", plain);
    ASSERT_EQ(structure.result, KX_OK);
    KxXMLObject* r = structure.root.get();
    EXPECT_EQ(r->name(), nullptr);
    ASSERT_EQ(r->childCount(), 2u);
    EXPECT_EQ(r->child(0)->childCount(), 2u);
    EXPECT_EQ(r->child(0)->attributeCount(), 0u);
    EXPECT_EQ(r->child(1)->childCount(), 0u);
}

TEST(KxXML, MalformedDocumentsAreRefusedWithExpatsCodeAndLine) {
    struct Case {
        const char* text;
        const char* trace;
        // Name of the root expected to survive the error, or null if none does. With the duplicate
        // attribute the error lies in the root's own start tag, so no node is built; with junk
        // after the root, <a/> was already complete.
        const char* partialRoot;
    };
    const Case cases[] = {
        {"<a><b></a>", "Error 0x00000007 on line 1.\n", "a"},           // mismatched tag
        {"<a>\n<b>\n</a>\n", "Error 0x00000007 on line 3.\n", "a"},     // the same, on line 3
        {"<a x='1' x='2'/>", "Error 0x00000008 on line 1.\n", nullptr}, // duplicate attribute
        {"<a>&bogus;</a>", "Error 0x0000000b on line 1.\n", "a"},       // undefined entity
        {"", "Error 0x00000003 on line 1.\n", nullptr},                 // no element
        {"<a/><b/>", "Error 0x00000009 on line 1.\n", "a"},             // junk after the root
    };
    KxXMLFactoryFull factory;
    for (const Case& c : cases) {
        // A new catcher for each document, so that exactly one line per rejection can be checked.
        TraceCatcher catcher;
        Parsed parsed = parse(c.text, factory);
        EXPECT_EQ(parsed.result, KX_E_XML_REJECTED) << c.text;
        ASSERT_EQ(catcher.lines.size(), 1u) << c.text;
        EXPECT_EQ(catcher.lines[0], c.trace) << c.text;
        if (c.partialRoot == nullptr) {
            EXPECT_EQ(parsed.root, nullptr) << c.text;
        } else {
            ASSERT_NE(parsed.root, nullptr) << c.text;
            EXPECT_STREQ(parsed.root->name(), c.partialRoot);
        }
    }
}

TEST(KxXML, NestingDepthIsBounded) {
    KxXMLFactoryFull factory;
    // The text is well formed at any depth, for example <e><e></e></e> for 2, so depth is the only
    // ground for a refusal. The limit itself still passes and one level more does not.
    auto nested = [](std::uint32_t depth) {
        std::string text;
        for (std::uint32_t i = 0; i < depth; ++i) {
            text += "<e>";
        }
        for (std::uint32_t i = 0; i < depth; ++i) {
            text += "</e>";
        }
        return text;
    };
    EXPECT_EQ(parse(nested(kMaxXmlDepth), factory).result, KX_OK);
    TraceCatcher catcher;
    Parsed tooDeep = parse(nested(kMaxXmlDepth + 1), factory);
    EXPECT_EQ(tooDeep.result, KX_E_XML_REJECTED);
    EXPECT_NE(tooDeep.root, nullptr) << "the part built so far stays with the caller";
}

TEST(KxXML, WritesThePiecesOfAnElement) {
    KxXMLObjectFull a("a");
    ASSERT_EQ(a.setAttribute("k", "x<y"), KX_OK);
    // A refused attribute leaves no trace: the pieces below contain only k.
    EXPECT_EQ(a.setAttribute(nullptr, "v"), KX_E_FAIL);
    a.setText("  1 & 2 ");
    a.addChild(new KxXMLObjectFull("b"));
    PieceFile file;
    ASSERT_EQ(file.open(false, 0, true, true), KX_OK);
    ASSERT_EQ(a.write(&file, 0), KX_OK);
    // Children come before the element's text, although the text was set first. The text is
    // trimmed before it is escaped, and an empty element gets a start and an end tag rather than
    // <b/>.
    EXPECT_EQ(file.m_pieces,
              (std::vector<std::string>{"<a", " k=\"x&lt;y\"", ">", "<b>", "</b>", "1 &amp; 2", "</a>"}));
    EXPECT_EQ(file.contents(), "<a k=\"x&lt;y\"><b></b>1 &amp; 2</a>");

    KxXMLObjectFull dashed("my-element");
    dashed.setAttribute("v", "a-b");
    PieceFile dashedFile;
    ASSERT_EQ(dashedFile.open(false, 0, true, true), KX_OK);
    ASSERT_EQ(dashed.write(&dashedFile, 3), KX_OK);
    // A hyphen is escaped in a value but stays as it is in an element name. The 3 passed to
    // write() brings no indentation into the output.
    EXPECT_EQ(dashedFile.contents(), "<my-element v=\"a&#x2D;b\"></my-element>");
    EXPECT_EQ(dashed.write(nullptr, 0), KX_E_BAD_ARGUMENT);
}

TEST(KxXML, ShortWritesAreReported) {
    KxXMLObjectFull a("a");
    a.setAttribute("k", "v");
    a.addChild(new KxXMLObjectFull("b"));
    a.setText("t");
    // This tree is written in seven pieces: <a, the attribute, >, <b>, </b>, t and </a>. Rounds 4
    // and 5 fail inside the child, so its error has to come back up through the parent.
    for (std::size_t failAt = 1; failAt <= 7; ++failAt) {
        PieceFile file;
        file.m_failAt = failAt;
        ASSERT_EQ(file.open(false, 0, true, true), KX_OK);
        EXPECT_EQ(a.write(&file, 0), KX_E_FILE_WRITE_FAULT) << failAt;
        EXPECT_EQ(file.m_pieces.size(), failAt) << "writing stops at the short piece";
    }
}

TEST(KxXML, EscapingRoundTrip) {
    // Each value would change or break the document if written or read carelessly. A parser turns
    // a raw tab or line break in an attribute into a space and a raw carriage return in text into
    // a line feed, and the literal &amp; must come back as five characters, not as one. No value
    // starts or ends with a blank, since text is trimmed.
    const char* const values[] = {"<tag attr=\"v\">",
                                  "a & b",
                                  "it's",
                                  "x-y",
                                  "tab\there",
                                  "line\nbreak",
                                  "cr\rhere",
                                  "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                  "]]>",
                                  "&amp;"};
    for (const char* value : values) {
        KxXMLObjectFull root("root");
        root.setAttribute("value", value);
        auto* child = new KxXMLObjectFull("child");
        child->setText(value);
        root.addChild(child);
        PieceFile file;
        ASSERT_EQ(file.open(false, 0, true, true), KX_OK);
        ASSERT_EQ(root.write(&file, 0), KX_OK);

        KxXMLFactoryFull factory;
        Parsed parsed = parse(file.contents(), factory);
        ASSERT_EQ(parsed.result, KX_OK) << file.contents();
        EXPECT_EQ(str(parsed.root->attributeValue("value")), value);
        ASSERT_EQ(parsed.root->childCount(), 1u);
        EXPECT_EQ(str(parsed.root->child(0)->text()), value);
    }
}

TEST(KxXML, ParsesFiles) {
    KxFile disk((std::string(KX_TEST_DATA) + "/kxconfig-test.xml").c_str());
    ASSERT_EQ(disk.open(true, 0, false, false), KX_OK);
    KxXMLFactoryFull factory;
    KxXMLObject* root = nullptr;
    ASSERT_EQ(parseXmlFile(&disk, &factory, &root, true, true), KX_OK);
    // The caller owns the tree that parseXmlFile() hands out.
    std::unique_ptr<KxXMLObject> owned(root);
    EXPECT_STREQ(root->name(), "configuration");
    ASSERT_EQ(root->childCount(), 2u);
    EXPECT_EQ(str(root->child(0)->attributeValue("ProductId")), "0x0042");
    EXPECT_EQ(str(root->child(1)->attributeValue("Library")), "Other-BackEnd");
    EXPECT_EQ(str(root->child(1)->text()), "note");

    // From the current position of a memory file.
    KxMemoryFile memory;
    ASSERT_EQ(memory.open(false, 0, true, true), KX_OK);
    const char text[] = "junk<r/>";
    // Eight bytes are the four of junk and the four of <r/>, without the terminating zero.
    ASSERT_EQ(memory.write(text, 8), 8u);
    ASSERT_EQ(memory.seek(4, IKxFile::FromStart), KX_OK);
    KxXMLObject* fromMemory = nullptr;
    TraceCatcher catcher;
    EXPECT_EQ(parseXmlFile(&memory, &factory, &fromMemory, true, true), KX_E_FILE_READ_FAULT)
        << "the size counts from the start, so reading it from position 4 comes short";
    EXPECT_EQ(fromMemory, nullptr);
    ASSERT_EQ(memory.seek(0, IKxFile::FromStart), KX_OK);
    // From position 0 all eight bytes can be read, so the failure now comes from the parser, which
    // meets junk before the root element.
    EXPECT_EQ(parseXmlFile(&memory, &factory, &fromMemory, true, true), KX_E_XML_REJECTED);
    // A rejected parse may have left a partial tree; deleting a null pointer does nothing.
    delete fromMemory;

    EXPECT_EQ(parseXmlFile(nullptr, &factory, &fromMemory, true, true), KX_E_FILE_BAD_PATH);
    KxMemoryFile closed;
    // A file that exists but was not opened gets a different code from a null file.
    EXPECT_EQ(parseXmlFile(&closed, &factory, &fromMemory, true, true), KX_E_FILE_NOT_OPEN);
}
