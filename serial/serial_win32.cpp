// The serial port on Windows: a COM port opened without overlapped I/O, with the read
// time-outs of the link written into the driver.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "serial/serial_port.h"

namespace corvexia {

namespace {

// Names from COM10 on reach the driver only through the device namespace.
std::string devicePath(const std::string& name) {
    if (name.size() > 4 && name.compare(0, 3, "COM") == 0 &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "\\\\.\\" + name;
    return name;
}

// The errors with which a port that has gone away (USB adapter unplugged) answers; any
// other failure is a single bad call, cleared and forgotten.
bool portGone(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_GEN_FAILURE:
        case ERROR_INVALID_HANDLE:
            return true;
        default:
            return false;
    }
}

std::string systemMessage(DWORD error) {
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "Error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == '.'))
        message.pop_back();
    return message;
}

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(std::string name, HANDLE handle) : name_(std::move(name)), handle_(handle) {}
    ~Win32SerialPort() override { close(); }

    const std::string& name() const override { return name_; }
    bool isTerminal() const override { return ::GetFileType(handle_) == FILE_TYPE_CHAR; }

    bool getLineSettings(LineSettings& settings) override {
        dcb_ = DCB{};
        dcb_.DCBlength = sizeof dcb_;
        if (!::GetCommState(handle_, &dcb_)) return false;
        settings.BaudRate = static_cast<std::int32_t>(dcb_.BaudRate);
        settings.ByteSize = dcb_.ByteSize;
        settings.Parity = static_cast<LineParity>(dcb_.Parity);
        settings.StopBits = static_cast<LineStopBits>(dcb_.StopBits);
        settings.fOutxCtsFlow = dcb_.fOutxCtsFlow;
        settings.fOutX = dcb_.fOutX;
        settings.fInX = dcb_.fInX;
        settings.fRtsControl = static_cast<RtsControl>(dcb_.fRtsControl);
        return true;
    }

    // Only these fields change; everything else keeps what GetCommState reported.
    bool setLineSettings(const LineSettings& settings) override {
        dcb_.BaudRate = static_cast<DWORD>(settings.BaudRate);
        dcb_.ByteSize = settings.ByteSize;
        dcb_.Parity = static_cast<BYTE>(settings.Parity);
        dcb_.StopBits = static_cast<BYTE>(settings.StopBits);
        dcb_.fOutxCtsFlow = settings.fOutxCtsFlow;
        dcb_.fOutX = settings.fOutX;
        dcb_.fInX = settings.fInX;
        dcb_.fRtsControl = static_cast<DWORD>(settings.fRtsControl);
        return ::SetCommState(handle_, &dcb_) != 0;
    }

    bool setTimeouts(const PortTimeouts& timeouts) override {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
        t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
        t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
        t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
        t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
        return ::SetCommTimeouts(handle_, &t) != 0;
    }

    // The driver's time-outs bound each ReadFile (at most 5 ms + 1 ms per byte), so the
    // lock that close() waits for is held no longer than that.
    IoResult read(std::uint8_t* buffer, std::size_t count, ReadWait wait) override {
        std::lock_guard lock(ioMutex_);
        if (closed_) return {0, IoStatus::Closed};
        if (lost()) return {0, IoStatus::Lost};
        DWORD wanted = static_cast<DWORD>(count);
        if (wait == ReadWait::WaitingOnly) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!::ClearCommError(handle_, &errors, &status)) return failed(::GetLastError());
            wanted = std::min<DWORD>(wanted, status.cbInQue);
            if (wanted == 0) return {};
        }
        DWORD got = 0;
        if (!::ReadFile(handle_, buffer, wanted, &got, nullptr)) return failed(::GetLastError());
        return {got, IoStatus::Ok};
    }

    IoResult write(const std::uint8_t* data, std::size_t count) override {
        std::lock_guard lock(ioMutex_);
        IoResult result;
        int failuresInRow = 0;
        while (result.count < count) {
            if (closed_) return {result.count, IoStatus::Closed};
            if (lost()) return {result.count, IoStatus::Lost};
            DWORD put = 0;
            if (::WriteFile(handle_, data + result.count, static_cast<DWORD>(count - result.count), &put, nullptr)) {
                result.count += put;
                if (put > 0) failuresInRow = 0;
                continue;
            }
            const DWORD error = ::GetLastError();
            if (portGone(error)) return {result.count, markLost(error)};
            // A line error stops the driver until it is cleared; then the rest goes out.
            clearErrorsLocked();
            if (++failuresInRow == 3) return {result.count, markLost(error)};
        }
        return result;
    }

    void clearErrors() override {
        std::lock_guard lock(ioMutex_);
        if (!closed_) clearErrorsLocked();
    }

    // The handle itself is closed here: the share mode keeps the port from being opened
    // again while it is open, and a reopen follows close() after 500 ms.
    void close() override {
        std::lock_guard lock(ioMutex_);
        if (closed_) return;
        closed_ = true;
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    bool lost() const override { return lostError_.load(std::memory_order_acquire) != 0; }
    std::string lostReason() const override { return systemMessage(lostError_.load(std::memory_order_acquire)); }

private:
    void clearErrorsLocked() {
        DWORD errors = 0;
        COMSTAT status{};
        ::ClearCommError(handle_, &errors, &status);
    }

    IoResult failed(DWORD error) {
        if (portGone(error)) return {0, markLost(error)};
        return {0, IoStatus::Transient};
    }

    IoStatus markLost(DWORD error) {
        DWORD none = 0;
        lostError_.compare_exchange_strong(none, error, std::memory_order_acq_rel);
        return IoStatus::Lost;
    }

    const std::string name_;
    std::mutex ioMutex_;
    HANDLE handle_;
    bool closed_ = false;
    std::atomic<DWORD> lostError_{0};
    DCB dcb_{};
};

}  // namespace

std::shared_ptr<SerialPort> openSerialPort(const std::string& name, OpenPurpose purpose) {
    if (name.empty()) return nullptr;
    // Share mode 0: nobody else may have the port while it is open, and it is not opened
    // while somebody else has it.
    const DWORD attributes = purpose == OpenPurpose::Probe ? FILE_ATTRIBUTE_NORMAL : 0;
    HANDLE handle = ::CreateFileA(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // The driver keeps what arrived while nobody had the port open.
    if (purpose == OpenPurpose::Use) ::PurgeComm(handle, PURGE_RXCLEAR);
    try {
        return std::make_shared<Win32SerialPort>(name, handle);
    } catch (...) {
        ::CloseHandle(handle);
        throw;
    }
}

}  // namespace corvexia
