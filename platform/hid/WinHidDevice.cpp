/*
 * Stands in for a HID device behind the device file interface: input reports are handed to
 * readers, and written reports go to an output function. Each open makes a File with its own
 * queues, so every open handle gets its own copy of a report. In a File either a read waits for a
 * report or a report waits for a read. The device owns its Files and they refer back weakly, which
 * avoids a cycle. The device's lock is released before a File is called. Unplugging fails the
 * waiting reads and refuses later opens.
 */
#include "platform/hid/WinHidDevice.h"

#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinError.h"

#include <deque>

class WinHidDevice::File : public WinDeviceFile {
public:
    explicit File(std::weak_ptr<WinHidDevice> device) : m_device(std::move(device)) {}

    // HID devices take no control requests here.
    void control(const std::shared_ptr<WinDeviceRequest>& request) override {
        request->complete(ERROR_INVALID_FUNCTION);
    }

    void read(const std::shared_ptr<WinDeviceRequest>& request) override {
        std::shared_ptr<WinHidDevice> device = m_device.lock();
        if (!device) {
            request->complete(ERROR_DEVICE_NOT_CONNECTED);
            return;
        }
        // A larger buffer will do for a read, while a write must be exactly one report long.
        if (request->outputSize() < device->reportBytes()) {
            request->complete(ERROR_INVALID_PARAMETER);
            return;
        }
        std::vector<std::uint8_t> report;
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_gone) {
                request->complete(ERROR_DEVICE_NOT_CONNECTED);
                return;
            }
            if (m_reports.empty()) {
                m_reads.push_back(request);
            } else {
                // Moved out under the lock and completed after it, so the completion can come back
                // to this File without blocking on m_mutex.
                report = std::move(m_reports.front());
                m_reports.pop_front();
                queued = true;
            }
        }
        if (queued) {
            request->complete(ERROR_SUCCESS, report.data(), static_cast<DWORD>(report.size()));
            return;
        }
        // A plain pointer, used only for comparison: a shared one held by the request's own cancel
        // routine would make the request keep itself alive.
        WinDeviceRequest* pending = request.get();
        request->setCancelRoutine([this, pending] {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Finds nothing when deliver or unplug has already taken the read out, and then there
            // is nothing to undo.
            for (auto it = m_reads.begin(); it != m_reads.end(); ++it) {
                if (it->get() == pending) {
                    m_reads.erase(it);
                    return;
                }
            }
        });
    }

    void write(const std::shared_ptr<WinDeviceRequest>& request) override {
        std::shared_ptr<WinHidDevice> device = m_device.lock();
        if (!device || gone()) {
            request->complete(ERROR_DEVICE_NOT_CONNECTED);
            return;
        }
        if (request->input().size() != device->reportBytes()) {
            request->complete(ERROR_INVALID_PARAMETER);
            return;
        }
        const bool taken = device->m_output(request->input());
        request->complete(taken ? ERROR_SUCCESS : ERROR_GEN_FAILURE);
    }

    void close() override {
        if (std::shared_ptr<WinHidDevice> device = m_device.lock()) {
            device->forget(this);
        }
    }

    void deliver(const std::vector<std::uint8_t>& report) {
        std::shared_ptr<WinDeviceRequest> reader;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_gone) {
                return;
            }
            // The oldest read comes first; those no longer pending are dropped on the way, so a
            // report is not spent on them.
            while (!m_reads.empty() && !reader) {
                reader = m_reads.front();
                m_reads.pop_front();
                if (reader && !reader->isPending()) {
                    reader.reset();
                }
            }
            if (!reader) {
                // With no reader and a full queue the oldest report gives way to the newest.
                if (m_reports.size() == kQueuedReports) {
                    m_reports.pop_front();
                }
                m_reports.push_back(report);
                return;
            }
        }
        // Lost to a cancel: the report waits for the next read.
        if (!reader->complete(ERROR_SUCCESS, report.data(), static_cast<DWORD>(report.size()))) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_front(report);
        }
    }

    void unplug() {
        std::deque<std::shared_ptr<WinDeviceRequest>> reads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gone = true;
            // Taken out under the lock and completed outside it. Since m_gone is set in the same
            // step, a later read fails at once instead of waiting for good.
            reads.swap(m_reads);
            m_reports.clear();
        }
        for (const auto& reader : reads) {
            reader->complete(ERROR_DEVICE_NOT_CONNECTED);
        }
    }

private:
    bool gone() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_gone;
    }

    std::weak_ptr<WinHidDevice> m_device;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<WinDeviceRequest>> m_reads;
    std::deque<std::vector<std::uint8_t>> m_reports;
    bool m_gone = false;
};

WinHidDevice::WinHidDevice(std::size_t reportBytes, OutputFunction output)
    : m_reportBytes(reportBytes), m_output(std::move(output)) {}

std::shared_ptr<WinDeviceFile> WinHidDevice::open(const std::u16string&, const std::u16string& fileName,
                                                  DWORD, DWORD& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the device itself can be opened, not a name below it. The check shares the lock with
    // unplug, so a File is either in the list unplug takes or not made at all.
    if (m_unplugged || !fileName.empty()) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // The device must be owned by a shared_ptr; otherwise this pointer is empty and reads and
    // writes end as not connected.
    auto file = std::make_shared<File>(weak_from_this());
    m_files.push_back(file);
    return file;
}

void WinHidDevice::inputReport(const std::vector<std::uint8_t>& report) {
    std::vector<std::uint8_t> sized(report);
    // Short reports are filled with zeros and long ones cut: at 8 bytes, a report of 3 gets five
    // zeros and one of 10 loses its last two.
    sized.resize(m_reportBytes, 0);
    std::vector<std::shared_ptr<File>> files;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy keeps the Files alive and leaves the lock free, so one may be closed, and
        // forgotten, during delivery.
        files = m_files;
    }
    for (const auto& file : files) {
        file->deliver(sized);
    }
}

void WinHidDevice::unplug() {
    std::vector<std::shared_ptr<File>> files;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unplugged = true;
        files.swap(m_files);
    }
    for (const auto& file : files) {
        file->unplug();
    }
}

// A File closed after unplug is no longer listed, and the search then ends without effect.
void WinHidDevice::forget(File* file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (it->get() == file) {
            m_files.erase(it);
            return;
        }
    }
}
