#pragma once
// Writes USB descriptors to the trace, field by field, for reading a device's layout out of a
// log. Trace output only: nothing here changes or keeps what it reads.

#include "platform/kernel/Usb.h"

void KxDumpDeviceDescriptor(const USB_DEVICE_DESCRIPTOR& descriptor);
void KxDumpConfigurationDescriptor(const USB_CONFIGURATION_DESCRIPTOR& descriptor);
void KxDumpInterfaceDescriptor(const USB_INTERFACE_DESCRIPTOR& descriptor);
void KxDumpEndpointDescriptor(const USB_ENDPOINT_DESCRIPTOR& descriptor);
// Any descriptor's length and type with the type's name.
void KxDumpDescriptorHeader(const UCHAR* descriptor);
// Every descriptor of the configuration up to its total length, each by its length: the
// configuration, interface and endpoint descriptors in full, the others by their header. A
// descriptor shorter than 2 or running past the end ends the walk.
void KxDumpConfiguration(const USB_CONFIGURATION_DESCRIPTOR* configuration);
