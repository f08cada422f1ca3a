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
    std::int64_t position = 0;
};

namespace {

KxResult lastWin32Result() {
    return fileResultFromWin32(GetLastError());
}

} // namespace

KxFile::KxFile(const char* path, std::int64_t windowStart, std::int64_t windowLength)
    : path_(path), windowStart_(windowStart), windowLength_(windowLength), impl_(std::make_unique<Impl>()) {
    decodeUtf8ToUtf16(path, impl_->widePath, MAX_PATH);
}

KxFile::~KxFile() {
    close();
}

KxResult KxFile::open(bool readOnly, std::uint64_t offset, bool create, bool truncate) {
    close();
    if (readOnly) {
        impl_->handle =
            CreateFileW(impl_->widePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    } else {
        impl_->handle = CreateFileW(impl_->widePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    create ? OPEN_ALWAYS : OPEN_EXISTING, 0, nullptr);
    }
    if (impl_->handle == INVALID_HANDLE_VALUE) {
        return lastWin32Result();
    }
    impl_->openOffset = offset;
    impl_->position = windowStart_ + static_cast<std::int64_t>(offset);
    LARGE_INTEGER distance;
    distance.QuadPart = impl_->position;
    if (!SetFilePointerEx(impl_->handle, distance, nullptr, FILE_BEGIN)) {
        return lastWin32Result();
    }
    if (!readOnly && truncate && !SetEndOfFile(impl_->handle)) {
        return lastWin32Result();
    }
    return KX_OK;
}

KxResult KxFile::close() {
    if (impl_->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(impl_->handle);
        impl_->handle = INVALID_HANDLE_VALUE;
    }
    impl_->position = 0;
    return KX_OK;
}

bool KxFile::cutToWindow(std::uint32_t& bytes) const {
    if (!windowed()) {
        return true;
    }
    const std::int64_t end = windowStart_ + windowLength_;
    if (impl_->position > end) {
        return false;
    }
    if (static_cast<std::int64_t>(bytes) > end - impl_->position) {
        bytes = static_cast<std::uint32_t>(end - impl_->position);
    }
    return true;
}

std::uint32_t KxFile::read(void* buffer, std::uint32_t bytes) {
    if (!cutToWindow(bytes)) {
        impl_->lastError = KX_E_FILE_EOF;
        return 0;
    }
    DWORD done = 0;
    if (!ReadFile(impl_->handle, buffer, bytes, &done, nullptr)) {
        impl_->lastError = lastWin32Result();
        return 0;
    }
    impl_->lastError = done == 0 ? KX_E_FILE_EOF : KX_OK;
    impl_->position += done;
    return done;
}

std::uint32_t KxFile::write(const void* buffer, std::uint32_t bytes) {
    if (!cutToWindow(bytes)) {
        impl_->lastError = KX_E_FILE_EOF;
        return 0;
    }
    DWORD done = 0;
    if (!WriteFile(impl_->handle, buffer, bytes, &done, nullptr)) {
        impl_->lastError = lastWin32Result();
        return 0;
    }
    impl_->lastError = KX_OK;
    impl_->position += done;
    return done;
}

KxResult KxFile::lastError() const {
    return impl_->lastError;
}

KxResult KxFile::seek(std::int64_t offset, std::uint32_t origin) {
    std::uint64_t logicalSize = 0;
    const KxResult sized = size(&logicalSize);
    if (kxFailed(sized)) {
        return sized;
    }
    const auto base = windowStart_ + static_cast<std::int64_t>(impl_->openOffset);
    const auto fileEnd = base + static_cast<std::int64_t>(logicalSize);
    LARGE_INTEGER distance;
    if (origin == FromStart) {
        // A negative offset would land before the window or the open offset.
        if (offset < 0 || offset > fileEnd || (windowed() && offset > windowLength_)) {
            return KX_E_FILE_SEEK;
        }
        distance.QuadPart = base + offset;
        if (!SetFilePointerEx(impl_->handle, distance, nullptr, FILE_BEGIN)) {
            return lastWin32Result();
        }
        impl_->position = base + offset;
        return KX_OK;
    }
    if (origin == FromCurrent) {
        const std::int64_t target = impl_->position + offset;
        if (target > fileEnd ||
            (windowed() && (target > windowStart_ + windowLength_ || target < windowStart_))) {
            return KX_E_FILE_SEEK;
        }
        distance.QuadPart = offset;
        if (!SetFilePointerEx(impl_->handle, distance, nullptr, FILE_CURRENT)) {
            return lastWin32Result();
        }
        impl_->position = target;
        return KX_OK;
    }
    return KX_E_FILE_SEEK;
}

KxResult KxFile::tell(std::uint64_t* outPosition) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER current;
    if (!SetFilePointerEx(impl_->handle, zero, &current, FILE_CURRENT)) {
        return lastWin32Result();
    }
    impl_->position = current.QuadPart;
    if (outPosition != nullptr) {
        const std::int64_t logical =
            current.QuadPart - static_cast<std::int64_t>(impl_->openOffset) - windowStart_;
        *outPosition = logical < 0 ? 0 : static_cast<std::uint64_t>(logical);
    }
    return KX_OK;
}

KxResult KxFile::size(std::uint64_t* outSize) {
    LARGE_INTEGER total;
    if (!GetFileSizeEx(impl_->handle, &total)) {
        return lastWin32Result();
    }
    std::int64_t logical = total.QuadPart - static_cast<std::int64_t>(impl_->openOffset) - windowStart_;
    if (logical < 0) {
        logical = 0;
    }
    if (windowed() && logical > windowLength_) {
        logical = windowLength_;
    }
    if (outSize != nullptr) {
        *outSize = static_cast<std::uint64_t>(logical);
    }
    return KX_OK;
}

KxResult KxFile::truncate() {
    return SetEndOfFile(impl_->handle) ? KX_OK : lastWin32Result();
}

IKxFile* KxFile::subFile(std::int64_t offset, std::int64_t length) {
    if (length == -1) {
        length = 0;
    }
    if (windowLength_ != 0 && (length == 0 || offset + length > windowLength_)) {
        length = windowLength_ - offset;
    }
    KxStringEx path(impl_->widePath);
    return new KxFile(path.c_str(), windowStart_ + offset, length);
}

bool KxFile::path(KxStringEx& outPath) {
    outPath = path_;
    return !outPath.isEmpty();
}

} // namespace kxdrv
