#pragma once
// Translations between model names, model categories, block types and the device's block codes,
// the channel suffixes of model names, the extra block properties, parameter paths, preset names
// for the device and value coercion. Pure functions of their arguments and constant tables.

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

// Block type of a model category; -1 (no block) for category 0. The edit buffer's flag chooses
// the second variant of categories 1 and 2.
int KxOrvexBlockTypeForCategory(int category, bool hasTrails, bool flag);

// Device block code 1 to 22 of a block of that type and model.
int KxOrvexDeviceBlockCode(int type, const KxString& model, bool flag);
int KxOrvexBlockTypeForDeviceCode(int code);

// 1 for the 1024-point impulse response, 2 for the 2048-point one, else 0.
int KxOrvexImpulseResponseSize(const KxString& model);

// Removes a trailing "Mono" or "Stereo"; true only when "Stereo" was removed.
bool KxOrvexStripChannelSuffix(KxString& name);
// The device's model name: base with the suffix of the variant the block uses.
KxString KxOrvexModelWithChannelSuffix(const KxString& base, bool hasMono, bool hasStereo, bool stereoWanted);

// Extra block properties ("@mic" of cabs, "@trails"); class 4 counts as 2. -1 and null when
// the class has no such property.
int KxOrvexBlockExtraParamId(const KxString& name, int blockClass);
const char* KxOrvexBlockExtraParamName(int key, int blockClass);

// 0 (Y), 1 (A/B) or 2 (crossover); 0 for an unknown split model.
int KxOrvexSplitTypeIndex(const KxString& model);

// head = the text before the first separator, string = the text after it; without a separator
// head takes all of string, which becomes empty.
void KxStringTakeHead(KxString& head, KxString& string, char16_t separator);

// Splits "dsp%d.group.param" (dsp 0 to 9, from its one digit) or "group.param" (dsp -1). Missing
// segments are empty; segments beyond the third are dropped. A "dsp" segment without a digit
// after it names no DSP (-1).
void KxOrvexSplitParamPath(const KxString& path, int& dsp, KxString& first, KxString& second,
                           KxString& third);

// The name as the device shows it: at most maximum characters (-1 for no limit), each character
// the device cannot show turned into '?'. A stray continuation byte ends the name.
KxString KxOrvexSanitizePresetName(const KxString& name, int maximum);

// Converts value in place to kind 0 (int32), 1 (float) or 2 (bool); any other kind gives int32 0.
void KxOrvexCoerceValue(KxVariant& value, int kind);
