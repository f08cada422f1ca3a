/*
 * Starts child processes through posix_spawn and reports their end through waitable handles.
 * CreateProcessW converts its texts and hands over to CreateProcessA, which splits the line, lets
 * programArguments choose the program, and spawns it. A detached thread then waits for the child
 * and records its exit code in a ProcessObject shared with both handles. The wait lock guards that
 * object's state, so GetExitCodeProcess takes it as well.
 */
#include "platform/win32/WinProcess.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/internal/WinWaitable.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <thread>

// The child inherits this process's environment; POSIX leaves it to the program to declare the
// variable.
extern char** environ;

namespace {

// Shared by both handles and the thread that waits for the process; guarded by the wait lock.
class ProcessObject : public WinWaitable {
public:
    ProcessObject() : WinWaitable(WinHandleKind::Process) {}
    bool signalled(DWORD) const override { return m_ended; }
    // Waiting takes nothing from the object: an ended process stays signalled for later waits.
    void consume(DWORD) override {}
    KxWaitList& waiters() override { return m_waiters; }

    bool m_ended = false;
    // Holds STILL_ACTIVE until the waiting thread stores the real code, so GetExitCodeProcess
    // needs no separate test for a running process.
    DWORD m_exitCode = STILL_ACTIVE;
    KxWaitList m_waiters;
};

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string baseName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The control-panel line becomes the host program's arguments: the applet, its index and the
// text after them. Any other line runs as it stands.
std::vector<std::string> programArguments(const std::vector<std::string>& words) {
    if (words.size() >= 3 && equalsIgnoringCase(baseName(words[0]), "rundll32.exe") &&
        equalsIgnoringCase(words[1], "shell32.dll,Control_RunDLL")) {
        std::string rest = words[2];
        // Blanks in the applet's text made the splitter cut it into words. They are joined again
        // with one blank each, so quotes and longer runs of blanks between words are not restored.
        for (std::size_t i = 3; i < words.size(); ++i) {
            rest += " " + words[i];
        }
        std::vector<std::string> arguments{WinControlPanelHostPath()};
        const std::size_t first = rest.find(',');
        // Only the first two commas separate. "main.cpl,1,a,b" has them at 8 and 10 and gives
        // "main.cpl", "1" and "a,b". With a single comma, second is npos and the length computed
        // below runs past the end, which substr cuts to the rest of the text. Parts that are
        // absent become empty arguments, so the host still gets three.
        const std::size_t second = first == std::string::npos ? std::string::npos : rest.find(',', first + 1);
        arguments.push_back(rest.substr(0, first));
        arguments.push_back(first == std::string::npos ? "" : rest.substr(first + 1, second - first - 1));
        arguments.push_back(second == std::string::npos ? "" : rest.substr(second + 1));
        return arguments;
    }
    std::vector<std::string> arguments = words;
    if (!arguments.empty()) {
        // Only the program's own path is converted; the other arguments may hold backslashes that
        // are not paths.
        arguments[0] = WinPathToHost(WinUtf8ToUtf16(arguments[0]).c_str());
    }
    return arguments;
}

} // namespace

std::vector<std::string> WinSplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a quoted empty argument ("") still counts as a
    // word.
    bool inWord = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '\\') {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            // Backslashes are special only before a double quote, where each pair gives one. Two
            // and a quote give one backslash, and the quote is left for the next round to open or
            // close a group. Three and a quote give one backslash and a literal quote, which is
            // consumed here. Elsewhere, as in C:\dir, they stand for themselves.
            if (i < line.size() && line[i] == '"') {
                word.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    word += '"';
                    ++i;
                }
            } else {
                word.append(slashes, '\\');
            }
            inWord = true;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
        ++i;
    }
    // The last word has no blank after it. A quote left open also ends here, with the rest of the
    // line in one word.
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::string WinControlPanelHostPath() {
    return WinMachineRoot() + "/Windows/System32/KxControlPanelHost";
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL, DWORD, LPVOID, LPCSTR currentDirectory, STARTUPINFOA*,
                    PROCESS_INFORMATION* processInformation) {
    if (applicationName != nullptr || commandLine == nullptr || processInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<std::string> arguments = programArguments(WinSplitCommandLine(commandLine));
    if (arguments.empty() || arguments[0].empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The pointers lead into the strings of arguments, which must stay alive and unchanged until
    // the spawn returns. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string folder;
    if (currentDirectory != nullptr) {
        folder = WinPathToHost(WinUtf8ToUtf16(currentDirectory).c_str());
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t pid = 0;
    // A bare name is looked up in PATH; a name with a slash is used as the path itself. Both calls
    // return the error number instead of setting errno, hence the test against 0.
    const int failed = arguments[0].find('/') == std::string::npos
                           ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                           : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    // The waiting thread holds its own reference, so the object outlives both handles if the
    // caller closes them early, and the child is still reaped.
    auto process = std::make_shared<ProcessObject>();
    // The waiter stays unknown to the clock: it blocks in waitpid, outside the platform.
    std::thread([process, pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        KxWaitLock lock;
        // An exit with 3 gives 3; a child killed by signal 9 gives 128 + 9 = 137. Code, flag and
        // notification fall under one lock, so a woken waiter finds the final code.
        process->m_exitCode = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
                              : WIFSIGNALED(status) ? static_cast<DWORD>(128 + WTERMSIG(status))
                                                    : 1;
        process->m_ended = true;
        KxClock::notifyAll(process->waiters());
    }).detach();

    // Two separate handles to one object: either can be waited on, and each has to be closed.
    processInformation->hProcess = WinHandleCreate(process);
    processInformation->hThread = WinHandleCreate(process);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
    std::shared_ptr<ProcessObject> process = WinHandleGet<ProcessObject>(handle, WinHandleKind::Process);
    if (!process || exitCode == nullptr) {
        if (process) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return FALSE;
    }
    KxWaitLock lock;
    *exitCode = process->m_exitCode;
    return TRUE;
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* processInformation) {
    if (applicationName != nullptr || commandLine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // CreateProcessA takes a writable line, so it gets this local copy and the caller's buffer
    // stays untouched.
    std::string line = WinUtf16ToUtf8(commandLine);
    const std::string folder = currentDirectory != nullptr ? WinUtf16ToUtf8(currentDirectory) : "";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // A null folder is passed on as null: an empty text would make CreateProcessA add a change of
    // directory.
    return CreateProcessA(nullptr, line.data(), processAttributes, threadAttributes, inheritHandles,
                          creationFlags, environment, currentDirectory != nullptr ? folder.c_str() : nullptr,
                          &startup, processInformation);
}
