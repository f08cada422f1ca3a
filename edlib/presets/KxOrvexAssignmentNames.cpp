/*
 * Two constant tables, one for controllers and one for footswitches, turn a number into a name
 * behind a bounds check, so a number past the end gives null while a controller without a name
 * gives an empty string.
 */
#include "edlib/presets/KxOrvexAssignmentNames.h"

namespace {

const char* const kControllerNames[KxOrvexControllerCount] = {
    "@none",
    "@expPedal1",
    "@expPedal2",
    "@expPedal3",
    "@pellaneVol",
    "@pellaneTone",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "@midi",
    "",
};

const char* const kFootswitchNames[KxOrvexFootswitchCount] = {
    "@fs1", "@fs2", "@fs3",  "@fs4",  "@fs5",  "@fs6",   "@fs7",
    "@fs8", "@fs9", "@fs10", "@fs11", "@fs12", "@fsExp",
};

} // namespace

const char* KxOrvexControllerName(std::uint32_t number) {
    return number < KxOrvexControllerCount ? kControllerNames[number] : nullptr;
}

const char* KxOrvexFootswitchName(std::uint32_t index) {
    return index < KxOrvexFootswitchCount ? kFootswitchNames[index] : nullptr;
}
