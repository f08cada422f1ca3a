#pragma once
// The preset of tests/data/assignments.preset and ways to look at its groups in tests: a DSP 0 and a DSP 1
// group share the key "block3", every kind of controller, footswitch and command assignment is present, and
// snapshots 0, 2, 3 and 5 hold entries.

#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxJson.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"
#include "testsupport/KxTestBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kxtest {

constexpr std::uint32_t kFixtureDevice = 0x210001;

inline std::unique_ptr<KxOrvexPreset> loadPreset(const void* bytes, std::size_t length) {
    auto preset = std::make_unique<KxOrvexPreset>(kFixtureDevice, 1);
    const KxErr result = preset->loadFromBuffer(bytes, std::uint32_t(length), true, false);
    EXPECT_EQ(result, 0);
    return preset;
}

inline std::unique_ptr<KxOrvexPreset> loadFixture() {
    const std::string bytes = KxTestReadFile(std::string(KX_TEST_DATA) + "/assignments.preset");
    EXPECT_FALSE(bytes.empty());
    return loadPreset(bytes.data(), bytes.size());
}

inline std::vector<std::string> strings(const KxArray<KxString>& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) {
        out.emplace_back(list.at(i).c_str());
    }
    return out;
}

inline std::string jsonText(const KxVariant& value) {
    KxBuffer buffer;
    if (!KxJsonWrite(value, buffer)) {
        return "null";
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// The JSON text as the writer lays it out, so that texts compare by content.
inline std::string normalJson(const char* text) {
    KxBuffer buffer(text, std::uint32_t(std::char_traits<char>::length(text)));
    KxVariant value;
    EXPECT_TRUE(KxJsonParse(buffer, value)) << text;
    return jsonText(value);
}

// A top-level group's parameters as one dictionary.
inline KxVariant topLevelGroup(const KxOrvexPreset& preset, const char* key) {
    KxEdLibParamGroup group(6);
    preset.copyGroup(group, -1, key);
    KxVariant out;
    out.setToDictionary();
    KxVariant name, value;
    for (int i = 0; group.paramAt(i, name, value); ++i) {
        out.valueForKey(name) = value;
    }
    return out;
}

inline std::string groupJson(const KxOrvexPreset& preset, const char* key) {
    return jsonText(topLevelGroup(preset, key));
}

inline KxVariant value(const KxOrvexPreset& preset, std::int32_t dsp, const char* group, const char* key) {
    KxVariant out;
    preset.getParamValue(dsp, group, key, out);
    return out;
}

inline bool has(const KxOrvexPreset& preset, std::int32_t dsp, const char* group, const char* key) {
    KxVariant out;
    return preset.getParamValue(dsp, group, key, out);
}

inline std::string presetJson(const KxOrvexPreset& preset) {
    KxVariant form;
    EXPECT_EQ(preset.toVariant(form), KxERRSUCCESS);
    return jsonText(form);
}

} // namespace kxtest
