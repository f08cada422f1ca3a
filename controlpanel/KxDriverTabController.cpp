/*
 * Drives one page of a settings dialog: it loads the current device's format, buffer and packet
 * settings into controls and writes a changed setting to the device at once. Because edits take
 * effect immediately, applying only takes new snapshots, while reverting restores the old ones and
 * lets the resulting change reports write the old values back. m_dirty records which groups have
 * been edited since the last snapshot, and m_reverting lets the program's own changes through
 * during a revert. refresh loads everything anew; the timer re-reads only the format.
 */
#include "controlpanel/KxDriverTabController.h"

#include "controlpanel/Conduit2Device.h"
#include "controlpanel/KxMainDialog.h"
#include "controlpanel/KxOsVersion.h"
#include "controlpanel/KxProductCaps.h"

#include <cstdio>

namespace {

constexpr std::int32_t kAsioFramesList[] = {128, 256, 512, 1024, 2048, 4096, -1};
constexpr std::int32_t kAsioBitsList[] = {16, 24, 32, -1};
constexpr int kVistaLevel = 11;

// Null without a current device or when the lookup finds nothing; refresh then leaves the lists as
// they are.
const KxProductCaps* currentRow() {
    Conduit2Device* device = KxMainDialog::currentDevice();
    return device != nullptr ? KxLookupProductCaps(device->productId()) : nullptr;
}

} // namespace

KxDriverTabController::KxDriverTabController(KxMainDialog& owner) : KxTabController(owner, 0) {}

void KxDriverTabController::initialize() {
    for (int id : {kAsioFrames, kOperatingAt, kLockFormat, kConverter}) {
        m_owner.control(id).show(false);
    }
    if (KxGetOsVersionLevel(nullptr, nullptr, nullptr) > kVistaLevel) {
        for (int id : {kLockFormat, kSampleRateLabel, kSampleRate, kBitDepthLabel, kBitDepth}) {
            m_owner.control(id).show(false);
        }
        m_owner.control(kSoundPanelText).show(true);
        m_owner.control(kSoundPanelButton).show(true);
    }
    // Sets the slider range to 1 through 6, the top that refresh also caps the device's value to.
    m_owner.control(kPackets).command(2, 1, 6, 0, 0, nullptr, nullptr);
}

// Empties the list, then appends up to five values, stopping early at -1. Each value is also
// stored as item data, which selectByData and selectedData rely on instead of parsing the text.
void KxDriverTabController::fill(int id, const std::int32_t* values, const char* format) {
    IKxDlgCtrl& list = m_owner.control(id);
    list.command(2, -1, 0, 0, 0, nullptr, nullptr);
    for (int i = 0; i < 5 && values[i] != -1; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, format, static_cast<int>(values[i]));
        list.command(1, -1, values[i], 0, 0, text, nullptr);
    }
}

bool KxDriverTabController::selectByData(int id, LONG_PTR data) {
    IKxDlgCtrl& list = m_owner.control(id);
    std::intptr_t index = -1;
    // Operation 7 with 1 searches by item data. A value that is not in the list leaves the
    // selection alone.
    if (list.command(7, 1, data, 0, 0, nullptr, &index) != kKxDlgOk || index < 0) {
        return false;
    }
    return list.setValue(static_cast<int>(index)) == kKxDlgOk;
}

LONG_PTR KxDriverTabController::selectedData(int id, bool& has) {
    IKxDlgCtrl& list = m_owner.control(id);
    const int index = list.getValue();
    std::intptr_t data = 0;
    // The combo box returns success for operation 3 even on a bad index, with -1 as the data, so
    // -1 has to count as no value.
    has = index >= 0 && list.command(3, index, 0, 0, 0, nullptr, &data) == kKxDlgOk && data != -1;
    return data;
}

// The lists are filled before anything is selected, and snapshots come after the selection, so a
// revert returns to what was loaded here.
void KxDriverTabController::refresh() {
    if (!hasTab()) {
        return;
    }
    m_owner.control(kAsioGroupBox).setText("ASIO Buffer Size");
    Conduit2Device* device = KxMainDialog::currentDevice();
    if (const KxProductCaps* row = currentRow()) {
        fill(kSampleRate, row->sampleRates, "%d Hz");
        fill(kBitDepth, row->bitDepths, "%d bit");
        // Six buffer sizes: the list is longer than a product row's.
        IKxDlgCtrl& frames = m_owner.control(kAsioFrames);
        frames.command(2, -1, 0, 0, 0, nullptr, nullptr);
        // fill would stop after 2048, so this loop runs to the -1 instead.
        for (const std::int32_t* f = kAsioFramesList; *f != -1; ++f) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(*f));
            frames.command(1, -1, *f, 0, 0, text, nullptr);
        }
        fill(kAsioBits, kAsioBitsList, "%d bit");
    }
    m_owner.control(kAsioFrames).enable(device != nullptr);
    m_owner.control(kAsioBits).enable(device != nullptr);
    if (device != nullptr) {
        std::uint32_t bits = 32;
        std::uint32_t frames = 1024;
        device->getAsioSettings(bits, frames);
        selectByData(kAsioFrames, frames);
        selectByData(kAsioBits, bits);
        m_owner.control(kAsioFrames).snapshot(false);
        m_owner.control(kAsioBits).snapshot(false);
    }
    updateFormatControls();
    for (int id : {kLockFormat, kSampleRate, kBitDepth}) {
        m_owner.control(id).snapshot(false);
    }
    m_owner.control(kPackets).enable(device != nullptr);
    if (device != nullptr) {
        std::uint32_t packets = 0;
        // A failed read shows 2; a reading of 8 shows as 6.
        if (vaderadadoFailed(device->getPacketsPerQuantum(packets))) {
            packets = 2;
        } else if (packets > 6) {
            packets = 6;
        }
        m_owner.control(kPackets).setValue(static_cast<int>(packets));
        m_owner.control(kPackets).snapshot(false);
    }
    m_dirty = 0;
    m_owner.updateApplyRevert();
}

void KxDriverTabController::updateFormatControls() {
    Conduit2Device* device = KxMainDialog::currentDevice();
    for (int id : {kLockFormat, kSampleRate, kBitDepth}) {
        m_owner.control(id).enable(device != nullptr);
    }
    if (device == nullptr) {
        return;
    }
    m_owner.control(kLockFormat).setValue(0);
    Conduit2Format format;
    if (vaderadadoFailed(device->getDefaultFormat(format))) {
        format.sampleRate = 48000;
        format.bitDepth = 24;
    }
    selectByData(kSampleRate, static_cast<LONG_PTR>(format.sampleRate));
    selectByData(kBitDepth, static_cast<LONG_PTR>(format.bitDepth));
    // With no format edit pending, the device's present format becomes the point to revert to.
    // With one pending, the older snapshot stays.
    if ((m_dirty & kFormatGroup) == 0) {
        for (int id : {kLockFormat, kSampleRate, kBitDepth}) {
            m_owner.control(id).snapshot(false);
        }
    }
}

void KxDriverTabController::onControlChanged(int id, bool byUser) {
    // Values set by code arrive with byUser false and are dropped, or loading the page would write
    // to the device. A revert depends on those writes, so its changes are let through.
    if ((!byUser && !m_reverting) || m_owner.busy()) {
        return;
    }
    Conduit2Device* device = KxMainDialog::currentDevice();
    bool hasA = false, hasB = false;
    switch (id) {
    case kSampleRate:
    case kBitDepth: {
        const LONG_PTR rate = selectedData(kSampleRate, hasA);
        const LONG_PTR bits = selectedData(kBitDepth, hasB);
        // Rate and depth go to the device as a pair, so neither is sent while the other list has
        // no selection.
        if (device != nullptr && hasA && hasB) {
            Conduit2Format format;
            format.sampleRate = static_cast<float>(rate);
            format.bitDepth = static_cast<std::uint32_t>(bits);
            device->setDefaultFormat(format);
        }
        m_dirty |= kFormatGroup;
        break;
    }
    case kLockFormat:
        if (device != nullptr) {
            m_owner.control(kLockFormat).getValue();
        }
        m_dirty |= kFormatGroup;
        break;
    case kAsioBits:
    case kAsioFrames: {
        const LONG_PTR bits = selectedData(kAsioBits, hasA);
        const LONG_PTR frames = selectedData(kAsioFrames, hasB);
        if (device != nullptr && hasA && hasB) {
            device->setAsioSettings(static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(frames));
        }
        m_dirty |= kAsioGroup;
        break;
    }
    case kPackets:
        if (device != nullptr) {
            device->setPacketsPerQuantum(static_cast<std::uint32_t>(m_owner.control(kPackets).getValue()));
        }
        m_dirty |= kPacketsPerQuantum;
        break;
    default:
        return;
    }
    m_owner.updateApplyRevert();
}

void KxDriverTabController::apply(bool commit) {
    struct Group {
        unsigned bit;
        std::initializer_list<int> ids;
    };
    const Group groups[] = {{kFormatGroup, {kLockFormat, kSampleRate, kBitDepth}},
                            {kAsioGroup, {kAsioFrames, kAsioBits}},
                            {kPacketsPerQuantum, {kPackets}}};
    // Restoring a control can lead back into onControlChanged, which sets bits in m_dirty, so the
    // loop works on a copy and m_dirty is cleared last.
    const unsigned dirty = m_dirty;
    m_reverting = !commit;
    for (const Group& group : groups) {
        if ((dirty & group.bit) == 0) {
            continue;
        }
        for (int id : group.ids) {
            m_owner.control(id).snapshot(!commit);
        }
    }
    m_reverting = false;
    m_dirty = 0;
    m_owner.updateApplyRevert();
}

void KxDriverTabController::onTimer(DWORD now) {
    if (hasTab() && isRefreshDue(now, kRefreshMs)) {
        updateFormatControls();
    }
}
