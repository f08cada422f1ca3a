/*
 * Defines the constant profiles that KxMidiDevice holds by reference, so they need static
 * lifetime; the initialisers are positional and must follow the struct's field order.
 */
#include "updater/devices/KxKeltoMkIIIDevice.h"
#include "updater/devices/KxOrvexControlDevice.h"

const KxMidiDeviceProfile KxKeltoMkIIIDevice::kProfile = {
    "KxKeltoMkIIIDevice", 0x5067, "Kelto 5", "K5F", "Kelto 5", 0x110003, "Kelto 5", 0x11, 32,
    "Kelto5.bin",         true,   true};

const KxMidiDeviceProfile KxOrvexControlDevice::kProfile = {
    "KxOrvexControlDevice", 0x4243, "RIVO_QS2", "QS2C", "Orvex Control", 0x210003, "ORVEX CONTROL", 0x21, 128,
    "OrvexControl.bin",     false,  false};
