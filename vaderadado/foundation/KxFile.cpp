/*
 * Reads and writes a disk file through a Win32 handle while keeping its own copy of the file
 * position. Three coordinates meet here: the absolute position in the file, the window start, and
 * the offset given to open; tell and size subtract the last two to give logical values. open must
 * succeed before the other operations can work. read and write leave their result in lastError,
 * while the other calls return theirs.
 */
#include "vaderadado/foundation/KxFile.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "vaderadado/foundation/KxUtf8.h"
#include "vaderadado/foundation/internal/KxWin32Result.h"

namespace kxdrv {

struct KxFile::Impl {
    char16_t widePath[MAX_PATH] = {};
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint64_t openOffset = 0;
    KxResult lastError = KX_OK;
    // Absolute offset from the start of the file, not from the window; it has to follow the
    // system's file pointer because cutToWindow relies on it.
    std::int64_t position = 0;
};

namespace {

KxResult lastWin32Result() {
    return fileResultFromWin32(GetLastError());
}

} // namespace

KxFile::KxFile(const char* path, std::int64_t windowStart, std::int64_t windowLength)
    : m_path(path), m_windowStart(windowStart), m_windowLength(windowLength),
      m_impl(std::make_unique<Impl>()) {
    decodeUtf8ToUtf16(path, m_impl->widePath, MAX_PATH);
}

KxFile::~KxFile() {
    close();
}

KxResult KxFile::open(bool readOnly, std::uint64_t offset, bool create, bool truncate) {
    // Reopening drops the earlier handle and resets the position.
    close();
    // Reading shares the file with other readers; writing shares it with nobody. create and
    // truncate have no effect on a read-only open.
    if (readOnly) {
        m_impl->handle =
            CreateFileW(m_impl->widePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    } else {
        m_impl->handle = CreateFileW(m_impl->widePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     create ? OPEN_ALWAYS : OPEN_EXISTING, 0, nullptr);
    }
    if (m_impl->handle == INVALID_HANDLE_VALUE) {
        return lastWin32Result();
    }
    m_impl->openOffset = offset;
    // With a window start of 100 and an offset of 20, the file pointer goes to 120.
    m_impl->position = m_windowStart + static_cast<std::int64_t>(offset);
    LARGE_INTEGER distance;
    distance.QuadPart = m_impl->position;
    if (!SetFilePointerEx(m_impl->handle, distance, nullptr, FILE_BEGIN)) {
        return lastWin32Result();
    }
    // SetEndOfFile cuts at the current pointer, so this must follow the seek: bytes before the
    // open position are kept and the rest is dropped.
    if (!readOnly && truncate && !SetEndOfFile(m_impl->handle)) {
        return lastWin32Result();
    }
    return KX_OK;
}

KxResult KxFile::close() {
    if (m_impl->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(m_impl->handle);
        m_impl->handle = INVALID_HANDLE_VALUE;
    }
    m_impl->position = 0;
    return KX_OK;
}

bool KxFile::cutToWindow(std::uint32_t& bytes) const {
    if (!windowed()) {
        return true;
    }
    const std::int64_t end = m_windowStart + m_windowLength;
    // A position exactly at the end passes and has its request cut to 0 bytes below.
    if (m_impl->position > end) {
        return false;
    }
    // For a window from 100 to 150 and a position of 140, a request for 20 bytes becomes 10.
    if (static_cast<std::int64_t>(bytes) > end - m_impl->position) {
        bytes = static_cast<std::uint32_t>(end - m_impl->position);
    }
    return true;
}

std::uint32_t KxFile::read(void* buffer, std::uint32_t bytes) {
    if (!cutToWindow(bytes)) {
        m_impl->lastError = KX_E_FILE_EOF;
        return 0;
    }
    DWORD done = 0;
    if (!ReadFile(m_impl->handle, buffer, bytes, &done, nullptr)) {
        m_impl->lastError = lastWin32Result();
        return 0;
    }
    // ReadFile succeeds with 0 bytes at the end of the file, which is reported as end of file; a
    // request for 0 bytes gives the same code.
    m_impl->lastError = done == 0 ? KX_E_FILE_EOF : KX_OK;
    m_impl->position += done;
    return done;
}

std::uint32_t KxFile::write(const void* buffer, std::uint32_t bytes) {
    if (!cutToWindow(bytes)) {
        m_impl->lastError = KX_E_FILE_EOF;
        return 0;
    }
    DWORD done = 0;
    if (!WriteFile(m_impl->handle, buffer, bytes, &done, nullptr)) {
        m_impl->lastError = lastWin32Result();
        return 0;
    }
    m_impl->lastError = KX_OK;
    // Advances by the bytes really transferred, which may be fewer than asked, so the copy stays
    // in step with the system's pointer.
    m_impl->position += done;
    return done;
}

KxResult KxFile::lastError() const {
    return m_impl->lastError;
}

KxResult KxFile::seek(std::int64_t offset, std::uint32_t origin) {
    std::uint64_t logicalSize = 0;
    // The size call also catches a handle that is not open, before any pointer is moved.
    const KxResult sized = size(&logicalSize);
    if (kxFailed(sized)) {
        return sized;
    }
    const auto base = m_windowStart + static_cast<std::int64_t>(m_impl->openOffset);
    const auto fileEnd = base + static_cast<std::int64_t>(logicalSize);
    LARGE_INTEGER distance;
    if (origin == FromStart) {
        // A negative offset would land before the window or the open offset.
        if (offset < 0 || offset > fileEnd || (windowed() && offset > m_windowLength)) {
            return KX_E_FILE_SEEK;
        }
        distance.QuadPart = base + offset;
        if (!SetFilePointerEx(m_impl->handle, distance, nullptr, FILE_BEGIN)) {
            return lastWin32Result();
        }
        m_impl->position = base + offset;
        return KX_OK;
    }
    if (origin == FromCurrent) {
        // position is absolute, so the target is compared with absolute limits.
        const std::int64_t target = m_impl->position + offset;
        if (target > fileEnd ||
            (windowed() && (target > m_windowStart + m_windowLength || target < m_windowStart))) {
            return KX_E_FILE_SEEK;
        }
        distance.QuadPart = offset;
        if (!SetFilePointerEx(m_impl->handle, distance, nullptr, FILE_CURRENT)) {
            return lastWin32Result();
        }
        // Updated only after the system accepted the move; a refused seek leaves the position as
        // it was.
        m_impl->position = target;
        return KX_OK;
    }
    return KX_E_FILE_SEEK;
}

KxResult KxFile::tell(std::uint64_t* outPosition) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER current;
    if (!SetFilePointerEx(m_impl->handle, zero, &current, FILE_CURRENT)) {
        return lastWin32Result();
    }
    // Takes the system's pointer as the truth and refreshes the kept copy, even when the caller
    // passes no output.
    m_impl->position = current.QuadPart;
    if (outPosition != nullptr) {
        const std::int64_t logical =
            current.QuadPart - static_cast<std::int64_t>(m_impl->openOffset) - m_windowStart;
        *outPosition = logical < 0 ? 0 : static_cast<std::uint64_t>(logical);
    }
    return KX_OK;
}

KxResult KxFile::size(std::uint64_t* outSize) {
    LARGE_INTEGER total;
    if (!GetFileSizeEx(m_impl->handle, &total)) {
        return lastWin32Result();
    }
    // A file of 1000 bytes with a window start of 100 and an open offset of 20 has 880 logical
    // bytes; a window length of 500 then limits that to 500. A file shorter than the start gives
    // 0.
    std::int64_t logical = total.QuadPart - static_cast<std::int64_t>(m_impl->openOffset) - m_windowStart;
    if (logical < 0) {
        logical = 0;
    }
    if (windowed() && logical > m_windowLength) {
        logical = m_windowLength;
    }
    if (outSize != nullptr) {
        *outSize = static_cast<std::uint64_t>(logical);
    }
    return KX_OK;
}

KxResult KxFile::truncate() {
    return SetEndOfFile(m_impl->handle) ? KX_OK : lastWin32Result();
}

IKxFile* KxFile::subFile(std::int64_t offset, std::int64_t length) {
    // Both -1 and 0 ask for everything up to the end of the parent's window.
    if (length == -1) {
        length = 0;
    }
    // In a parent window of 100 bytes, offset 30 with length 0 or 90 gives 70. A parent length of
    // 0 sets no limit, so the length passes through unchanged.
    if (m_windowLength != 0 && (length == 0 || offset + length > m_windowLength)) {
        length = m_windowLength - offset;
    }
    KxStringEx path(m_impl->widePath);
    // The new object begins closed and shares no handle or position with this one. Its start
    // counts from the parent's window start; the parent's open offset is not included.
    return new KxFile(path.c_str(), m_windowStart + offset, length);
}

bool KxFile::path(KxStringEx& outPath) {
    outPath = m_path;
    return !outPath.isEmpty();
}

} // namespace kxdrv
