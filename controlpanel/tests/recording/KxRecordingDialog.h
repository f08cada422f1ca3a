#pragma once
// The main dialog of the tests: it records each run (the product id, the owner, the extra value
// and the devices of its bag with their ASIO settings) in memory and, in the machine root, in
// "recorded-dialog.txt". With $KX_RECORDING_HOLD set it waits, once it has recorded, until that
// file exists, so that a test can start a second panel while this one is open.

#include <string>
#include <vector>

std::vector<std::string> KxRecordedDialogLines();
void KxClearRecordedDialogLines();
