/*
 * Stores parameters in an owning array that keeps their order and a hash index that points at the
 * same objects, and walks dotted paths into the variants they hold. A keyed call first goes
 * through splitDotted: a plain key is answered from the index, while a dotted one finds the
 * parameter by its head and hands the rest to the path helpers. Those check the whole path once,
 * then recurse, taking one component off the front per level. Array and index must change
 * together, since an entry left behind after a delete would dangle.
 */
#include "edlib/KxEdLibParamGroup.h"

#include "foundation/KxException.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr std::uint32_t kIndexBuckets = 31;

// One component of a path: the text before the first dot and what follows it (null when the
// component is the last).
struct Step {
    std::string head;
    // Points into the path given to firstStep, so that string must outlive the step.
    const char* rest;
};

// "amp.gain.0" gives the head "amp" and the rest "gain.0". "amp." gives a rest that is empty but
// not null, so null alone marks the last component.
Step firstStep(const char* path) {
    const char* dot = std::strchr(path, '.');
    if (dot == nullptr) {
        return {std::string(path), nullptr};
    }
    return {std::string(path, std::size_t(dot - path)), dot + 1};
}

// strtol must consume the whole text: "12" and "-1" are indexes, "3x" and "" are not. Range checks
// are left to the callers, as negative numbers pass here and a number too large for a long is
// clamped.
bool isIndex(const std::string& text, long& number) {
    char* end = nullptr;
    number = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0';
}

// Every component of a usable path has at least one character.
bool isWholePath(const char* path) {
    const std::size_t length = std::strlen(path);
    return length > 0 && path[0] != '.' && path[length - 1] != '.' && std::strstr(path, "..") == nullptr;
}

// The element or member a component addresses, or null.
const KxVariant* child(const KxVariant& container, const std::string& head) {
    long number = 0;
    // An array addressed by a component that is no index drops through to the null at the end. A
    // dictionary never reads the text as a number, so "0" looks up the member named "0".
    if (container.type() == KxVariant::TypeArray && isIndex(head, number)) {
        const KxVariant::Array* array = container.arrayValue();
        if (array == nullptr || number < 0 || number >= array->count()) {
            return nullptr;
        }
        return &array->at(static_cast<int>(number));
    }
    if (container.type() == KxVariant::TypeDictionary && container.dictionaryValue() != nullptr) {
        KxVariant::Dictionary::Iterator found = container.dictionaryValue()->find(KxVariant(head.c_str()));
        return found.isEnd() ? nullptr : &found.value();
    }
    return nullptr;
}

KxVariant* child(KxVariant& container, const std::string& head) {
    return const_cast<KxVariant*>(child(static_cast<const KxVariant&>(container), head));
}

// The empty container that the next component will index into.
KxVariant containerFor(const char* rest) {
    long number = 0;
    KxVariant container;
    // The rest "0.gain" asks for an array, "gain.0" for a dictionary.
    if (isIndex(firstStep(rest).head, number)) {
        container.setToArray();
    } else {
        container.setToDictionary();
    }
    return container;
}

// Assigning through a copy keeps a value that lies inside the target intact.
void assign(KxVariant& target, const KxVariant& value) {
    KxVariant copy(value);
    target = std::move(copy);
}

// The value is written only when the last component is found; a failed lookup leaves it as it was,
// which is why KxEdLibParamGroup::getValue nulls it beforehand.
bool getNested(const KxVariant& container, const char* path, KxVariant& value) {
    const Step step = firstStep(path);
    const KxVariant* found = child(container, step.head);
    if (found == nullptr) {
        return false;
    }
    if (step.rest != nullptr) {
        return getNested(*found, step.rest, value);
    }
    value = *found;
    return true;
}

// Descends through what exists and creates only from the first missing component on. A number in
// the middle of the path is not replaced by a container: it has no children and is neither array
// nor dictionary, so the call ends in false even with create.
bool setNested(KxVariant& container, const char* path, const KxVariant& value, bool create) {
    const Step step = firstStep(path);
    if (KxVariant* found = child(container, step.head)) {
        if (step.rest != nullptr) {
            return setNested(*found, step.rest, value, create);
        }
        assign(*found, value);
        return true;
    }
    if (!create) {
        return false;
    }
    long number = 0;
    if (container.type() == KxVariant::TypeArray && isIndex(step.head, number)) {
        // Arrays grow only by one element at their end.
        KxVariant::Array* array = container.arrayValue();
        // With two elements present only index 2 can be added, and a new, empty array takes only
        // index 0.
        if (array == nullptr || number != array->count()) {
            return false;
        }
        // The temporary is built before append runs, so a value that lies in this same array is
        // copied before the array changes.
        if (!array->append(step.rest != nullptr ? containerFor(step.rest) : KxVariant(value))) {
            return false;
        }
        // Fetched after the append, because the nested set has to fill the stored element and not
        // the temporary.
        KxVariant& added = array->at(static_cast<int>(number));
        return step.rest != nullptr ? setNested(added, step.rest, value, create) : true;
    }
    if (container.type() == KxVariant::TypeDictionary && container.dictionaryValue() != nullptr) {
        KxVariant::Dictionary& members = *container.dictionaryValue();
        if (step.rest == nullptr) {
            members.findOrInsert(KxVariant(step.head.c_str()), value);
            return true;
        }
        KxVariant& added = members.findOrInsert(KxVariant(step.head.c_str()), containerFor(step.rest));
        return setNested(added, step.rest, value, create);
    }
    return false;
}

// Cleans up on the way back from the recursion. For "dsp0.amp.gain" with gain alone in amp, gain
// goes first, then amp because its count is 0; dsp0 stays if it has other members. The outermost
// container is left to the caller, even when it ends up empty.
bool removeNested(KxVariant& container, const char* path) {
    const Step step = firstStep(path);
    KxVariant* found = child(container, step.head);
    if (found == nullptr) {
        return false;
    }
    if (step.rest != nullptr) {
        if (!removeNested(*found, step.rest)) {
            return false;
        }
        if (found->count() != 0) {
            return true;
        }
    }
    long number = 0;
    // child() found the entry, so the array or dictionary pointer is not null here and the index
    // is in range.
    if (container.type() == KxVariant::TypeArray && isIndex(step.head, number)) {
        container.arrayValue()->removeAt(static_cast<int>(number));
    } else {
        container.dictionaryValue()->remove(KxVariant(step.head.c_str()));
    }
    return true;
}

// The caller owns the result until it is stored in m_params, and must delete it when storing
// fails.
KxEdLibParamGroup::PARAM* newParam(const KxVariant& key, const KxVariant& value) {
    KxEdLibParamGroup::PARAM* param = new (std::nothrow) KxEdLibParamGroup::PARAM{key, value};
    if (param == nullptr) {
        throw eKxExceptionNoMemory;
    }
    return param;
}

} // namespace

// "a.b.c" gives "a" and "b.c"; ".b" gives an empty head and so false.
bool KxEdLibSplitPath(const KxString& path, KxString& head, KxString& rest) {
    const Step step = firstStep(path.c_str());
    head = step.head.c_str();
    rest = step.rest != nullptr ? step.rest : "";
    return !head.isEmpty();
}

bool KxEdLibIsIndex(const KxString& text, long& number) {
    return isIndex(std::string(text.c_str()), number);
}

bool KxEdLibGetNestedValue(const KxVariant& container, const KxString& path, KxVariant& value) {
    return isWholePath(path.c_str()) && getNested(container, path.c_str(), value);
}

// The path is checked before the first step, so "a..b" or "a." fails without any container having
// been made.
bool KxEdLibSetNestedValue(KxVariant& container, const KxString& path, const KxVariant& value, bool create) {
    return isWholePath(path.c_str()) && setNested(container, path.c_str(), value, create);
}

bool KxEdLibRemoveNestedValue(KxVariant& container, const KxString& path) {
    return isWholePath(path.c_str()) && removeNested(container, path.c_str());
}

KxEdLibParamGroup::KxEdLibParamGroup(std::int32_t formatVersion)
    : m_formatVersion(formatVersion), m_index(kIndexBuckets) {}

// The delegated constructor has finished before the assignment starts, so if that throws, the
// destructor still runs and frees the parameters copied so far.
KxEdLibParamGroup::KxEdLibParamGroup(const KxEdLibParamGroup& other)
    : KxEdLibParamGroup(other.m_formatVersion) {
    *this = other;
}

KxEdLibParamGroup& KxEdLibParamGroup::operator=(const KxEdLibParamGroup& other) {
    // Without this test removeAll would delete the very parameters that are about to be copied.
    if (this == &other) {
        return *this;
    }
    m_formatVersion = other.m_formatVersion;
    removeAll();
    for (int i = 0; i < other.m_params.count(); ++i) {
        const PARAM* source = other.m_params.at(i);
        PARAM* param = newParam(source->key, source->value);
        // The index entry has to go before the delete, as the key passed to remove lies inside the
        // parameter. After the throw the group keeps the parameters copied in earlier turns.
        if (!m_index.insert(param->key, param) || !m_params.append(param)) {
            m_index.remove(param->key);
            delete param;
            throw eKxExceptionNoMemory;
        }
    }
    return *this;
}

KxEdLibParamGroup::~KxEdLibParamGroup() {
    removeAll();
}

// On a miss the key keeps its old content, unlike the value.
bool KxEdLibParamGroup::paramAt(int index, KxVariant& key, KxVariant& value) const {
    value = KxVariant();
    if (index < 0 || index >= m_params.count()) {
        return false;
    }
    const PARAM* param = m_params.at(index);
    key = param->key;
    value = param->value;
    return true;
}

bool KxEdLibParamGroup::getValue(const KxVariant& key, KxVariant& value) const {
    value = KxVariant();
    KxString head, path;
    // Only the head is looked up for a dotted key; the full text is not tried as a second choice.
    // "amp." has the head "amp" and an empty path, which the path helper refuses.
    if (splitDotted(key, head, path)) {
        const PARAM* param = find(KxVariant(head));
        return param != nullptr && KxEdLibGetNestedValue(param->value, path, value);
    }
    const PARAM* param = find(key);
    if (param == nullptr) {
        return false;
    }
    value = param->value;
    return true;
}

// For "amp.gain" the parameter "amp" is made with an empty dictionary, into which gain is then
// set. The type limits of setValue are not applied here.
bool KxEdLibParamGroup::addValue(const KxVariant& key, const KxVariant& value) {
    KxString head, path;
    const bool dotted = splitDotted(key, head, path);
    const KxVariant paramKey = dotted ? KxVariant(head) : key;
    if (find(paramKey) != nullptr) {
        return false;
    }
    PARAM* param = newParam(paramKey, dotted ? containerFor(path.c_str()) : value);
    if (!m_index.insert(param->key, param)) {
        delete param;
        return false;
    }
    // Appending comes last, so a path that cannot be built, such as "list.1" on the new empty
    // array, is undone by taking back the index entry and the parameter.
    if ((dotted && !KxEdLibSetNestedValue(param->value, path, value, true)) || !m_params.append(param)) {
        m_index.remove(param->key);
        delete param;
        return false;
    }
    return true;
}

bool KxEdLibParamGroup::setValue(const KxVariant& key, const KxVariant& value, bool create) {
    if (value.type() == KxVariant::TypeBuffer) {
        return false;
    }
    if (m_formatVersion != 6 &&
        (value.type() == KxVariant::TypeArray || value.type() == KxVariant::TypeDictionary)) {
        return false;
    }
    KxString head, path;
    if (splitDotted(key, head, path)) {
        PARAM* param = find(KxVariant(head));
        if (param != nullptr && KxEdLibSetNestedValue(param->value, path, value, create)) {
            return true;
        }
        // If the head exists but its path could not be set, addValue finds that head and returns
        // false, so a parameter is added only for an unknown head.
        return create && addValue(key, value);
    }
    if (PARAM* param = find(key)) {
        assign(param->value, value);
        return true;
    }
    return create && addValue(key, value);
}

bool KxEdLibParamGroup::removeValue(const KxVariant& key) {
    KxString head, path;
    if (splitDotted(key, head, path)) {
        PARAM* param = find(KxVariant(head));
        if (param == nullptr || !KxEdLibRemoveNestedValue(param->value, path)) {
            return false;
        }
        // The path helper does not remove the container it was given, so a parameter it has
        // emptied is dropped here.
        if (param->value.count() == 0) {
            remove(param);
        }
        return true;
    }
    PARAM* param = find(key);
    if (param == nullptr) {
        return false;
    }
    remove(param);
    return true;
}

// The array owns the parameters and the index only points at them, so both must be emptied before
// the next lookup.
void KxEdLibParamGroup::removeAll() {
    for (int i = 0; i < m_params.count(); ++i) {
        delete m_params.at(i);
    }
    m_params.removeAll();
    m_index.removeAll();
}

bool KxEdLibParamGroup::splitDotted(const KxVariant& key, KxString& head, KxString& path) const {
    if (m_formatVersion != 6 || key.type() != KxVariant::TypeString) {
        return false;
    }
    // The dot found below points into this local string, which therefore has to live until head
    // and path are filled.
    const KxString text = key.stringValue();
    const char* dot = std::strchr(text.c_str(), '.');
    if (dot == nullptr || dot == text.c_str()) {
        return false;
    }
    head.assignBytes(text.c_str(), std::size_t(dot - text.c_str()));
    path = dot + 1;
    return true;
}

KxEdLibParamGroup::PARAM* KxEdLibParamGroup::find(const KxVariant& key) const {
    PARAM* param = nullptr;
    return m_index.find(key, param) ? param : nullptr;
}

// The position is searched by pointer, in time that grows with the group, and a parameter that is
// not in the array throws before anything has changed. The delete stays last because
// m_index.remove still reads the key inside the parameter.
void KxEdLibParamGroup::remove(PARAM* param) {
    const int position = m_params.indexOf(param);
    if (position < 0) {
        throw eKxExceptionOutOfRange;
    }
    m_params.removeAt(position);
    m_index.remove(param->key);
    delete param;
}
