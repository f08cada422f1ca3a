#pragma once
// The log call of the Windows layer (the device center and the bulk channel): the line is
// formatted into 256 bytes and, in the program, written nowhere. For a developer the lines go to
// the debugger output when KX_LOG names "WindowsUsbBulkMsgChannel".

// level 0 information, 8 error.
void KxChannelLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
