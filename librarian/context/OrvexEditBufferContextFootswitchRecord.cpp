// One footswitch entry as the edit buffer keeps it with an assignment.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/FootswitchInfo.h"

// Writes nothing when the entry index is outside 0 to kMaxEntries - 1. It takes no lock itself:
// the callers already hold m_modelLock while it changes the edit buffer.
void OrvexEditBufferContext::writeFootswitchAssignment(const KxString& group, const KxString& prefix,
                                                       const FootswitchInfo& info, int entry) {
    if (entry < 0 || entry >= int(FootswitchInfo::kMaxEntries)) {
        return;
    }
    const FootswitchInfo::Entry& record = info.entries[entry];
    // A prefix "dsp0.x" gives keys such as "dsp0.x.@fs_label". Command groups pass an empty
    // prefix, which leaves the bare "@fs_label".
    const KxString base = prefix.isEmpty() ? prefix : prefix + ".";
    const KxVariant key(group);
    const auto set = [&](const char* property, const KxVariant& value) {
        m_editBuffer.setParamValue(-1, key, KxVariant(base + property), value, true);
    };
    set("@fs_momentary", KxVariant(info.momentary));
    set("@fs_label", KxVariant(record.customLabel));
    set("@fs_ledcolor", KxVariant(record.customColour));
    set("@fs_enabled", KxVariant(record.enabled));
    // Label and colour are optional, so an absent one is removed to keep an earlier assignment's
    // value from staying behind.
    if (info.hasLabel) {
        set("@fs_customlabel", KxVariant(info.label));
    } else {
        m_editBuffer.removeParam(-1, key, KxVariant(base + "@fs_customlabel"));
    }
    if (info.hasColour) {
        set("@fs_customcolor", KxVariant(info.colour));
    } else {
        m_editBuffer.removeParam(-1, key, KxVariant(base + "@fs_customcolor"));
    }
}
