#pragma once
// The product-neutral preset: a device identity, metadata groups and parameter groups addressed
// by a DSP number and a group key, convertible to and from its variant form and a "KxPreset" data
// file. Addressing: DSP below 0 with the key "global" is the global group; DSP below 0 with any
// other key a top-level group (format version 6 only, else the address names nothing); DSP 1 the
// DSP 1 groups; every other DSP number the DSP 0 groups. The product preset derives from it and
// supplies the device checks, the device form and validation. No locking: the owner serialises
// all work on a preset.

#include "edlib/KxEdLibParamGroup.h"
#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxDictionary.h"
#include "foundation/KxErr.h"
#include "foundation/KxVariant.h"

#include <cstdint>
#include <memory>

class KxOrvexPresetContext;

class KxEdLibPresetV5 {
public:
    using GroupDictionary = KxDictionary<KxVariant, KxEdLibParamGroup>;

    // Flags of clear, combinable.
    enum ClearFlags : std::uint32_t {
        ClearValues = 1, // every group loses its parameters; the groups stay
        ClearGroups = 2, // the top-level, DSP 0 and DSP 1 groups go; the global group stays
        ClearMeta = 4,   // every metadata group goes
    };

    static constexpr std::uint32_t kNoDevice = 0xFFFFFFFF;
    // The metadata group written to files; groups under other keys live in memory only.
    static constexpr std::int32_t kFileMetaGroup = 2;

    explicit KxEdLibPresetV5(std::int32_t formatVersion);
    // Copies are deep and start clean (dirty flag false).
    KxEdLibPresetV5(const KxEdLibPresetV5& other);
    KxEdLibPresetV5& operator=(const KxEdLibPresetV5& other);
    virtual ~KxEdLibPresetV5();

    virtual KxEdLibPresetV5* clone() const = 0;
    virtual void setDevice(std::uint32_t device, std::uint32_t deviceVersion);
    // The global group is only emptied; another group is emptied and, unless clearOnly, removed.
    // False when the group does not exist.
    virtual bool removeGroup(std::int32_t dsp, const KxVariant& key, bool clearOnly);
    // A slot without a defined use: products answer it with their not-implemented code.
    virtual KxErr reservedOperation(std::int32_t dsp, const KxVariant& key, std::uint32_t flags) = 0;
    virtual bool isDeviceSupported(std::uint32_t device) const = 0;
    virtual bool isDeviceVersionSupported(std::uint32_t deviceVersion) const = 0;
    // The preset as a "KxPreset" data file of its format version, uncompressed.
    virtual KxErr saveToBuffer(KxBuffer& buffer) const;
    // -8307 for another file kind or an empty payload, -8308 for another format version, else
    // the result of fromVariant.
    virtual KxErr loadFromBuffer(const void* data, std::uint32_t length, bool resetDirty, bool metaOnly);
    virtual KxErr toVariant(KxVariant& out) const;
    // Replaces values and metadata by those of the variant form. A preset bound to a device (not
    // kNoDevice, version not 0) keeps its binding. With metaOnly the groups are emptied and only
    // the metadata is read. A failure leaves the preset as it was.
    virtual KxErr fromVariant(const KxVariant& value, bool resetDirty, bool metaOnly);
    virtual KxErr exportDevicePreset(const KxOrvexPresetContext* context, KxBuffer& buffer) = 0;
    virtual KxErr importDevicePreset(const KxOrvexPresetContext* context, const void* data,
                                     std::uint32_t length, bool resetDirty) = 0;
    virtual KxErr validate();
    virtual void clear(std::uint32_t flags, bool resetDirty);

    std::int32_t formatVersion() const { return m_formatVersion; }
    std::uint32_t device() const { return m_device; }
    std::uint32_t deviceVersion() const { return m_deviceVersion; }
    // Set by every successful store, whether or not the value changed; cleared by the owner.
    bool isDirty() const { return m_dirty; }
    void setDirty(bool dirty) { m_dirty = dirty; }

    // Groups. Null, or false, when the address names nothing.
    KxEdLibParamGroup* group(std::int32_t dsp, const KxVariant& key);
    const KxEdLibParamGroup* group(std::int32_t dsp, const KxVariant& key) const;
    // A copy of the group, or an empty group of the preset's format version.
    void copyGroup(KxEdLibParamGroup& out, std::int32_t dsp, const KxVariant& key) const;
    // False when the group exists (the global group always does).
    bool addGroup(std::int32_t dsp, const KxVariant& key);
    // The group, made when absent, becomes a copy of the given one.
    bool setGroup(std::int32_t dsp, const KxVariant& key, const KxEdLibParamGroup& source);

    // Parameters, with the group's dotted addressing.
    bool getParamValue(std::int32_t dsp, const KxVariant& groupKey, const KxVariant& paramKey,
                       KxVariant& value) const;
    // Elements of an array, members of a dictionary, bytes of a buffer; 0 otherwise.
    int getParamValueCount(std::int32_t dsp, const KxVariant& groupKey, const KxVariant& paramKey) const;
    // With create, a missing group is made first and stays even when the store fails.
    bool setParamValue(std::int32_t dsp, const KxVariant& groupKey, const KxVariant& paramKey,
                       const KxVariant& value, bool create);
    // Leaves the dirty flag alone.
    bool removeParam(std::int32_t dsp, const KxVariant& groupKey, const KxVariant& paramKey);
    // The group's parameter keys in insertion order; with flatten, a container parameter under a
    // string key lists the dotted paths of its leaves instead.
    void getParamNames(std::int32_t dsp, const KxVariant& groupKey, KxArray<KxVariant>& names,
                       bool flatten) const;

    // Metadata groups by their variant key.
    KxVariant getMetaValue(const KxVariant& metaKey, const KxVariant& key) const;
    bool getMetaAt(const KxVariant& metaKey, int index, KxVariant& key, KxVariant& value) const;
    int metaCount(const KxVariant& metaKey) const;
    bool setMetaValue(const KxVariant& metaKey, const KxVariant& key, const KxVariant& value);

protected:
    std::int32_t m_formatVersion;
    std::uint32_t m_device = kNoDevice;
    std::uint32_t m_deviceVersion = 0;
    GroupDictionary m_metaGroups;
    KxEdLibParamGroup m_globalGroup;
    GroupDictionary m_topLevelGroups;
    GroupDictionary m_dsp0Groups;
    GroupDictionary m_dsp1Groups;
    bool m_dirty = false;

private:
    struct Content;

    // The dictionary an address names (null for the global group and for no group at all).
    GroupDictionary* groupsAt(std::int32_t dsp, const KxVariant& key, bool& global);
    void readGlobalGroup(const KxVariant& members);
    void readGroups(std::int32_t dsp, const KxVariant& groups);
    std::unique_ptr<Content> saveContent() const;
    void restoreContent(const Content& content);
};
