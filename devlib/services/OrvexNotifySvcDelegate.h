#pragma once
// Receives the floor unit's notifications from the Notify service, on its receive thread. Every
// callback has an empty body, so a receiver overrides only what it needs. Bodies are what the
// unit sent under key 106, usually dictionaries keyed by unsigned integers.

#include "foundation/KxVariant.h"

#include <cstdint>

class OrvexNotifySvcDelegate {
public:
    virtual ~OrvexNotifySvcDelegate() = default;
    // Code 1: the final reply of a Librarian request.
    virtual void onLibrarianReply(KxVariant&) {}
    // Code 20: the final reply of an Editor request.
    virtual void onEditorReply(KxVariant&) {}
    virtual void onSetlistRenamed(KxVariant&) {}       // 2
    virtual void onNotification3(KxVariant&) {}        // 3
    virtual void onPresetSelected(KxVariant&) {}       // 4
    virtual void onPresetSaved(KxVariant&) {}          // 5
    virtual void onPresetRenamed(KxVariant&) {}        // 6
    virtual void onPresetMoved(KxVariant&) {}          // 7
    virtual void onDeviceSettingChanged(KxVariant&) {} // 22
    // 23, and 1000 to 1005 for a code 23 refined by its body's entry 23.
    virtual void onEditBufferChanged(std::uint32_t, KxVariant&) {}
    virtual void onFootswitchAssigned(KxVariant&) {}          // 31
    virtual void onAssignmentsChanged(KxVariant&) {}          // 32
    virtual void onFootswitchUnassigned(KxVariant&) {}        // 33
    virtual void onFootswitchSettingsChanged(KxVariant&) {}   // 37
    virtual void onControllerAssignmentChanged(KxVariant&) {} // 34
    virtual void onCommandAssigned(KxVariant&) {}             // 35
    virtual void onCommandValueChanged(KxVariant&) {}         // 36
    virtual void onGlobalEqChanged(KxVariant&) {}             // 38
    virtual void onCursorMoved(KxVariant&) {}                 // 39
    virtual void onPedalStateChanged(KxVariant&) {}           // 40
    virtual void onFootswitchStateChanged(KxVariant&) {}      // 41
    virtual void onSnapshotChangeBegins(KxVariant&) {}        // 42
    // 46 with flag 1, 47 with flag 0.
    virtual void onCurrentSnapshot(std::uint32_t, KxVariant&) {}
    virtual void onSnapshotRenamed(KxVariant&) {}  // 43
    virtual void onSnapshotCopied(KxVariant&) {}   // 44
    virtual void onSnapshotsSwapped(KxVariant&) {} // 45
};
