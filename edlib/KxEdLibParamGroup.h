#pragma once
// The unit in which a preset stores its values: parameters, each a key and a value, kept in
// insertion order and found by key through a hash index. In groups of format version 6 a string
// key whose first "." stands after its first character is dotted: the text before the dot names
// a parameter and the rest a path to a value nested inside it ("controllers.dsp0.amp.gain").
// Keys beginning with "@" are the preset's structural keys; to the group they are ordinary keys.
// One thread at a time.

#include "foundation/KxArray.h"
#include "foundation/KxHashTable.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxEdLibParamGroup {
public:
    struct PARAM {
        KxVariant key;
        KxVariant value;
    };

    // The format version of the preset that makes the group; 6 enables dotted keys and
    // container values.
    explicit KxEdLibParamGroup(std::int32_t formatVersion);
    // Copying takes the source's format version and deep copies of its parameters in order.
    KxEdLibParamGroup(const KxEdLibParamGroup& other);
    KxEdLibParamGroup& operator=(const KxEdLibParamGroup& other);
    ~KxEdLibParamGroup();

    std::int32_t formatVersion() const { return m_formatVersion; }
    int count() const { return m_params.count(); }

    // Copies of the key and value at a position in insertion order; value is null and the result
    // false past the end.
    bool paramAt(int index, KxVariant& key, KxVariant& value) const;
    // A copy of the value (nested, for a dotted key); value is null and the result false when
    // nothing is there.
    bool getValue(const KxVariant& key, KxVariant& value) const;

    // A new parameter; false, keeping the old value, when the key (or a dotted key's head) exists.
    bool addValue(const KxVariant& key, const KxVariant& value);
    // Replaces a value, creating what is missing when create is true. Buffer values are refused,
    // and so are array and dictionary values outside format version 6.
    bool setValue(const KxVariant& key, const KxVariant& value, bool create);
    // Removes a parameter, or a nested value together with every container it leaves empty up to
    // and including its parameter.
    bool removeValue(const KxVariant& key);
    void removeAll();

private:
    // Whether the key is dotted in this group; its head and path when it is.
    bool splitDotted(const KxVariant& key, KxString& head, KxString& path) const;
    PARAM* find(const KxVariant& key) const;
    void remove(PARAM* param);

    std::int32_t m_formatVersion;
    KxArray<PARAM*> m_params;
    KxHashTable<KxVariant, PARAM*> m_index;
};

// Path helpers on variant containers. A path is a chain of components joined by "."; a
// component that reads wholly as a base-10 number (as strtol reads it) is an index into an
// array; on a dictionary every component names a member by its text. A path with an empty
// component addresses nothing.

// The text before the first "." and the text after it (empty without a dot); true when the head
// is not empty.
bool KxEdLibSplitPath(const KxString& path, KxString& head, KxString& rest);
// Whether the text is an index; the number strtol reads is written out in either case.
bool KxEdLibIsIndex(const KxString& text, long& number);
bool KxEdLibGetNestedValue(const KxVariant& container, const KxString& path, KxVariant& value);
// Replaces the value at the path; with create, missing members are made and an array grows by one
// element at its end, intermediate containers being arrays or dictionaries by the next
// component.
bool KxEdLibSetNestedValue(KxVariant& container, const KxString& path, const KxVariant& value, bool create);
// Removes the value at the path and every container the removal leaves empty below the given one.
bool KxEdLibRemoveNestedValue(KxVariant& container, const KxString& path);
