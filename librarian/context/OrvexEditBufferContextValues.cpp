// Reads of the edit buffer for the application, with the values made on the fly: the unit's
// block id of a group, the DSP load and the footswitch label of a shared footswitch.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/OrvexEditorService.h"
#include "edlib/presets/KxOrvexCommandTables.h"

#include <mutex>
#include <string>

// Takes only serviceLock, which lets getValue call it before it locks the model. A missing
// connection and a negative answer from the service both come out as 0.0, so a caller can't tell
// them from a real load of zero.
float OrvexEditBufferContext::getDspLoad(std::int32_t dsp) {
    std::lock_guard<KxMutex> services(m_serviceLock);
    float load = 0.0f;
    if (!servicesConnected() || m_editorService->getDspLoad(dsp, &load) < 0) {
        return 0.0f;
    }
    return load;
}

KxVariant OrvexEditBufferContext::getValue(std::int32_t dsp, const KxString& group, const KxString& param) {
    const std::string name = param.c_str();
    if (name == "@blockID") {
        std::lock_guard<KxMutex> model(m_modelLock);
        std::int32_t blockId = -1;
        bool cab = false;
        blockIdForGroup(dsp, group, blockId, cab);
        // If the lookup leaves blockId at -1, the cast turns it into 4294967295, and that is the
        // value a caller has to test for.
        return KxVariant(std::uint32_t(blockId));
    }
    // Asked of the unit, so without modelLock (no request while it is held).
    if (dsp == -1 && group == KxString("global") && (name == "dspLoad0" || name == "dspLoad1")) {
        return KxVariant(getDspLoad(name == "dspLoad0" ? 0 : 1));
    }
    std::lock_guard<KxMutex> model(m_modelLock);
    KxVariant value;
    m_editBuffer.getParamValue(dsp, KxVariant(group), KxVariant(param), value);
    // The value already read is the fallback for every path below. The text before "@fs_label" is
    // shared with sibling entries: "abc@fs_label" leads to "abc@fs_index" or "abc@controller",
    // depending on the group.
    const std::size_t label = name.find("@fs_label");
    if (label == std::string::npos) {
        return value;
    }
    const KxString prefix(name.substr(0, label).c_str());
    std::uint8_t footswitch = 0;
    KxVariant number;
    if (group == KxString("footswitch")) {
        m_editBuffer.getParamValue(dsp, KxVariant(group), KxVariant(prefix + "@fs_index"), number);
        footswitch = number.toUInt8();
    } else if (group == KxString("controller")) {
        m_editBuffer.getParamValue(dsp, KxVariant(group), KxVariant(prefix + "@controller"), number);
        // Controller 6 is footswitch 1 and controller 18 is footswitch 13. Smaller numbers wrap in
        // eight bits, so 3 becomes 254 and fails the range test below.
        footswitch = std::uint8_t(number.toUInt8() - 5);
    } else {
        const int slot = KxOrvexCommandSlotIndex(group.c_str());
        if (slot < 0) {
            return value;
        }
        // Command slots use the same offset of 5: slot 7 gives footswitch 2, and slot 2 wraps to
        // 253.
        footswitch = std::uint8_t(slot - 5);
    }
    // This test also guards the array index, since 0 and the wrapped values would read outside
    // counts.
    if (footswitch >= 1 && footswitch <= 13) {
        std::int32_t counts[13] = {};
        std::int32_t found = 0;
        m_editBuffer.countFootswitchAssignments(counts, found);
        // With three assignments on footswitch 4, counts[3] is 3 and the label reads "Multiple
        // (3)". With one or none the stored label stands.
        if (counts[footswitch - 1] > 1) {
            KxString multiple;
            multiple.format("Multiple (%d)", counts[footswitch - 1]);
            return KxVariant(multiple);
        }
    }
    return value;
}

std::int32_t OrvexEditBufferContext::getValueCount(std::int32_t dsp, const KxString& group,
                                                   const KxString& param) {
    std::lock_guard<KxMutex> model(m_modelLock);
    return m_editBuffer.getParamValueCount(dsp, KxVariant(group), KxVariant(param));
}

KxVariant OrvexEditBufferContext::getMetaTag(std::int32_t groupKey, const KxString& tag) {
    std::lock_guard<KxMutex> model(m_modelLock);
    return m_editBuffer.getMetaValue(KxVariant(groupKey), KxVariant(tag));
}
