#pragma once
// The "Driver" page: the default format (before Windows Vista), the ASIO bit depth and the
// packets per quantum of the current device.

#include "controlpanel/KxTabController.h"

class KxDriverTabController : public KxTabController {
public:
    enum : int {
        kSampleRate = 1001,
        kBitDepth = 1043,
        kLockFormat = 1004,
        kAsioFrames = 1042,
        kAsioBits = 1006,
        kPackets = 1003,
        kAsioGroupBox = 1040,
        kOperatingAt = 1047,
        kConverter = 1124,
        kSampleRateLabel = 1063,
        kBitDepthLabel = 1064,
        kSoundPanelText = 1065,
        kSoundPanelButton = 1062,
    };
    static constexpr DWORD kRefreshMs = 2000;

    explicit KxDriverTabController(KxMainDialog& owner);
    void initialize() override;
    void onControlChanged(int id, bool byUser) override;
    void onTimer(DWORD now) override;
    void apply(bool commit) override;
    void refresh() override;
    bool isReverting() const { return m_reverting; }

private:
    void updateFormatControls();
    bool selectByData(int id, LONG_PTR data);
    LONG_PTR selectedData(int id, bool& has);
    void fill(int id, const std::int32_t* values, const char* format);
};
