#pragma once
// The capture-side converter: device to client.

#include "drivers/usb/lib/KxSampleRateConverter.h"

class KxSrcInput : public KxSampleRateConverter {};
