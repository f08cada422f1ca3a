#pragma once
// The editor library as the application sees it: start-up, the device connection, the edit
// buffer's state and location, and the tuner callback. Result codes are signed 32-bit.

#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class IDevicePort;
class IEdLibNotificationDelegate;
class IKxEdLibTunerCallback;

class IKxEditorLibrarian {
public:
    virtual ~IKxEditorLibrarian() = default;
    // The type number the factory accepts.
    virtual std::int32_t type() = 0;
    virtual std::int32_t initialize(const KxString& resourcesFolder) = 0;
    virtual std::int32_t shutdown() = 0;
    virtual std::int32_t setApplicationInfo(const KxString& name, std::uint32_t version) = 0;
    // ports: the editor, librarian and notification ports; fewer than three connect offline.
    virtual std::int32_t connect(const KxString& udid, std::uint32_t deviceId, std::uint32_t firmwareVersion,
                                 const std::int32_t serviceOptions[3], IDevicePort* const* ports,
                                 std::int32_t portCount) = 0;
    virtual std::int32_t disconnect() = 0;
    // disconnect, then waits up to timeoutMs until the services are closed; true when they are.
    // Whoever frees the device's ports afterwards (the device center) calls this first.
    virtual bool disconnectAndWait(std::int32_t timeoutMs) = 0;
    virtual bool isConnected() = 0;
    virtual void setNotificationDelegate(IEdLibNotificationDelegate* delegate, void* context) = 0;
    virtual bool isEditBufferModified() = 0;
    virtual void setEditBufferModified(bool modified) = 0;
    virtual std::int32_t resetEditBuffer() = 0;
    virtual KxString editBufferLocator() = 0;
    virtual void setTunerCallback(IKxEdLibTunerCallback* callback, std::int32_t context) = 0;
    virtual std::int32_t reserved57(std::int32_t argument) = 0;
    virtual bool reserved58() = 0;
    virtual std::int32_t currentPresetLocator(KxString& out) = 0;

    // The signal flow of the edit buffer. A position word is path << 16 | position; group
    // "split" or "join" names those. Flags: bit 2 set drops a moved block after the one in its
    // place, bits 0 and 1 ask for the model's second form. addBlock writes the new group into
    // inOut (the empty string on failure) unless it added the split or the join. The can-twins
    // check and send nothing.
    virtual std::int32_t moveBlock(std::int32_t dsp, const KxVariant& group, const KxVariant& positionWord,
                                   std::int32_t flags) = 0;
    virtual std::int32_t canMoveBlock(std::int32_t dsp, const KxVariant& group, const KxVariant& positionWord,
                                      std::int32_t flags) = 0;
    virtual std::int32_t addBlock(std::int32_t dsp, KxVariant& inOut, const KxVariant& positionWord,
                                  std::int32_t flags) = 0;
    virtual std::int32_t canAddBlock(std::int32_t dsp, KxVariant& inOut, const KxVariant& positionWord,
                                     std::int32_t flags) = 0;
    virtual std::int32_t removeBlock(std::int32_t dsp, const KxVariant& group) = 0;
    virtual std::int32_t canRemoveBlock(std::int32_t dsp, const KxVariant& group) = 0;
    // The unit's clipboard: a DSP's group, "snapshot", "commands" or a command slot is copied;
    // a paste names the same, or a block's position word (an input's or output's side in its
    // upper 16 bits). The can-twins check and send nothing.
    virtual std::int32_t copy(std::int32_t dsp, const KxVariant& source) = 0;
    virtual std::int32_t canCopy(std::int32_t dsp, const KxVariant& source) = 0;
    virtual std::int32_t paste(std::int32_t dsp, const KxVariant& target) = 0;
    virtual std::int32_t canPaste(std::int32_t dsp, const KxVariant& target) = 0;
    // Options, information, device settings and the model definitions.
    virtual std::int32_t setOption(std::int32_t id, const KxVariant& value) = 0;
    virtual std::int32_t getInfo(std::int32_t what, KxVariant& out) = 0;
    virtual std::int32_t setDeviceSetting(const KxVariant& name, const KxVariant& value) = 0;
    virtual std::int32_t getDeviceSetting(const KxVariant& name, KxVariant& out) = 0;
    virtual std::int32_t getModelSymbols(KxArray<KxVariant>& out) = 0;
    virtual std::int32_t getModelDefinition(const KxVariant& model, KxVariant& out) = 0;
    virtual std::int32_t getParamInfo(const KxVariant& model, const KxVariant& param, KxVariant& out,
                                      bool stereo) = 0;
    // The edit buffer's values, parameter writes and tags.
    virtual std::int32_t getBlockList(std::int32_t dsp, KxArray<KxVariant>& out) = 0;
    virtual std::int32_t getEditBufferParams(std::int32_t dsp, const KxVariant& group,
                                             KxArray<KxVariant>& out) = 0;
    virtual std::int32_t getEditBufferParams(std::int32_t dsp, const KxVariant& group,
                                             KxArray<KxVariant>& out, bool flatten) = 0;
    // flags 0x3: the model's variant (amp with cab, two cabs, stereo) of a "@model" write.
    virtual std::int32_t setEditBufferParam(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                            const KxVariant& value, std::int32_t flags) = 0;
    virtual std::int32_t setEditBufferParam(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                            const KxVariant& value) = 0;
    virtual std::int32_t canSetEditBufferParam(std::int32_t dsp, const KxVariant& group,
                                               const KxVariant& param, const KxVariant& value,
                                               std::int32_t flags) = 0;
    virtual std::int32_t getEditBufferValue(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                            KxVariant& out) = 0;
    virtual std::int32_t getEditBufferValueCount(std::int32_t dsp, const KxVariant& group,
                                                 const KxVariant& param, std::int32_t& out) = 0;
    virtual std::int32_t setEditBufferTag(const KxVariant& tag, const KxVariant& value) = 0;
    virtual std::int32_t getEditBufferTag(const KxVariant& tag, KxVariant& out) = 0;
    virtual std::int32_t setEditBufferTag1(const KxVariant& tag, const KxVariant& value) = 0;
    virtual std::int32_t getEditBufferTag1(const KxVariant& tag, KxVariant& out) = 0;
    // "controller-parameter" with a parameter name sends the cursor block's assignment of that
    // parameter again; any other name -4.
    virtual std::int32_t setControllerParameter(const KxVariant& name, const KxVariant& parameter) = 0;

    // Stored objects named by locators: presets, whole setlists and bundles on the unit or in
    // files, impulse responses on the unit or in audio files. Meta values are those of a preset
    // file's meta group 2; the buffer forms work on a preset file held in a buffer.
    virtual std::int32_t setObjectMetaValues(const KxString& locator, const KxVariant& values,
                                             bool clearFirst) = 0;
    virtual std::int32_t getObjectMetaValues(const KxString& locator, KxVariant& out) = 0;
    // Key "name" renames the object.
    virtual std::int32_t setObjectMetaValue(const KxString& locator, const KxVariant& key,
                                            const KxVariant& value) = 0;
    virtual std::int32_t getObjectMetaValue(const KxString& locator, const KxVariant& key,
                                            KxVariant& out) = 0;
    virtual std::int32_t setPresetBufferMetaValues(KxBuffer& buffer, const KxVariant& values,
                                                   bool clearFirst) = 0;
    virtual std::int32_t getPresetBufferMetaValues(const KxBuffer& buffer, KxVariant& out) = 0;
    virtual std::int32_t setPresetBufferMetaValue(KxBuffer& buffer, const KxVariant& key,
                                                  const KxVariant& value) = 0;
    virtual std::int32_t getPresetBufferMetaValue(const KxBuffer& buffer, const KxVariant& key,
                                                  KxVariant& out) = 0;
    virtual std::int32_t setBufferMetaValue(KxBuffer& buffer, const KxVariant& key,
                                            const KxVariant& value) = 0;
    virtual std::int32_t getBufferMetaValue(const KxBuffer& buffer, const KxVariant& key, KxVariant& out) = 0;
    // The edit buffer from and to a device preset, a preset file or a buffer.
    virtual std::int32_t saveEditBuffer(const KxString& locator) = 0;
    virtual std::int32_t loadEditBuffer(const KxString& locator) = 0;
    virtual std::int32_t saveEditBufferToBuffer(KxBuffer& out) = 0;
    virtual std::int32_t loadEditBufferFromBuffer(const KxBuffer& buffer) = 0;
    virtual std::int32_t getObjectTnid(const KxString& locator, std::uint64_t& out) = 0;
    virtual std::int32_t renameObject(const KxString& locator, const KxString& name) = 0;
    virtual std::int32_t getObjectName(const KxString& locator, KxString& out) = 0;
    // From a file to the unit imports, from the unit to a file exports.
    virtual std::int32_t copyObject(const KxString& source, const KxString& target) = 0;
    virtual std::int32_t importObjectFromBuffer(const KxString& target, const KxBuffer& buffer,
                                                const KxString& name) = 0;
    // The object as the bytes of its file.
    virtual std::int32_t exportObject(const KxString& locator, KxBuffer& out) = 0;
    virtual std::int32_t moveObject(const KxString& locator, std::int32_t target) = 0;
    virtual std::int32_t getObjectCount(const KxString& locator, std::uint32_t& out) = 0;
    virtual std::int32_t deleteObject(const KxString& locator) = 0;

    // canSetEditBufferParam for each of values with the same group and parameter, answered in
    // one call: codes holds one answer per value, in order. Always 0.
    virtual std::int32_t canSetEditBufferParamValues(std::int32_t dsp, const KxVariant& group,
                                                     const KxVariant& param, const KxArray<KxVariant>& values,
                                                     std::int32_t flags, KxArray<std::int32_t>& codes) {
        codes.removeAll();
        for (int i = 0; i < values.count(); ++i) {
            codes.append(canSetEditBufferParam(dsp, group, param, values.at(i), flags));
        }
        return 0;
    }
};
