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
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "serial/open_hint.h"
#include "serial/serial_port.h"
#include "serial/write_run.h"

namespace corvexia {

namespace {

bool isComName(const std::string& name) {
    return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
           (name[2] == 'M' || name[2] == 'm') &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names from COM10 on reach the driver only through the device namespace, which serves
// the lower ones too; port names are matched without regard to case.
std::string devicePath(const std::string& name) {
    const std::string port = PortIdentity(name);
    return isComName(port) ? "\\\\.\\" + port : name;
}

// The name of the mutex that keeps a second Corvexia off a port the share mode does not
// guard (Wine lets a second process open a port that one holds): one per port however it
// is spelt.
std::string portMutexName(const std::string& name) {
    std::string port = PortIdentity(name);
    // A kernel object's name holds no further backslash.
    std::replace(port.begin(), port.end(), '\\', '_');
    return "Local\\corvexia-" + port;
}

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// The errors with which a port that has gone away (USB adapter unplugged, the other side
// of a virtual line closed) answers; any other failure is a single bad call, cleared and
// forgotten.
bool portGone(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_GEN_FAILURE:
        case ERROR_INVALID_HANDLE:
        case ERROR_NOT_READY:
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

// Set when the program is ending: no write starts after it.
std::atomic<bool> shuttingDown{false};

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(std::string name, HANDLE handle, HANDLE portMutex)
        : name_(std::move(name)), handle_(handle), portMutex_(portMutex) {}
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
        speedRefused_ = false;
        const DWORD lastSpeed = dcb_.BaudRate;
        dcb_.BaudRate = static_cast<DWORD>(settings.BaudRate);
        dcb_.ByteSize = settings.ByteSize;
        dcb_.Parity = static_cast<BYTE>(settings.Parity);
        dcb_.StopBits = static_cast<BYTE>(settings.StopBits);
        dcb_.fOutxCtsFlow = settings.fOutxCtsFlow;
        dcb_.fOutX = settings.fOutX;
        dcb_.fInX = settings.fInX;
        dcb_.fRtsControl = static_cast<DWORD>(settings.fRtsControl);
        if (!::SetCommState(handle_, &dcb_)) {
            // The same settings at the speed the driver had: if it takes those, the speed was
            // what it refused.
            dcb_.BaudRate = lastSpeed;
            speedRefused_ = ::SetCommState(handle_, &dcb_) != 0;
            return false;
        }
        bitsPerSecond_ = settings.BaudRate;
        frameBits_ = FrameBits(settings);
        // The bound of a write follows the speed.
        if (timeouts_) writeTimeouts();
        return true;
    }

    bool speedRefused() const override { return speedRefused_; }

    bool setTimeouts(const PortTimeouts& timeouts) override {
        timeouts_ = timeouts;
        return writeTimeouts();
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
        if (got == 0 && wanted > 0) {
            // A line whose other side has gone answers a timed read with success and no
            // byte, like a quiet one; only the line's state tells them apart.
            DWORD errors = 0;
            COMSTAT status{};
            if (!::ClearCommError(handle_, &errors, &status)) return failed(::GetLastError());
        }
        return {got, IoStatus::Ok};
    }

    IoResult write(const std::uint8_t* data, std::size_t count) override {
        std::lock_guard lock(ioMutex_);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(WriteBoundMs(count, bitsPerSecond_, frameBits_));
        // The driver as writeRun() sees it, under ioMutex_. Each call ends within the write
        // time-outs; the run ends at its deadline.
        struct Driver {
            Win32SerialPort& port;
            std::chrono::steady_clock::time_point deadline;
            bool timedOut = false;
            bool stopped() {
                if (port.closed_ || port.lost() || shuttingDown.load()) return true;
                timedOut = std::chrono::steady_clock::now() >= deadline;
                return timedOut;
            }
            WriteCall write(const std::uint8_t* bytes, std::size_t size) {
                DWORD put = 0;
                if (!::WriteFile(port.handle_, bytes, static_cast<DWORD>(size), &put, nullptr))
                    return {false, 0, ::GetLastError()};
                return {true, put, 0};
            }
            static bool gone(std::uint32_t error) { return portGone(error); }
            void clearErrors() { port.clearErrorsLocked(); }
        } driver{*this, deadline};
        const WriteRunResult run = writeRun(driver, data, count);
        switch (run.end) {
            case WriteRunEnd::Done:
                return {run.count, IoStatus::Ok};
            case WriteRunEnd::Stopped:
                if (closed_ || shuttingDown.load()) return {run.count, IoStatus::Closed};
                // A target that has stopped reading: the driver took the rest of the run
                // in none of the time it had.
                if (driver.timedOut) return {run.count, markLost(ERROR_TIMEOUT)};
                return {run.count, IoStatus::Lost};
            case WriteRunEnd::Stalled:
                // Nothing goes out however often it is asked: as good as a dead line.
                return {run.count, markLost(ERROR_WRITE_FAULT)};
            case WriteRunEnd::Gone:
            case WriteRunEnd::Failing:
                break;
        }
        return {run.count, markLost(run.error)};
    }

    void clearErrors() override {
        std::lock_guard lock(ioMutex_);
        if (!closed_) clearErrorsLocked();
    }

    bool setModemLines(ModemLines lines, bool asserted) override {
        std::lock_guard lock(ioMutex_);
        if (closed_) return false;
        bool done = true;
        if (static_cast<unsigned>(lines) & static_cast<unsigned>(ModemLines::Dtr))
            done = ::EscapeCommFunction(handle_, asserted ? SETDTR : CLRDTR) != 0 && done;
        if (static_cast<unsigned>(lines) & static_cast<unsigned>(ModemLines::Rts))
            done = ::EscapeCommFunction(handle_, asserted ? SETRTS : CLRRTS) != 0 && done;
        return done;
    }

    // The handle itself is closed here, and the port's mutex with it: the share mode and
    // the mutex keep the port from being opened again while it is open, and a reopen
    // follows close() after 500 ms.
    void close() override {
        std::lock_guard lock(ioMutex_);
        if (closed_) return;
        closed_ = true;
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        portMutex_.reset();
    }

    bool lost() const override { return lostError_.load(std::memory_order_acquire) != 0; }
    std::string lostReason() const override { return systemMessage(lostError_.load(std::memory_order_acquire)); }

private:
    // The time-outs asked for, with a bound on writes where none is asked for: without
    // one a write to a target that has stopped reading would wait for ever, holding the
    // port (and close()) with it. A call then ends within one second plus twice its time
    // on the line, taking what the driver took.
    bool writeTimeouts() {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = timeouts_->ReadIntervalTimeout;
        t.ReadTotalTimeoutMultiplier = timeouts_->ReadTotalTimeoutMultiplier;
        t.ReadTotalTimeoutConstant = timeouts_->ReadTotalTimeoutConstant;
        t.WriteTotalTimeoutMultiplier = timeouts_->WriteTotalTimeoutMultiplier;
        t.WriteTotalTimeoutConstant = timeouts_->WriteTotalTimeoutConstant;
        if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) {
            t.WriteTotalTimeoutConstant = WriteSlackMs;
            t.WriteTotalTimeoutMultiplier =
                static_cast<DWORD>(WriteBoundMs(1, bitsPerSecond_, frameBits_) - WriteSlackMs);
        }
        return ::SetCommTimeouts(handle_, &t) != 0;
    }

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
    OwnedHandle portMutex_;
    bool closed_ = false;
    std::atomic<DWORD> lostError_{0};
    DCB dcb_{};
    bool speedRefused_ = false;
    // Set on the main thread before the receive thread starts.
    std::optional<PortTimeouts> timeouts_;
    // The speed and frame of the line, for the bound of a write; the slowest speed the
    // link offers until the settings are written.
    std::int32_t bitsPerSecond_ = 9600;
    unsigned frameBits_ = 10;
};

}  // namespace

namespace {

PortOpenResult openFailed(int error, DWORD systemError = ERROR_SUCCESS) {
    return {nullptr, error, systemError};
}

int openErrorFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:  // what a port another program has open answers
        case ERROR_SHARING_VIOLATION:
            return EBUSY;
        default:
            return EIO;
    }
}

}  // namespace

void EndPortWaitsForShutdown() {
    shuttingDown.store(true);
}

std::string PortIdentity(const std::string& name) {
    std::string port = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    if (port.size() > 1 && port.back() == ':') port.pop_back();
    for (char& c : port)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return port;
}

// Windows shows no holder of a port without an open: only another Corvexia, by its mutex.
// The registry lists the ports whose devices are there; one that has gone since is found
// by the open.
int checkPortWithoutOpening(const std::string& name) {
    if (name.empty()) return ENOENT;
    if (OwnedHandle(::OpenMutexA(SYNCHRONIZE, FALSE, portMutexName(name).c_str())).get()) return EBUSY;
    return 0;
}

PortOpenResult openSerialPort(const std::string& name, OpenPurpose purpose) {
    if (name.empty()) return openFailed(ENOENT);
    const std::string mutexName = portMutexName(name);
    OwnedHandle portMutex;
    if (purpose == OpenPurpose::Probe) {
        // A probe only looks: a port whose mutex exists is held by another Corvexia.
        if (OwnedHandle(::OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str())).get()) return openFailed(EBUSY);
    } else {
        ::SetLastError(ERROR_SUCCESS);
        portMutex.reset(::CreateMutexA(nullptr, FALSE, mutexName.c_str()));
        if (!portMutex.get() || ::GetLastError() == ERROR_ALREADY_EXISTS) return openFailed(EBUSY);
    }
    // Share mode 0: nobody else may have the port while it is open, and it is not opened
    // while somebody else has it.
    const DWORD attributes = purpose == OpenPurpose::Probe ? FILE_ATTRIBUTE_NORMAL : 0;
    OwnedHandle handle(::CreateFileA(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     attributes, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return openFailed(openErrorFor(error), error);
    }
    // The driver keeps what arrived while nobody had the port open.
    if (purpose == OpenPurpose::Use) ::PurgeComm(handle.get(), PURGE_RXCLEAR);
    auto port = std::make_shared<Win32SerialPort>(name, handle.get(), portMutex.get());
    handle.release();
    portMutex.release();
    return {std::move(port), 0, 0};
}

}  // namespace corvexia
