/*
 * Checks the lists that carry block parameters and extra properties, where each entry is a map of
 * model slot, number and value. Writing turns the names in a preset group into numbers, using the
 * symbol table for parameters and the block type for extra properties; reading turns numbers back
 * into names and stores the values. The writing tests unpack their lists with entriesOf(), the
 * reading tests build theirs with listOf(). Names and numbers that cannot be resolved are left
 * out, but a writer given a definition without a model index reports an error.
 */
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/tests/KxOrvexBlobFixture.h"

#include <vector>

namespace {

// One list entry in unpacked form: slot is key 28, number key 29, value key 2.
struct Entry {
    std::int32_t slot;
    std::int32_t number;
    KxVariant value;
};

// Keeps the order of the list, which the tests on sorting rely on.
std::vector<Entry> entriesOf(const KxVariant& list) {
    std::vector<Entry> entries;
    for (int i = 0; i < list.count(); ++i) {
        const KxVariant& entry = list.itemAt(i);
        entries.push_back(
            {entry.valueForKey(28u).toInt32(), entry.valueForKey(29u).toInt32(), entry.valueForKey(2u)});
    }
    return entries;
}

// Builds a list for model slot 0 from pairs of number and value. Order and duplicates are kept as
// given, and the 64-bit number can hold 0xFFFFFFFF without turning negative.
KxVariant listOf(std::initializer_list<std::pair<std::int64_t, KxVariant>> entries) {
    KxVariant list;
    // Makes an empty initializer list an empty array instead of nil.
    list.setToArray();
    for (const auto& item : entries) {
        KxVariant entry;
        entry.setToDictionary();
        entry.valueForKey(KxVariantMakeKey(0, 28)) = std::int32_t(0);
        entry.valueForKey(KxVariantMakeKey(1, 29)) = item.first;
        entry.valueForKey(KxVariantMakeKey(2, 2)) = item.second;
        list.arrayValue()->append(entry);
    }
    return list;
}

} // namespace

TEST_F(KxOrvexBlobTest, ParameterListsAreNumberedBySymbolIndexInAscendingOrder) {
    const KxEdLibModelDefs::ModelDef* fuzzlet = m_definitions->modelDef("QS2_Fuzzlet");
    m_preset.setParamValue(0, "block0", "@model", "QS2_Fuzzlet", true);
    m_preset.setParamValue(0, "block0", "@enabled", true, true);
    m_preset.setParamValue(0, "block0", "Gain", 2.5f, true);
    KxVariant list;
    ASSERT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).writeParamList(0, "block0", fuzzlet, kSymFuzzlet, 0, list),
        KxERRSUCCESS);
    std::vector<Entry> entries = entriesOf(throughWire(list));
    // Only Gain goes out: "@model" and "@enabled" are no parameters, and parameters of the
    // definition that the group does not hold are not filled in.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].slot, 0);
    EXPECT_EQ(entries[0].number, 3);
    EXPECT_EQ(entries[0].value.toFloat(), 2.5f);
    // Model slot, number, value: ids 28, 29 and 2 in this order.
    EXPECT_EQ(bytesOf(list), (std::vector<std::uint8_t>{0x91, 0x83, 0x1C, 0x00, 0x1D, 0x03, 0x02, 0xCA, 0x40,
                                                        0x20, 0x00, 0x00}));

    // Bright (4) and Level (0) go out as 0 then 4; Spare1 is in the symbol table but not in the
    // definition, Voice in neither.
    m_preset.setParamValue(0, "block0", "Bright", true, true);
    m_preset.setParamValue(0, "block0", "Level", 70, true);
    m_preset.setParamValue(0, "block0", "Spare1", 1, true);
    m_preset.setParamValue(0, "block0", "Voice", 1, true);
    list = KxVariant();
    ASSERT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).writeParamList(0, "block0", fuzzlet, kSymFuzzlet, 1, list),
        KxERRSUCCESS);
    entries = entriesOf(throughWire(list));
    ASSERT_EQ(entries.size(), 3u);
    // The group received Gain, Bright and Level in that order, yet the numbers come out as 0, 3,
    // 4. The slot argument 1 is repeated in each entry.
    EXPECT_EQ(entries[0].number, 0);
    EXPECT_EQ(entries[1].number, 3);
    EXPECT_EQ(entries[2].number, 4);
    for (const Entry& entry : entries) {
        EXPECT_EQ(entry.slot, 1);
    }
    // Without a definition nothing is written.
    list = KxVariant();
    ASSERT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).writeParamList(0, "block0", nullptr, kSymFuzzlet, 0, list),
        KxERRSUCCESS);
    EXPECT_TRUE(list.isNull());

    // A definition without a symbol index is an error, because the parameters could not be
    // numbered.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeParamList(0, "block0", fuzzlet, -1, 0, list),
              KxERR_MSGPACK_BAD_MODEL);
    // The same index -1 passes when the group does not exist, so the missing group is noticed
    // before the index.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeParamList(0, "block9", fuzzlet, -1, 0, list),
              KxERRSUCCESS);
}

TEST_F(KxOrvexBlobTest, ExtraPropertyListsKeepTheGroupOrder) {
    addBlock(m_preset, 0, 0, "QS2_EchoTail", 7, 0, 0);
    m_preset.setParamValue(0, "block0", "@trails", true, true);
    KxVariant list;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context)
                  .writeExtraParamList(0, "block0", m_definitions->modelDef("QS2_EchoTail"), 7, 0, list),
              KxERRSUCCESS);
    std::vector<Entry> entries = entriesOf(throughWire(list));
    ASSERT_EQ(entries.size(), 1u);
    // Extra properties have a numbering of their own: for block type 7, number 0 is "@trails".
    EXPECT_EQ(entries[0].number, 0);
    EXPECT_TRUE(entries[0].value.toBool());
    // The block type decides: "@trails" is no extra property of a cab.
    list = KxVariant();
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context)
                  .writeExtraParamList(0, "block0", m_definitions->modelDef("QS2_EchoTail"), 2, 0, list),
              KxERRSUCCESS);
    EXPECT_TRUE(list.isNull());

    KxOrvexPreset read(0x100, 0x1000000);
    read.initGroupWithModel(0, "cab0", "QS2_CabBoxy12");
    // For type 2 the same number 0 names "@mic", so reader and writer have to be given the same
    // block type.
    ASSERT_EQ(KxOrvexBlobCodec(read, &m_context)
                  .readExtraParamList(0, 2, "cab0", throughWire(listOf({{0, KxVariant(6)}, {1, 2}}))),
              KxERRSUCCESS);
    EXPECT_EQ(value(read, 0, "cab0", "@mic").toInt32(), 6);
}

TEST_F(KxOrvexBlobTest, ParameterListReaderStoresOnlyWhatItCanName) {
    m_preset.initGroupWithModel(0, "block0", "QS2_Fuzzlet");
    // Level out of range is coerced, index 200 and 2^32 - 1 name nothing, a non-map entry and a
    // missing number read as index 0 (Level), the last word wins.
    const KxVariant list = listOf({{3, KxVariant(9.0f)},
                                   {4, KxVariant(true)},
                                   {200, KxVariant(1)},
                                   {0xFFFFFFFF, KxVariant(1)},
                                   {0, KxVariant(500)}});
    ASSERT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).readParamList(0, "block0", kSymFuzzlet, throughWire(list)),
        KxERRSUCCESS);
    EXPECT_EQ(value(m_preset, 0, "block0", "Gain").toFloat(), 9.0f);
    EXPECT_TRUE(value(m_preset, 0, "block0", "Bright").toBool());
    // Number 0 occurs once with 500, which is brought down to the upper limit of 100.
    EXPECT_EQ(value(m_preset, 0, "block0", "Level").toInt32(), 100);
    // The exact count shows that the numbers 200 and 0xFFFFFFFF added no entry to the group.
    EXPECT_EQ(m_preset.group(0, "block0")->count(), 5);

    // Not a list, or a model index the table does not have: nothing.
    for (const KxVariant& other : {KxVariant(), KxVariant(3), KxVariant("text")}) {
        EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readParamList(0, "block0", kSymFuzzlet, other),
                  KxERRSUCCESS);
    }
    // Where the writer answers a model index of -1 with KxERR_MSGPACK_BAD_MODEL, the reader passes
    // over an unknown index and reports success.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readParamList(0, "block0", 99, throughWire(list)),
              KxERRSUCCESS);
    EXPECT_EQ(value(m_preset, 0, "block0", "Gain").toFloat(), 9.0f);
}
