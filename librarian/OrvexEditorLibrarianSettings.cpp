// The facade's options, information, device settings and model definitions, and the edit
// buffer's values, parameter writes and tags of the current context.

#include "librarian/OrvexEditorLibrarian.h"

#include "devlib/services/OrvexEditorService.h"
#include "devlib/services/OrvexLibrarianService.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "librarian/context/OrvexEditBufferContext.h"

#include <cstring>
#include <mutex>

namespace {

// The answer for an option, info number, setting name, model or parameter that is not known here,
// and for a value or tag that reads back empty.
constexpr std::int32_t kRefused = -4;
// The index of the bypass switch among the global EQ parameters. It has its own calls on the
// editor service that take a bool, so both the setter and the getter branch on it.
constexpr int kEqBypass = 13;
// Every group getBlockList asks the preset about. The order here is the order of its result,
// whatever the order in the preset.
const char* const kBlockListNames[] = {"inputA",  "inputB",  "outputA", "outputB", "split",   "join",
                                       "cab0",    "cab1",    "block0",  "block1",  "block2",  "block3",
                                       "block4",  "block5",  "block6",  "block7",  "block8",  "block9",
                                       "block10", "block11", "block12", "block13", "block14", "block15"};

// Null and the empty string both count as "no value". A number 0 or a false is a value and passes,
// so a parameter standing at zero is not taken for a missing one.
bool isEmptyValue(const KxVariant& value) {
    return value.isNull() || (value.type() == KxVariant::TypeString && value.stringValue().isEmpty());
}

// The text of a firmware version word: major, minor and the two digits of the revision, the
// way the unit shows 0x1800000 as "1.80".
KxString firmwareText(std::uint32_t version) {
    // For 0x2130000 the shifts give 2, 1 and 3, hence "2.13". The low 16 bits do not show, and a
    // nibble above 9 would print as two digits.
    KxString text;
    text.format("%d.%d%d", int((version >> 24) & 0xFF), int((version >> 20) & 0xF),
                int((version >> 16) & 0xF));
    return text;
}

} // namespace

// Option 1 is the sole option; its value is kept as a 32-bit integer and can be read back with
// getInfo(1).
std::int32_t OrvexEditorLibrarian::setOption(std::int32_t id, const KxVariant& value) {
    if (id != 1) {
        return kRefused;
    }
    m_option1 = value.toInt32();
    return 0;
}

std::int32_t OrvexEditorLibrarian::getInfo(std::int32_t what, KxVariant& out) {
    // Cleared first, so a refused number leaves a null value and not the caller's old one.
    out = KxVariant();
    switch (what) {
    case 1:
        out = KxVariant(std::int32_t(m_option1));
        return 0;
    case 2:
        out = KxVariant(kLowestFirmware);
        return 0;
    case 3:
        // Made from the lowest version itself, so the text names the version connect accepts.
        out = KxVariant(firmwareText(kLowestFirmware));
        return 0;
    default:
        return kRefused;
    }
}

// Tells observers of a setting changed through setDeviceSetting, which calls this only after the
// service has accepted the value. The name and value go out as the caller gave them, not as the id
// they were resolved to.
void OrvexEditorLibrarian::postSettingChanged(const KxVariant& name, const KxVariant& value) {
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(false);
    payload.valueForKey("setting") = name;
    payload.valueForKey("value") = value;
    m_center.postNotification(KxString("Device_SettingChanged"), nullptr, &payload, false);
}

// Resolves the name in a fixed order: the two special names first, then the device setting table,
// then the global EQ parameters. The caches, the snapshot and the notification follow only when
// the service answers zero or more, so a refused write leaves them as they were.
std::int32_t OrvexEditorLibrarian::setDeviceSetting(const KxVariant& name, const KxVariant& value) {
    const KxString key = name.stringValue();
    // One local copy serves the whole call, so the null tests and the calls after them use the
    // same pointers.
    const Services current = services();
    std::int32_t result = 0;
    // The lockout belongs to the librarian service, so it is handled before the editor test and
    // works without an editor service.
    if (key == KxString("UILockout")) {
        if (!current.librarian) {
            return kNoEditorService;
        }
        result =
            value.toBool() ? current.librarian->lockDeviceUi() : current.librarian->unlockDeviceUi(false);
        if (result >= 0) {
            postSettingChanged(name, value);
        }
        return result;
    }
    if (!current.editor) {
        return kNoEditorService;
    }
    // A reset changes many parameters at once. The service hands back the resulting state in
    // enabled and bands, and the cache is refilled from these; the value passed in is not used.
    if (key == KxString("EQReset")) {
        bool enabled = false;
        KxArray<KxVariant> bands;
        result = current.editor->resetGlobalEq(enabled, bands);
        if (result >= 0) {
            fillEqCache(enabled, bands);
        }
        return result;
    }
    const std::uint16_t id = KxOrvexDeviceSettingId(key.c_str());
    if (id != KxOrvexNoSettingId) {
        result = current.editor->setDeviceSetting(id, value);
        if (result >= 0) {
            // The cache covers one contiguous run of ids, so subtracting the first id gives an
            // index from 0 to kPellaneEntries - 1. The cache lock ends with this block, before
            // m_mutex is taken, so the two are not nested here.
            if (id >= kFirstPellaneSetting && id < kFirstPellaneSetting + kPellaneEntries) {
                std::lock_guard<KxLock> lock(m_cacheLock);
                m_pellaneCache[id - kFirstPellaneSetting] = value;
            }
            // The mutex keeps the current context in place between the test and the call. The
            // snapshot is addressed by the setting's name, not by its id.
            std::lock_guard<KxMutex> lock(m_mutex);
            if (m_currentContext) {
                m_currentContext->storeDeviceSettingInSnapshot(key, value);
            }
        }
    } else {
        // A name that is not in the setting table is tried as a global EQ parameter. The range
        // test also guards the index into m_eqCache below.
        const int index = KxOrvexGlobalEqParamId(key.c_str());
        if (index < 0 || index >= kEqEntries) {
            return kRefused;
        }
        result = index == kEqBypass ? current.editor->setGlobalEqBypass(value.toBool())
                                    : current.editor->setGlobalEqSetting(std::uint32_t(index), value);
        if (result >= 0) {
            std::lock_guard<KxLock> lock(m_cacheLock);
            // The bypass is cached as a bool, the type getDeviceSetting makes from the service's
            // answer. A caller who sets it with the number 1 therefore reads back true from either
            // source.
            m_eqCache[index] = index == kEqBypass ? KxVariant(value.toBool()) : value;
        }
    }
    // Both locks have gone out of scope by now, so an observer that calls back into the facade
    // does not run into one held by this function.
    if (result >= 0) {
        postSettingChanged(name, value);
    }
    return result;
}

// Answers from the caches where they hold a value and asks the editor service otherwise. A value
// fetched from the service is not put into the cache here. Without an editor service the call
// fails even if the value is cached.
std::int32_t OrvexEditorLibrarian::getDeviceSetting(const KxVariant& name, KxVariant& out) {
    out = KxVariant();
    const KxString key = name.stringValue();
    const Services current = services();
    if (!current.editor) {
        return kNoEditorService;
    }
    const std::uint16_t id = KxOrvexDeviceSettingId(key.c_str());
    if (id != KxOrvexNoSettingId) {
        if (id >= kFirstPellaneSetting && id < kFirstPellaneSetting + kPellaneEntries) {
            bool valid = false;
            const KxVariant cached = pellaneCacheEntry(id - kFirstPellaneSetting, &valid);
            // An entry marked valid but empty counts as a miss, so the service is asked instead of
            // an empty value being returned.
            if (valid && !isEmptyValue(cached)) {
                out = cached;
                return 0;
            }
        }
        return current.editor->getDeviceSetting(id, out);
    }
    const int index = KxOrvexGlobalEqParamId(key.c_str());
    if (index < 0 || index >= kEqEntries) {
        return kRefused;
    }
    bool valid = false;
    const KxVariant cached = eqCacheEntry(index, &valid);
    if (valid && !isEmptyValue(cached)) {
        out = cached;
        return 0;
    }
    if (index == kEqBypass) {
        bool bypass = false;
        const std::int32_t result = current.editor->getGlobalEqBypass(bypass);
        out = KxVariant(bypass);
        return result;
    }
    return current.editor->getGlobalEqSetting(std::uint32_t(index), out);
}

// The list runs in index order and ends at the first index for which modelDefAt gives null.
std::int32_t OrvexEditorLibrarian::getModelSymbols(KxArray<KxVariant>& out) {
    out.removeAll();
    for (int index = 0; const KxEdLibModelDefs::ModelDef* def = m_modelDefs.modelDefAt(index); ++index) {
        out.append(def->value("symbolicID"));
    }
    return 0;
}

std::int32_t OrvexEditorLibrarian::getModelDefinition(const KxVariant& model, KxVariant& out) {
    // Set before the lookup, so out is a dictionary even when the model is unknown and the call is
    // refused.
    out.setToDictionary();
    const KxEdLibModelDefs::ModelDef* def = m_modelDefs.modelDef(model.stringValue());
    if (def == nullptr) {
        return kRefused;
    }
    *out.dictionaryValue() = *def;
    return 0;
}

// Gives a copy of the parameter's definition. With stereo, the stereo variants replace the plain
// entries: a min of 0 with a min_stereo of -1 comes out as a min of -1. Entries without a stereo
// variant keep their plain value, and the "_stereo" keys stay in the result.
std::int32_t OrvexEditorLibrarian::getParamInfo(const KxVariant& model, const KxVariant& param,
                                                KxVariant& out, bool stereo) {
    out.setToDictionary();
    const KxEdLibModelDefs::ParamDef* def = m_modelDefs.paramDef(model.stringValue(), param.stringValue());
    if (def == nullptr) {
        return kRefused;
    }
    KxVariant::Dictionary& info = *out.dictionaryValue();
    info = *def;
    if (stereo) {
        const char* const pairs[][2] = {{"min_stereo", "min"},
                                        {"max_stereo", "max"},
                                        {"default_stereo", "default"},
                                        {"displayType_stereo", "displayType"}};
        for (const auto& pair : pairs) {
            const auto found = info.find(KxVariant(pair[0]));
            if (found != info.end()) {
                // Copied before the assignment, because indexing may insert the plain key and
                // disturb the iterator.
                const KxVariant value = found.value();
                info[KxVariant(pair[1])] = value;
            }
        }
    }
    return 0;
}

std::int32_t OrvexEditorLibrarian::getBlockList(std::int32_t dsp, KxArray<KxVariant>& out) {
    out.removeAll();
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    // The edit buffer stays locked through the loop, and nothing in between may return early, or
    // unlockEditBuffer would be missed.
    KxOrvexPreset& preset = m_currentContext->lockEditBuffer();
    for (const char* name : kBlockListNames) {
        if (preset.isGroupPopulated(dsp, KxString(name))) {
            out.append(KxVariant(name));
        }
    }
    m_currentContext->unlockEditBuffer();
    return 0;
}

std::int32_t OrvexEditorLibrarian::getEditBufferParams(std::int32_t dsp, const KxVariant& group,
                                                       KxArray<KxVariant>& out) {
    return getEditBufferParams(dsp, group, out, false);
}

std::int32_t OrvexEditorLibrarian::getEditBufferParams(std::int32_t dsp, const KxVariant& group,
                                                       KxArray<KxVariant>& out, bool flatten) {
    out.removeAll();
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return -1;
    }
    const KxOrvexPreset& preset = m_currentContext->lockEditBuffer();
    // The group is passed as a string variant, whatever type the caller's variant had.
    preset.getParamNames(dsp, KxVariant(group.stringValue()), out, flatten);
    m_currentContext->unlockEditBuffer();
    return 0;
}

// The common path of setting and of asking whether a set would be accepted; check is handed down
// to the context to tell the two apart. canSetEditBufferParamValues calls this with m_mutex
// already held, so the mutex must let one thread lock it twice.
std::int32_t OrvexEditorLibrarian::writeEditBufferParam(std::int32_t dsp, const KxVariant& group,
                                                        const KxVariant& param, const KxVariant& value,
                                                        std::int32_t flags, bool check) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    const KxString groupName = group.stringValue();
    const KxString paramName = param.stringValue();
    // "@model" is not an ordinary parameter: it selects the model of the group. Cabs and blocks
    // have separate calls for this, and only the block call uses flags.
    if (paramName == KxString("@model")) {
        if (groupName == KxString("cab0") || groupName == KxString("cab1")) {
            return m_currentContext->setCabModel(dsp, groupName, value.stringValue(), check);
        }
        // Either of the two low bits turns this argument on: flags of 2 give true, flags of 4 give
        // false.
        return m_currentContext->setBlockModel(dsp, groupName, value.stringValue(), (flags & 0x3) != 0,
                                               check);
    }
    return m_currentContext->setParam(dsp, groupName, paramName, value, check);
}

std::int32_t OrvexEditorLibrarian::setEditBufferParam(std::int32_t dsp, const KxVariant& group,
                                                      const KxVariant& param, const KxVariant& value,
                                                      std::int32_t flags) {
    return writeEditBufferParam(dsp, group, param, value, flags, false);
}

std::int32_t OrvexEditorLibrarian::setEditBufferParam(std::int32_t dsp, const KxVariant& group,
                                                      const KxVariant& param, const KxVariant& value) {
    // Flags of 0 mean that a block model change is made with its flag argument false.
    return static_cast<IKxEditorLibrarian*>(this)->setEditBufferParam(dsp, group, param, value, 0);
}

// Takes the same route as setEditBufferParam with check set, so both choose the same context call
// for the same arguments.
std::int32_t OrvexEditorLibrarian::canSetEditBufferParam(std::int32_t dsp, const KxVariant& group,
                                                         const KxVariant& param, const KxVariant& value,
                                                         std::int32_t flags) {
    return writeEditBufferParam(dsp, group, param, value, flags, true);
}

// Puts a code for each value into codes and returns 0 even when values are refused, so the caller
// has to look at the codes. Holding the mutex throughout tests all values against the same
// context.
std::int32_t OrvexEditorLibrarian::canSetEditBufferParamValues(std::int32_t dsp, const KxVariant& group,
                                                               const KxVariant& param,
                                                               const KxArray<KxVariant>& values,
                                                               std::int32_t flags,
                                                               KxArray<std::int32_t>& codes) {
    codes.removeAll();
    std::lock_guard<KxMutex> lock(m_mutex);
    const KxString paramName = param.stringValue();
    // For dsp -1 the context may judge all values in one call. If it answers false, the loop below
    // tests them singly; as that appends, codes must still be empty then.
    if (m_currentContext && dsp == -1 && paramName != KxString("@model") &&
        m_currentContext->checkAssignmentValues(group.stringValue(), paramName, values, codes)) {
        return 0;
    }
    for (int i = 0; i < values.count(); ++i) {
        // Without a context this yields kNoContext for each value.
        codes.append(writeEditBufferParam(dsp, group, param, values.at(i), flags, true));
    }
    return 0;
}

// A missing value is recognised by being empty, so a parameter that really holds an empty string
// is refused too, while one holding 0 succeeds.
std::int32_t OrvexEditorLibrarian::getEditBufferValue(std::int32_t dsp, const KxVariant& group,
                                                      const KxVariant& param, KxVariant& out) {
    out = KxVariant();
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    out = m_currentContext->getValue(dsp, group.stringValue(), param.stringValue());
    return isEmptyValue(out) ? kRefused : 0;
}

// Unlike getEditBufferValue, a count of 0 is a success here; only a missing context is an error.
std::int32_t OrvexEditorLibrarian::getEditBufferValueCount(std::int32_t dsp, const KxVariant& group,
                                                           const KxVariant& param, std::int32_t& out) {
    out = 0;
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    out = m_currentContext->getValueCount(dsp, group.stringValue(), param.stringValue());
    return 0;
}

// Writes to the file's meta group, the one getEditBufferTag reads. setEditBufferTag1 and
// getEditBufferTag1 are the matching pair for group 1.
std::int32_t OrvexEditorLibrarian::setEditBufferTag(const KxVariant& tag, const KxVariant& value) {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext
               ? m_currentContext->setMetaTag(KxEdLibPresetV5::kFileMetaGroup, tag.stringValue(), value)
               : kNoContext;
}

std::int32_t OrvexEditorLibrarian::setEditBufferTag1(const KxVariant& tag, const KxVariant& value) {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext ? m_currentContext->setMetaTag(1, tag.stringValue(), value) : kNoContext;
}

// Shared by both tag getters, which differ only in the group key. An empty tag is refused in the
// same way as an absent one.
std::int32_t OrvexEditorLibrarian::editBufferTag(std::int32_t groupKey, const KxVariant& tag,
                                                 KxVariant& out) {
    out = KxVariant();
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    out = m_currentContext->getMetaTag(groupKey, tag.stringValue());
    return isEmptyValue(out) ? kRefused : 0;
}

std::int32_t OrvexEditorLibrarian::getEditBufferTag(const KxVariant& tag, KxVariant& out) {
    return editBufferTag(KxEdLibPresetV5::kFileMetaGroup, tag, out);
}

std::int32_t OrvexEditorLibrarian::getEditBufferTag1(const KxVariant& tag, KxVariant& out) {
    return editBufferTag(1, tag, out);
}
