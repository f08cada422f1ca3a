/*
 * Answers each message box at once, after logging it and adding it to a shared list that
 * WinTakeMessageBoxes empties.
 */
#include "platform/win32/WinMessageBox.h"

#include "platform/win32/WinDebug.h"

#include <mutex>

namespace {

struct Boxes {
    std::mutex mutex;
    std::vector<WinMessageBoxRecord> shown;
};

// Never destroyed, so a box shown while the process exits still finds the list and its mutex.
Boxes& boxes() {
    static Boxes* instance = new Boxes;
    return *instance;
}

} // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    WinMessageBoxRecord record{owner, text != nullptr ? text : "", caption != nullptr ? caption : "Error",
                               type};
    // Logged before the record is moved into the list, and without holding the lock.
    OutputDebugStringA(("MessageBoxA - " + record.caption + ": " + record.text + "\n").c_str());
    Boxes& all = boxes();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.shown.push_back(std::move(record));
    return IDOK;
}

std::vector<WinMessageBoxRecord> WinTakeMessageBoxes() {
    Boxes& all = boxes();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::vector<WinMessageBoxRecord> taken;
    taken.swap(all.shown);
    return taken;
}
