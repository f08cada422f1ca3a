/*
 * Turns a power state number into its name through a table indexed by the state's value; negative
 * values and values from 8 up get the fallback text instead of reading outside the table.
 */
#include "drivers/usb/KxPowerStateName.h"

const char* KxPowerStateName(int state) {
    static const char* const names[] = {"WdfPowerDeviceInvalid",
                                        "WdfPowerDeviceD0",
                                        "WdfPowerDeviceD1",
                                        "WdfPowerDeviceD2",
                                        "WdfPowerDeviceD3",
                                        "WdfPowerDeviceD3Final",
                                        "WdfPowerDevicePrepareForHibernation",
                                        "PowerDeviceMaximum"};
    return state >= 0 && state < 8 ? names[state] : "UnKnown Device Power State";
}
