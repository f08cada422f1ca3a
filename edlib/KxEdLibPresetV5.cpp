/*
 * Keeps a preset's parameter groups in memory and converts them to and from a variant tree that is
 * stored as a data file. Callers address a group by a dsp number and a key, which groupsAt turns
 * into one of three dictionaries or the single global group. Saving runs from toVariant to the
 * file writer; loading runs from the file reader through schema, version and device checks to
 * fromVariant, which clears the old values and refills the groups through the ordinary setters. A
 * load that fails after the clearing puts back a copy taken before it. Changes made through the
 * setters mark the preset dirty.
 */
#include "edlib/KxEdLibPresetV5.h"

#include "edlib/KxEdLibDataFile.h"
#include "edlib/KxEdLibErr.h"

#include <utility>

namespace {

// Written by saveToBuffer and compared by loadFromBuffer; with a different text here, files saved
// before would be refused with KxERR_PRESET_SCHEMA.
constexpr const char* kSchema = "KxPreset";

// Only a negative dsp reaches the global group; with dsp 0 the key "global" is looked up among the
// groups of that dsp.
bool isGlobalAddress(std::int32_t dsp, const KxVariant& key) {
    return dsp < 0 && key.type() == KxVariant::TypeString && key.stringValue() == KxString("global");
}

bool isContainer(const KxVariant& value) {
    return value.type() == KxVariant::TypeArray || value.type() == KxVariant::TypeDictionary;
}

// The one meta group that goes into the file: toVariant writes it as "meta" and fromVariant reads
// "meta" back into it. Meta groups under other keys exist in memory only.
KxVariant metaGroupKey() {
    return KxVariant(KxEdLibPresetV5::kFileMetaGroup);
}

// A dictionary member holding each parameter whose key has a text, under that text.
void writeParams(KxVariant& member, const KxEdLibParamGroup& group) {
    // Whatever the member held before is dropped, so it ends up with this group's parameters
    // alone. Should two keys have the same text, the later one in insertion order wins.
    member = KxVariant();
    member.setToDictionary();
    KxVariant key, value;
    for (int i = 0; group.paramAt(i, key, value); ++i) {
        const KxString name = key.toString();
        if (!name.isEmpty()) {
            // Moving out of value is fine because paramAt assigns it anew at the start of each
            // turn.
            member.valueForKey(KxVariant(name)) = std::move(value);
        }
    }
}

void writeGroup(KxVariant& target, const KxString& name, const KxEdLibParamGroup& group) {
    // An empty group leaves no trace in the file, so a group that was only added or cleared is
    // missing after saving and loading into a new preset.
    if (group.count() > 0 && !name.isEmpty()) {
        writeParams(target.valueForKey(KxVariant(name)), group);
    }
}

// Groups with keys that are not strings have no name in the file and are left out.
void writeGroups(KxVariant& target, const KxEdLibPresetV5::GroupDictionary& groups) {
    for (auto it = groups.begin(); !it.isEnd(); ++it) {
        writeGroup(target, it.key().stringValue(), it.value());
    }
}

// Lists the paths of the leaves below a container. With the prefix "amp" and the members gain = 1
// and eq = [2, 3] it adds "amp.gain", "amp.eq.0" and "amp.eq.1". An empty container adds nothing,
// and members whose keys are not strings are passed over.
void flattenKeys(const KxString& prefix, const KxVariant& container, KxArray<KxVariant>& names) {
    auto visit = [&names](const KxString& path, const KxVariant& element) {
        if (isContainer(element)) {
            flattenKeys(path, element, names);
        } else {
            names.append(KxVariant(path));
        }
    };
    if (const KxVariant::Array* array = container.arrayValue()) {
        for (int i = 0; i < array->count(); ++i) {
            KxString path;
            path.format("%s.%d", prefix.c_str(), i);
            visit(path, array->at(i));
        }
    } else if (const KxVariant::Dictionary* members = container.dictionaryValue()) {
        for (auto it = members->begin(); !it.isEnd(); ++it) {
            if (it.key().type() == KxVariant::TypeString) {
                visit(prefix + "." + it.key().stringValue(), it.value());
            }
        }
    }
}

// The groups stay in their dictionary, so a key added earlier is still found afterwards, with no
// parameters in it.
void clearValues(KxEdLibPresetV5::GroupDictionary& groups) {
    for (auto it = groups.begin(); !it.isEnd(); ++it) {
        it.value().removeAll();
    }
}

} // namespace

// What a load replaces, kept to put back when the load fails.
struct KxEdLibPresetV5::Content {
    std::uint32_t device;
    std::uint32_t deviceVersion;
    GroupDictionary metaGroups;
    KxEdLibParamGroup globalGroup;
    GroupDictionary topLevelGroups;
    GroupDictionary dsp0Groups;
    GroupDictionary dsp1Groups;
    // Kept as well, so that a failed load does not alter whether the preset counts as changed.
    bool dirty;
};

// The global group gets the preset's format version, as the groups made later do, so that dotted
// keys are treated alike throughout.
KxEdLibPresetV5::KxEdLibPresetV5(std::int32_t formatVersion)
    : m_formatVersion(formatVersion), m_globalGroup(formatVersion) {}

// The dirty flag is not taken from the source.
KxEdLibPresetV5::KxEdLibPresetV5(const KxEdLibPresetV5& other)
    : m_formatVersion(other.m_formatVersion), m_device(other.m_device),
      m_deviceVersion(other.m_deviceVersion), m_metaGroups(other.m_metaGroups),
      m_globalGroup(other.m_globalGroup), m_topLevelGroups(other.m_topLevelGroups),
      m_dsp0Groups(other.m_dsp0Groups), m_dsp1Groups(other.m_dsp1Groups) {}

// The format version is taken over too, so the preset then loads and saves files of the source's
// version. It counts as unchanged afterwards, whatever the source's flag says.
KxEdLibPresetV5& KxEdLibPresetV5::operator=(const KxEdLibPresetV5& other) {
    if (this != &other) {
        m_formatVersion = other.m_formatVersion;
        m_device = other.m_device;
        m_deviceVersion = other.m_deviceVersion;
        m_metaGroups = other.m_metaGroups;
        m_globalGroup = other.m_globalGroup;
        m_topLevelGroups = other.m_topLevelGroups;
        m_dsp0Groups = other.m_dsp0Groups;
        m_dsp1Groups = other.m_dsp1Groups;
        m_dirty = false;
    }
    return *this;
}

KxEdLibPresetV5::~KxEdLibPresetV5() = default;

void KxEdLibPresetV5::setDevice(std::uint32_t device, std::uint32_t deviceVersion) {
    m_device = device;
    m_deviceVersion = deviceVersion;
}

// The global group can only be emptied, so clearOnly makes no difference to it. For other groups
// clearOnly keeps the entry, and group() goes on finding it.
bool KxEdLibPresetV5::removeGroup(std::int32_t dsp, const KxVariant& key, bool clearOnly) {
    bool global = false;
    GroupDictionary* groups = groupsAt(dsp, key, global);
    if (global) {
        m_globalGroup.removeAll();
        m_dirty = true;
        return true;
    }
    if (groups == nullptr) {
        return false;
    }
    auto found = groups->find(key);
    if (found.isEnd()) {
        return false;
    }
    found.value().removeAll();
    if (!clearOnly) {
        groups->remove(key);
    }
    m_dirty = true;
    return true;
}

// The buffer is emptied before the tree is built, so an error does not leave the earlier content
// in it. The format version goes into the file as its version, which loadFromBuffer compares on
// the way back.
KxErr KxEdLibPresetV5::saveToBuffer(KxBuffer& buffer) const {
    if (!buffer.isReadOnly()) {
        buffer.reset();
    }
    KxVariant tone;
    const KxErr result = toVariant(tone);
    if (result < 0) {
        return result;
    }
    return KxEdLibWriteDataFile(tone, KxVariant(), kSchema, static_cast<std::uint32_t>(m_formatVersion),
                                nullptr, nullptr, nullptr, 0, buffer);
}

// Errors returned from here directly leave the preset as it was, since nothing is changed before
// fromVariant.
KxErr KxEdLibPresetV5::loadFromBuffer(const void* data, std::uint32_t length, bool resetDirty,
                                      bool metaOnly) {
    KxString schema;
    std::uint32_t version = 0;
    KxVariant payload, meta;
    const KxErr result = KxEdLibReadDataFile(data, length, schema, version, payload, meta);
    if (result < 0) {
        return result;
    }
    const bool holdsEntries = isContainer(payload) || payload.type() == KxVariant::TypeBuffer;
    if (schema != KxString(kSchema) || !holdsEntries || payload.count() < 1) {
        return KxERR_PRESET_SCHEMA;
    }
    // The versions must be equal; neither older nor newer files are converted.
    if (version != static_cast<std::uint32_t>(m_formatVersion)) {
        return KxERR_PRESET_VERSION;
    }
    return fromVariant(payload, resetDirty, metaOnly);
}

// In version 6 the tree holds device, device_version, meta and tone, with global, the top-level
// groups, dsp0 and dsp1 inside tone. Other versions put the groups of dsp 0 straight into tone and
// write neither the top-level groups nor those of dsp 1.
KxErr KxEdLibPresetV5::toVariant(KxVariant& out) const {
    out = KxVariant();
    out.setToDictionary();
    out.valueForKey("device") = m_device;
    out.valueForKey("device_version") = m_deviceVersion;
    auto meta = m_metaGroups.find(metaGroupKey());
    if (!meta.isEnd()) {
        writeParams(out.valueForKey("meta"), meta.value());
    }
    KxVariant& tone = out.valueForKey("tone");
    tone.setToDictionary();
    writeGroup(tone, KxString("global"), m_globalGroup);
    if (m_formatVersion == 6) {
        writeGroups(tone, m_topLevelGroups);
        KxVariant& dsp0 = tone.valueForKey("dsp0");
        // A top-level group that happens to be named "dsp0" has already filled this member; the
        // reset discards it so that the groups of dsp 0 do not mix with its parameters. The same
        // holds for dsp1 below.
        dsp0 = KxVariant();
        dsp0.setToDictionary();
        writeGroups(dsp0, m_dsp0Groups);
        KxVariant& dsp1 = tone.valueForKey("dsp1");
        dsp1 = KxVariant();
        dsp1.setToDictionary();
        writeGroups(dsp1, m_dsp1Groups);
    } else {
        writeGroups(tone, m_dsp0Groups);
    }
    return KxERRSUCCESS;
}

KxErr KxEdLibPresetV5::fromVariant(const KxVariant& value, bool resetDirty, bool metaOnly) {
    const std::uint32_t device = value.valueForKey("device").toUInt32();
    const std::uint32_t deviceVersion = value.valueForKey("device_version").toUInt32();
    // Both checks look at the file's device and version, not at those the preset is bound to, and
    // come before the first change.
    if (!isDeviceSupported(device)) {
        return KxERR_PRESET_DEVICE;
    }
    if (!isDeviceVersionSupported(deviceVersion)) {
        return KxERR_PRESET_DEVICE_VERSION;
    }
    // Past this point only the groups can fail; what they replace is kept until they have read.
    std::unique_ptr<Content> previous = metaOnly ? nullptr : saveContent();

    const std::uint32_t boundDevice = m_device;
    const std::uint32_t boundVersion = m_deviceVersion;
    // Runs for a meta-only load too, which therefore leaves the groups without values. Groups stay
    // as empty entries, including those the file does not mention. The dirty flag starts from
    // false here, so when resetDirty is false it tells afterwards whether the load stored
    // anything.
    clear(ClearValues | ClearMeta, true);
    m_device = device;
    m_deviceVersion = deviceVersion;
    // A device set earlier outranks the one in the file: a preset bound to device 7 stays at 7
    // when the file says 9. The version is decided separately, with 0 meaning that none was set.
    setDevice(boundDevice != kNoDevice ? boundDevice : device,
              boundVersion != 0 ? boundVersion : deviceVersion);

    if (const KxVariant::Dictionary* meta = value.valueForKey("meta").dictionaryValue()) {
        for (auto it = meta->begin(); !it.isEnd(); ++it) {
            // The result is ignored, so a value the group refuses, such as a buffer, is left out
            // and the load goes on.
            setMetaValue(metaGroupKey(), it.key(), it.value());
        }
    }
    if (!metaOnly) {
        const KxVariant& tone = value.valueForKey("tone");
        if (tone.type() != KxVariant::TypeDictionary) {
            // previous is not null here, as it is left out only for a meta-only load.
            restoreContent(*previous);
            return KxERR_PRESET_TONE;
        }
        readGlobalGroup(tone.valueForKey("global"));
        if (m_formatVersion == 6) {
            // The top-level pass walks the whole tone but skips the members global, dsp0 and dsp1,
            // which are read by calls of their own.
            readGroups(-1, tone);
            if (!tone.valueForKey("dsp0").isNull()) {
                readGroups(0, tone.valueForKey("dsp0"));
            }
            if (!tone.valueForKey("dsp1").isNull()) {
                readGroups(1, tone.valueForKey("dsp1"));
            }
        } else {
            readGroups(0, tone);
        }
        const KxErr result = validate();
        if (result < 0) {
            restoreContent(*previous);
            return result;
        }
    }
    if (resetDirty) {
        m_dirty = false;
    }
    return KxERRSUCCESS;
}

// Called once the groups have been read; a negative result makes fromVariant restore the former
// content. This one accepts whatever was read.
KxErr KxEdLibPresetV5::validate() {
    return KxERRSUCCESS;
}

// The flags act independently. ClearGroups drops the entries of the three dictionaries but leaves
// the global group's values, which only ClearValues removes. Pointers obtained from group() must
// be fetched again after ClearGroups.
void KxEdLibPresetV5::clear(std::uint32_t flags, bool resetDirty) {
    if ((flags & ClearValues) != 0) {
        m_globalGroup.removeAll();
        clearValues(m_topLevelGroups);
        clearValues(m_dsp0Groups);
        clearValues(m_dsp1Groups);
    }
    if ((flags & ClearGroups) != 0) {
        m_topLevelGroups = GroupDictionary();
        m_dsp0Groups = GroupDictionary();
        m_dsp1Groups = GroupDictionary();
    }
    if ((flags & ClearMeta) != 0) {
        m_metaGroups = GroupDictionary();
    }
    if (resetDirty) {
        m_dirty = false;
    }
}

// The preset keeps ownership of the result. Changes made directly through the pointer do not set
// the dirty flag; setParamValue does.
KxEdLibParamGroup* KxEdLibPresetV5::group(std::int32_t dsp, const KxVariant& key) {
    bool global = false;
    GroupDictionary* groups = groupsAt(dsp, key, global);
    if (global) {
        return &m_globalGroup;
    }
    if (groups == nullptr) {
        return nullptr;
    }
    auto found = groups->find(key);
    return found.isEnd() ? nullptr : &found.value();
}

// Casting const away is allowed here because the other overload and groupsAt only look things up.
const KxEdLibParamGroup* KxEdLibPresetV5::group(std::int32_t dsp, const KxVariant& key) const {
    return const_cast<KxEdLibPresetV5*>(this)->group(dsp, key);
}

// An unknown group gives an empty one with this preset's format version, so the former content of
// out is replaced in either case.
void KxEdLibPresetV5::copyGroup(KxEdLibParamGroup& out, std::int32_t dsp, const KxVariant& key) const {
    const KxEdLibParamGroup* found = group(dsp, key);
    out = found != nullptr ? *found : KxEdLibParamGroup(m_formatVersion);
}

bool KxEdLibPresetV5::addGroup(std::int32_t dsp, const KxVariant& key) {
    bool global = false;
    GroupDictionary* groups = groupsAt(dsp, key, global);
    // The global group is part of the preset from the start and so cannot be added. A negative dsp
    // outside version 6 has no dictionary and fails as well.
    if (global || groups == nullptr || !groups->find(key).isEnd()) {
        return false;
    }
    groups->findOrInsert(key, KxEdLibParamGroup(m_formatVersion));
    m_dirty = true;
    return true;
}

bool KxEdLibPresetV5::setGroup(std::int32_t dsp, const KxVariant& key, const KxEdLibParamGroup& source) {
    bool global = false;
    GroupDictionary* groups = groupsAt(dsp, key, global);
    if (global) {
        m_globalGroup = source;
    } else if (groups != nullptr) {
        // A missing group is made first, then overwritten. The assignment also takes over the
        // source's format version, which decides from then on whether dotted keys work in this
        // group.
        groups->findOrInsert(key, KxEdLibParamGroup(m_formatVersion)) = source;
    } else {
        return false;
    }
    m_dirty = true;
    return true;
}

bool KxEdLibPresetV5::getParamValue(std::int32_t dsp, const KxVariant& groupKey, const KxVariant& paramKey,
                                    KxVariant& value) const {
    value = KxVariant();
    const KxEdLibParamGroup* found = group(dsp, groupKey);
    return found != nullptr && found->getValue(paramKey, value);
}

// The result of the lookup is not needed: a missing parameter leaves value null, and the count is
// then that of a null variant.
int KxEdLibPresetV5::getParamValueCount(std::int32_t dsp, const KxVariant& groupKey,
                                        const KxVariant& paramKey) const {
    KxVariant value;
    getParamValue(dsp, groupKey, paramKey, value);
    return value.count();
}

bool KxEdLibPresetV5::setParamValue(std::int32_t dsp, const KxVariant& groupKey, const KxVariant& paramKey,
                                    const KxVariant& value, bool create) {
    KxEdLibParamGroup* target = group(dsp, groupKey);
    if (target == nullptr) {
        if (!create || !addGroup(dsp, groupKey)) {
            return false;
        }
        // addGroup has just succeeded under the same address, so this second lookup finds the
        // group and target is not null below.
        target = group(dsp, groupKey);
    }
    if (!target->setValue(paramKey, value, create)) {
        return false;
    }
    m_dirty = true;
    return true;
}

bool KxEdLibPresetV5::removeParam(std::int32_t dsp, const KxVariant& groupKey, const KxVariant& paramKey) {
    KxEdLibParamGroup* target = group(dsp, groupKey);
    return target != nullptr && target->removeValue(paramKey);
}

void KxEdLibPresetV5::getParamNames(std::int32_t dsp, const KxVariant& groupKey, KxArray<KxVariant>& names,
                                    bool flatten) const {
    names.removeAll();
    const KxEdLibParamGroup* found = group(dsp, groupKey);
    if (found == nullptr) {
        return;
    }
    KxVariant key, value;
    for (int i = 0; found->paramAt(i, key, value); ++i) {
        // Only string keys can start a dotted path; a container under another kind of key is
        // listed by its key alone, as it is without flatten.
        if (flatten && key.type() == KxVariant::TypeString && isContainer(value)) {
            flattenKeys(key.stringValue(), value, names);
        } else {
            names.append(key);
        }
    }
}

// An unknown meta group, an unknown key and a stored null all give null; getMetaAt can tell them
// apart by its result.
KxVariant KxEdLibPresetV5::getMetaValue(const KxVariant& metaKey, const KxVariant& key) const {
    KxVariant value;
    auto found = m_metaGroups.find(metaKey);
    if (!found.isEnd()) {
        found.value().getValue(key, value);
    }
    return value;
}

bool KxEdLibPresetV5::getMetaAt(const KxVariant& metaKey, int index, KxVariant& key, KxVariant& value) const {
    auto found = m_metaGroups.find(metaKey);
    if (found.isEnd()) {
        // Nulled by hand because paramAt, which otherwise does it, is not reached.
        value = KxVariant();
        return false;
    }
    return found.value().paramAt(index, key, value);
}

int KxEdLibPresetV5::metaCount(const KxVariant& metaKey) const {
    auto found = m_metaGroups.find(metaKey);
    return found.isEnd() ? 0 : found.value().count();
}

bool KxEdLibPresetV5::setMetaValue(const KxVariant& metaKey, const KxVariant& key, const KxVariant& value) {
    KxEdLibParamGroup& meta = m_metaGroups.findOrInsert(metaKey, KxEdLibParamGroup(m_formatVersion));
    if (!meta.setValue(key, value, true)) {
        return false;
    }
    m_dirty = true;
    return true;
}

// Callers must test global before the returned pointer, since null is returned both for the global
// group and for an address that does not exist. With dsp -1 the result is the top-level dictionary
// in version 6 and null in others; dsp 1 gives its own dictionary, and 0 as well as numbers above
// 1 give that of dsp 0.
KxEdLibPresetV5::GroupDictionary* KxEdLibPresetV5::groupsAt(std::int32_t dsp, const KxVariant& key,
                                                            bool& global) {
    global = isGlobalAddress(dsp, key);
    if (global) {
        return nullptr;
    }
    if (dsp < 0) {
        return m_formatVersion == 6 ? &m_topLevelGroups : nullptr;
    }
    return dsp == 1 ? &m_dsp1Groups : &m_dsp0Groups;
}

void KxEdLibPresetV5::readGlobalGroup(const KxVariant& members) {
    const KxVariant::Dictionary* params = members.dictionaryValue();
    if (params == nullptr) {
        return;
    }
    for (auto it = params->begin(); !it.isEnd(); ++it) {
        // The flag is set here because the group is written directly, past setParamValue. Null
        // members and refused values are left out.
        if (!it.value().isNull() && m_globalGroup.setValue(it.key(), it.value(), true)) {
            m_dirty = true;
        }
    }
}

void KxEdLibPresetV5::readGroups(std::int32_t dsp, const KxVariant& groups) {
    const KxVariant::Dictionary* members = groups.dictionaryValue();
    if (members == nullptr) {
        return;
    }
    for (auto it = members->begin(); !it.isEnd(); ++it) {
        const KxString name = it.key().stringValue();
        // These names have readers of their own or are no groups. Outside version 6 "dsp0" and
        // "dsp1" are ordinary group names and are read as such.
        if (name == KxString("global") ||
            (m_formatVersion == 6 && (name == KxString("dsp0") || name == KxString("dsp1")))) {
            continue;
        }
        // During a load the group often exists already, since clearing the values keeps the
        // entries; it is then filled again instead of added.
        if (group(dsp, it.key()) == nullptr) {
            addGroup(dsp, it.key());
        }
        const KxVariant::Dictionary* params = it.value().dictionaryValue();
        // A member that is not a dictionary still leaves its group behind, without parameters.
        if (params == nullptr) {
            continue;
        }
        for (auto param = params->begin(); !param.isEnd(); ++param) {
            if (!param.value().isNull()) {
                // In version 6 the member's key may itself be dotted: "eq.low" is stored as the
                // member low inside the parameter eq. Refused values are left out without ending
                // the load.
                setParamValue(dsp, it.key(), param.key(), param.value(), true);
            }
        }
    }
}

// Copying a group copies its parameters, so clearing the preset afterwards does not touch what is
// kept here.
std::unique_ptr<KxEdLibPresetV5::Content> KxEdLibPresetV5::saveContent() const {
    return std::unique_ptr<Content>(new Content{m_device, m_deviceVersion, m_metaGroups, m_globalGroup,
                                                m_topLevelGroups, m_dsp0Groups, m_dsp1Groups, m_dirty});
}

// Sets the device fields directly instead of through setDevice, and the dirty flag to its value
// from before the load.
void KxEdLibPresetV5::restoreContent(const Content& content) {
    m_device = content.device;
    m_deviceVersion = content.deviceVersion;
    m_metaGroups = content.metaGroups;
    m_globalGroup = content.globalGroup;
    m_topLevelGroups = content.topLevelGroups;
    m_dsp0Groups = content.dsp0Groups;
    m_dsp1Groups = content.dsp1Groups;
    m_dirty = content.dirty;
}
