// The serial port as the link needs it: open (exclusively), read and write the line
// settings, set the read time-outs, read with a time-out, write, clear errors, close.
// One back end per operating system (serial_posix.cpp, serial_win32.cpp), chosen by the
// build. Knows nothing of Qt or of the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvexia {

// The line settings the link changes; every other setting of the driver keeps its value.
// The values are those of the Win32 DCB record.
enum class LineParity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class LineStopBits : std::uint8_t { One = 0, OneAndAHalf = 1, Two = 2 };
enum class RtsControl : std::uint8_t {
    Disable = 0,    // RTS held off
    Enable = 1,     // RTS on
    Handshake = 2,  // RTS follows the receive buffer
    Toggle = 3,     // RTS on while bytes are sent
};

struct LineSettings {
    std::int32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;
    LineParity Parity = LineParity::None;
    LineStopBits StopBits = LineStopBits::One;
    bool fOutxCtsFlow = false;  // output held back by CTS
    bool fOutX = false;         // XON/XOFF on output
    bool fInX = false;          // XON/XOFF on input
    RtsControl fRtsControl = RtsControl::Disable;
};

// Read and write time-outs in milliseconds, with the meaning of the Win32 COMMTIMEOUTS
// record: a read of n bytes waits at most ReadTotalTimeoutConstant + n *
// ReadTotalTimeoutMultiplier; zero write time-outs mean a write has none.
struct PortTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// The modem control lines a board's reset may hang on: a USB serial adapter's DTR or RTS
// drives an auto-reset board's reset pin through a capacitor.
enum class ModemLines : std::uint8_t { None = 0, Dtr = 1, Rts = 2, DtrAndRts = 3 };

// A probe only tells whether the port can be had; a port opened for use is kept, and
// whatever its driver received before the open is thrown away: an answer to a target that
// has gone would put the next conversation out of step.
enum class OpenPurpose { Probe, Use };

// How long a read may wait for its bytes.
enum class ReadWait {
    UpToTimeout,  // until all bytes have come or the read time-out has run out
    WaitingOnly,  // only the bytes that are already waiting; never waits
};

enum class IoStatus {
    Ok,         // count says how many bytes went through
    Transient,  // a single failed call; the port may go on working
    Lost,       // the port has gone (adapter unplugged, line hung up); see lostReason()
    Closed,     // close() was called: nothing more is read or written
};

struct IoResult {
    std::size_t count = 0;
    IoStatus status = IoStatus::Ok;
};

// One open port. read() runs on the receive thread; write(), close() and the settings run
// on the main thread, and close() may come while a read is under way: the read then ends
// at once with Closed, and after close() has returned no call reads from or writes to the
// device any more. Where the system allows it, close() gives up the exclusive use at once
// (so the port can be opened again) and the device itself is let go when the last owner
// drops the object.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual const std::string& name() const = 0;
    // A terminal device, as opposed to a plain file or another kind of device.
    virtual bool isTerminal() const = 0;

    // Reads the driver's current settings (GetCommState); false when it has none.
    virtual bool getLineSettings(LineSettings& settings) = 0;
    // Writes settings over the driver's current ones (SetCommState), in raw mode: any speed
    // the system and the driver take, not only the usual ones.
    virtual bool setLineSettings(const LineSettings& settings) = 0;
    // After setLineSettings has failed: whether it was the speed that the system or the
    // driver would not take (or took another in its place).
    virtual bool speedRefused() const { return false; }
    virtual bool setTimeouts(const PortTimeouts& timeouts) = 0;

    virtual IoResult read(std::uint8_t* buffer, std::size_t count, ReadWait wait) = 0;
    // Hands the whole run to the driver, finishing partial and interrupted writes. A write
    // ends: when the driver takes nothing for well beyond the run's time on the line at the
    // port's speed (one second plus twice that time), the port counts as lost, as an
    // unplugged one does. After EndPortWaitsForShutdown() it waits for nothing and returns
    // Closed with what the driver took at once.
    virtual IoResult write(const std::uint8_t* data, std::size_t count) = 0;
    // Clears the driver's error state after a failed read or write (ClearCommError).
    virtual void clearErrors() = 0;
    // Raises (asserted) or drops the given modem lines, the others left as they are; false
    // when the port has no such lines (a pseudo-terminal) or the driver refuses.
    virtual bool setModemLines(ModemLines lines, bool asserted) = 0;
    virtual void close() = 0;

    // Once a read or write has found the port gone, the system's error code for it.
    virtual bool lost() const = 0;
    virtual std::string lostReason() const = 0;
};

// The program is ending: every wait of every port's write ends now, and none waits from
// then on, so that a target that has stopped reading can't hold the end up. Safe to call
// from a signal handler.
void EndPortWaitsForShutdown();

// An open, or why it failed.
struct PortOpenResult {
    std::shared_ptr<SerialPort> port;  // null when the port cannot be had
    // Why not, in errno's terms (EBUSY also for a port another holds exclusively), and the
    // system's own code where it has one of its own (Win32's GetLastError); 0 after a
    // successful open.
    int error = 0;
    unsigned long systemError = 0;

    explicit operator bool() const { return port != nullptr; }
};
// One name per port however it is spelt, for telling whether two names are one port. On
// Windows the name in capitals without the device namespace's \\.\ and without the colon
// of the old device names: com3, \\.\COM3 and COM3: are all COM3. Elsewhere the device
// the name leads to, links followed, or the name itself where the system can't tell (a
// port that is not there).
std::string PortIdentity(const std::string& name);

// Opens name exclusively: a port that another program (or another Corvexia) holds is not
// opened, also for an administrator.
PortOpenResult openSerialPort(const std::string& name, OpenPurpose purpose);

// Whether an open of name would be refused, found without opening it: an open raises DTR
// and RTS and the close drops them, which resets a board that hangs its reset on them. 0
// when nothing is seen in the way, else ENOENT, EACCES or EBUSY. What the system does not
// show without an open (a port another program keeps with TIOCEXCL; on Windows, one that
// any program but Corvexia holds) is found by the open itself.
int checkPortWithoutOpening(const std::string& name);

}  // namespace corvexia
