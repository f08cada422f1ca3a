// The commands section of the device preset blob: the type of each of the 24 command slots and
// five 8-bit field values per slot, in the field order of the slot's command type.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobCodes.h"

namespace {

// Every slot record holds five values whatever its command type; a type with fewer fields leaves
// the rest at zero.
constexpr int kFieldSlots = 5;

KxVariant zeroFields() {
    KxVariant fields;
    fields.setToArray();
    for (int k = 0; k < kFieldSlots; ++k) {
        fields.arrayValue()->append(KxVariant(std::uint8_t(0)));
    }
    return fields;
}

} // namespace

// A section of another type, or one lacking either list, leaves the preset untouched and counts as
// success. The two lists are paired by position, and the loop ends with the shorter one or the
// last slot. An error stops the reading at once, and the slots read before it stay in the preset.
KxErr KxOrvexBlobCodec::readCommandSection(const KxVariant& section) {
    if (section.type() != KxVariant::TypeDictionary) {
        return KxERRSUCCESS;
    }
    const KxVariant& types = section.valueForKey(0u);
    const KxVariant& fields = section.valueForKey(1u);
    if (types.type() != KxVariant::TypeArray || fields.type() != KxVariant::TypeArray) {
        return KxERRSUCCESS;
    }
    for (int slot = 0; slot < KxOrvexCommandSlotCount && slot < types.count() && slot < fields.count();
         ++slot) {
        const std::uint32_t type = types.itemAt(slot).toUInt32();
        // Type 0 marks a slot without a command, so no group is made for it.
        const KxErr result = type != 0 ? readCommandSlot(std::uint32_t(slot), type, fields.itemAt(slot)) : 0;
        if (result < 0) {
            return result;
        }
    }
    return KxERRSUCCESS;
}

KxErr KxOrvexBlobCodec::readCommandSlot(std::uint32_t slot, std::uint32_t type, const KxVariant& fields) {
    if (fields.type() != KxVariant::TypeArray) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    const char* name = KxOrvexCommandSlotName(slot);
    if (name == nullptr) {
        return kxorvexblob::kBadIndex;
    }
    m_preset.initGroupWithModel(-1, name, KxString());
    m_preset.setParamValue(-1, name, "@command", KxVariant(type), true);
    const char* const* fieldNames = nullptr;
    int count = 0;
    int snapshotField = -1;
    // A type above 10 takes the field list of type 0, while "@command" keeps the number as read:
    // type 12 is stored as 12 but its fields are those of type 0.
    KxOrvexCommandTypeFields(type <= 10 ? int(type) : 0, fieldNames, count, snapshotField);
    for (int k = 0; k < count; ++k) {
        m_preset.setParamValue(-1, name, fieldNames[k], fields.itemAt(k), true);
    }
    return KxERRSUCCESS;
}

// Both lists get an element for every slot, used or not, because the reader takes the position in
// the list as the slot number.
KxErr KxOrvexBlobCodec::writeCommandSection(KxVariant& section) {
    section.setToDictionary();
    KxVariant types;
    types.setToArray();
    KxVariant fields;
    fields.setToArray();
    for (int slot = 0; slot < KxOrvexCommandSlotCount; ++slot) {
        // The placeholders go in first, since writeCommandSlot fills the list elements in place
        // through references.
        types.arrayValue()->append(KxVariant(std::int16_t(0)));
        fields.arrayValue()->append(zeroFields());
        writeCommandSlot(std::uint32_t(slot), types.itemAt(slot), fields.itemAt(slot));
    }
    // The second number of each key is the one the reader looks up; here those are 0 and 1 in
    // readCommandSection. The same holds for the keys of the controller and footswitch sections.
    section.valueForKey(KxVariantMakeKey(0, 0)) = types;
    section.valueForKey(KxVariantMakeKey(1, 1)) = fields;
    return KxERRSUCCESS;
}

KxErr KxOrvexBlobCodec::writeCommandSlot(std::uint32_t slot, KxVariant& type, KxVariant& fields) {
    const char* name = KxOrvexCommandSlotName(slot);
    KxVariant command;
    if (name != nullptr) {
        m_preset.getParamValue(-1, name, "@command", command);
    }
    type = KxVariant(command.toInt16());
    fields = zeroFields();
    const std::uint32_t fieldType = command.toUInt32();
    const char* const* fieldNames = nullptr;
    int count = 0;
    int snapshotField = -1;
    KxOrvexCommandTypeFields(fieldType <= 10 ? int(fieldType) : 0, fieldNames, count, snapshotField);
    // A field the preset does not hold keeps the zero from zeroFields, and a held one is narrowed
    // to 8 bits.
    for (int k = 0; k < count; ++k) {
        KxVariant value;
        if (m_preset.getParamValue(-1, name, fieldNames[k], value)) {
            fields.itemAt(k) = KxVariant(value.toUInt8());
        }
    }
    return KxERRSUCCESS;
}
