#pragma once
// A 48 kHz, 16-bit WAV file of 2048 frames for impulse-response imports, its first samples marked
// so that two files (and the left and right channels of a stereo one) differ.

#include <string>

// The right channel of a stereo file carries another mark than the left. False when unwritten.
bool writeTestImpulseFile(const std::string& path, const std::string& name, int channels, int mark);
