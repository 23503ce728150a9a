// corvexia-avr: an emulated ATmega (simavr) that starts at its boot section, with its USART
// bridged to a pseudo-terminal at the part's own character time and simulated time locked to
// wall time, so that a host program talks to it as to a chip on a serial adapter.
//
// simavr 1.6 is not a chip in several ways that matter to a boot loader; this host puts the
// chip's behaviour back:
// - the character time is reckoned here from UBRR, U2X and the frame format (simavr counts a
//   parity bit that is not there, recomputes only when UBRRL is written and, on the parts
//   where UBRRH and UCSRC share an address, ignores URSEL);
// - the transmitter is ready again (UDRE) when TXEN comes back after UCSRB = 0;
// - SPM is done here: a page buffer that reads 0xFFFF where it was not filled and that
//   RWWSRE empties, an erase of the page that holds Z, a write that only programs bits to 0,
//   the boot lock bits, the busy time of erase, write and lock-bit write, the RWW section
//   busy until RWWSRE, and the CPU halted while SPM erases or writes a page of the NRWW
//   section (the USART receives on meanwhile);
// - the EEPROM is busy for its write time after each write;
// - the USART's idle-poll sleep is off, and the bridge feeds one byte per character time,
//   each at its own cycle at any line speed, counting the overruns a chip's two-byte
//   receive buffer would have had;
// - the boot lock bits hold: SPM does not erase or write a section whose BLBx1 bit is
//   programmed, and LPM reads the lock bits back when BLBSET and SPMEN ask for them.
// It also counts what a chip would not forgive: SPM into the boot section, code run from the
// RWW section while it is busy. Two faults can be put on purpose, for the tests of a boot
// loader's verification: a Flash byte changed after its page is written, and two bytes from
// the host changed by +1 and -1, which keeps a record's 8-bit sum.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <simavr/avr_eeprom.h>
#include <simavr/avr_flash.h>
#include <simavr/avr_uart.h>
#include <simavr/avr_watchdog.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// Parts of the device table that have a boot section. The largest boot section is also the
// No-Read-While-Write section.
// On the older parts a reset, the watchdog's own included, leaves the watchdog off; on the
// ATmega88 a watchdog reset keeps it running.
// simavr 1.6 has no ATmega64 and no ATmega162: they run on the core whose USART, SPM, EEPROM
// and watchdog registers lie at the same addresses (the ATmega128's and the ATmega32's),
// with the Flash and EEPROM cut to their own sizes. The ATmega162's SRAM (0x100 to 0x4FF)
// lies within the ATmega32's.
struct Part {
    const char* name;
    const char* simavrName;
    std::uint32_t largestBootWords;
    bool watchdogOnAfterItsReset;
    std::uint32_t flashBytes = 0;  // 0: the core's
    std::uint32_t eepromBytes = 0;
};
constexpr Part Parts[] = {
    {"ATmega8", "atmega8", 1024, false},
    {"ATmega16", "atmega16", 1024, false},
    {"ATmega32", "atmega32", 2048, false},
    {"ATmega64", "atmega128", 4096, false, 65536, 2048},
    {"ATmega88", "atmega88", 1024, true},
    {"ATmega128", "atmega128", 4096, false},
    {"ATmega162", "atmega32", 1024, false, 16384, 512},
};

// The boot lock bits that close a section to SPM, as the lock byte holds them (0: programmed).
constexpr std::uint8_t LockBlb01 = 0x04;
constexpr std::uint8_t LockBlb11 = 0x10;
// Where LPM reads the lock bits from when BLBSET and SPMEN are set.
constexpr std::uint16_t LockBitsAddress = 0x0001;

// Data-sheet programming times: SPM erase, write and lock-bit write; an EEPROM byte.
constexpr double SpmBusyMs = 4.5;
constexpr double EepromBusyMs = 8.5;
constexpr double EepromBusyMsAtomic = 3.4;  // ATmega48/88: erase and write in one
// The host side of a line is not listening when what it was sent has sat unread this long.
constexpr auto UnreadLimit = std::chrono::milliseconds(20);

struct Options {
    const Part* part = nullptr;
    std::uint32_t frequency = 16000000;
    std::uint32_t bootWords = 0;
    std::string bootHex;
    std::string applicationHex;
    std::string eepromHex;
    std::string link;
    std::string flashOut, eepromOut, uartLog;
    std::uint32_t powerOnAtBaud = 0;  // 0: at once
    std::uint32_t exitAfterStarts = 0;
    std::uint8_t lockByte = 0xFF;  // as an ISP programmer left it
    double graceMs = 500;
    double runMs = 0;
    std::vector<std::uint64_t> corrupt;       // 1-based numbers of bytes from the host to damage
    std::vector<std::uint64_t> gain;          // 1-based numbers of bytes from the host a glitch follows
    std::vector<std::uint64_t> keepSum;       // 1-based numbers of host bytes raised by 1, the next lowered by 1
    std::vector<std::uint32_t> corruptFlash;  // Flash byte addresses changed once their page is written
    std::uint32_t lineBaud = 0;               // 0: the speed the chip's divider gives
    std::string uartTiming;
    bool busyTimes = true;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "corvexia-avr: %s\n"
                 "usage: corvexia-avr --device NAME --boot-words N --boot HEX [--application HEX]\n"
                 "         [--eeprom HEX] [--frequency HZ] [--link PATH] [--power-on-at-baud BAUD]\n"
                 "         [--exit-after-starts N] [--grace-ms MS] [--run-ms MS] [--corrupt-received N]...\n"
                 "         [--gain-received N]... [--keep-sum-received N]... [--corrupt-flash ADDRESS]...\n"
                 "         [--line-baud BAUD] [--lock-byte BYTE] [--no-busy-times] [--flash-out FILE]\n"
                 "         [--eeprom-out FILE] [--uart-log FILE] [--uart-timing FILE]\n",
                 problem.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(std::string(name) + " needs a value");
            return argv[++i];
        };
        auto number = [&]() { return std::strtoull(value().c_str(), nullptr, 0); };
        if (name == "--device") {
            const std::string device = value();
            for (const Part& part : Parts) {
                if (strcasecmp(part.name, device.c_str()) == 0) options.part = &part;
            }
            if (!options.part) usage("no such part with a boot section: " + device);
        } else if (name == "--boot-words") {
            options.bootWords = static_cast<std::uint32_t>(number());
        } else if (name == "--boot") {
            options.bootHex = value();
        } else if (name == "--application") {
            options.applicationHex = value();
        } else if (name == "--eeprom") {
            options.eepromHex = value();
        } else if (name == "--frequency") {
            options.frequency = static_cast<std::uint32_t>(number());
        } else if (name == "--link") {
            options.link = value();
        } else if (name == "--power-on-at-baud") {
            options.powerOnAtBaud = static_cast<std::uint32_t>(number());
        } else if (name == "--exit-after-starts") {
            options.exitAfterStarts = static_cast<std::uint32_t>(number());
        } else if (name == "--grace-ms") {
            options.graceMs = std::strtod(value().c_str(), nullptr);
        } else if (name == "--run-ms") {
            options.runMs = std::strtod(value().c_str(), nullptr);
        } else if (name == "--corrupt-received") {
            options.corrupt.push_back(number());
        } else if (name == "--lock-byte") {
            options.lockByte = static_cast<std::uint8_t>(number());
        } else if (name == "--gain-received") {
            options.gain.push_back(number());
        } else if (name == "--keep-sum-received") {
            options.keepSum.push_back(number());
        } else if (name == "--corrupt-flash") {
            options.corruptFlash.push_back(static_cast<std::uint32_t>(number()));
        } else if (name == "--line-baud") {
            options.lineBaud = static_cast<std::uint32_t>(number());
        } else if (name == "--uart-timing") {
            options.uartTiming = value();
        } else if (name == "--no-busy-times") {
            options.busyTimes = false;
        } else if (name == "--flash-out") {
            options.flashOut = value();
        } else if (name == "--eeprom-out") {
            options.eepromOut = value();
        } else if (name == "--uart-log") {
            options.uartLog = value();
        } else {
            usage("unknown option " + std::string(name));
        }
    }
    if (!options.part) usage("--device is needed");
    if (options.bootHex.empty()) usage("--boot is needed");
    if (options.bootWords == 0 || options.bootWords > options.part->largestBootWords)
        usage("--boot-words must be one of the part's boot section sizes");
    return options;
}

// Intel HEX (types 00, 01, 02, 04) into a memory image; false on a malformed file.
bool loadHex(const std::string& path, std::vector<std::uint8_t>& memory, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::uint32_t base = 0;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        std::vector<std::uint8_t> bytes;
        bool good = line[0] == ':' && line.size() % 2 == 1;
        for (std::size_t i = 1; good && i + 1 < line.size(); i += 2) {
            char* end = nullptr;
            const std::string digits = line.substr(i, 2);
            bytes.push_back(static_cast<std::uint8_t>(std::strtoul(digits.c_str(), &end, 16)));
            good = end && *end == '\0';
        }
        std::uint8_t sum = 0;
        for (auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
        good = good && bytes.size() >= 5 && bytes.size() == bytes[0] + 5u && sum == 0;
        if (!good) {
            error = path + ": line " + std::to_string(number) + " is not an Intel HEX record";
            return false;
        }
        const std::uint32_t address = bytes[1] << 8 | bytes[2];
        switch (bytes[3]) {
            case 0:
                for (std::size_t i = 0; i < bytes[0]; ++i) {
                    const std::uint32_t at = base + address + static_cast<std::uint32_t>(i);
                    if (at >= memory.size()) {
                        error = path + ": line " + std::to_string(number) + " lies beyond the memory";
                        return false;
                    }
                    memory[at] = bytes[4 + i];
                }
                break;
            case 1:
                return true;
            case 2:
                base = (bytes[4] << 8 | bytes[5]) * 16u;
                break;
            case 4:
                base = (bytes[4] << 8 | bytes[5]) * 65536u;
                break;
            default:
                break;
        }
    }
    return true;
}

template <typename T>
T* findIo(avr_t* avr, const char* kind) {
    for (avr_io_t* io = avr->io_port; io; io = io->next) {
        if (std::strcmp(io->kind, kind) == 0) return reinterpret_cast<T*>(io);
    }
    return nullptr;
}

bool regbitSet(avr_t* avr, avr_regbit_t bit) {
    return bit.reg && (avr->data[bit.reg] >> bit.bit) & bit.mask;
}
void regbitForce(avr_t* avr, avr_regbit_t bit, bool on) {
    if (!bit.reg) return;
    const std::uint8_t mask = static_cast<std::uint8_t>(bit.mask << bit.bit);
    avr->data[bit.reg] = on ? (avr->data[bit.reg] | mask) : (avr->data[bit.reg] & ~mask);
}

struct Counters {
    std::uint64_t bytesToHost = 0, bytesFromHost = 0, corrupted = 0, gained = 0, bootOverruns = 0,
                  applicationOverruns = 0, discardedUnread = 0;
    std::uint64_t pageErases = 0, pageWrites = 0, bootSectionWrites = 0, lockedWrites = 0, rwwFaults = 0,
                  lockWrites = 0;
    std::uint64_t eepromWrites = 0, applicationStarts = 0, flashCorrupted = 0, sumKept = 0;
    std::uint64_t haltedCycles = 0;
};

class Host {
public:
    explicit Host(Options options) : options_(std::move(options)) {}
    int run();

private:
    bool setUp(std::string& error);
    bool openLine(std::string& error);
    void waitForHostLine();
    void step();
    void deliverIncoming();
    bool readsLockBits() const;
    void service();
    void fixUsart();
    void moveBytes();
    void snapshot();
    void summary();
    std::uint64_t cyclesFor(double ms) const { return static_cast<std::uint64_t>(ms * options_.frequency / 1000.0); }
    double msAt(std::uint64_t cycle) const { return cycle * 1000.0 / options_.frequency; }

    static int spmIoctl(avr_io_t* io, std::uint32_t ctl, void* param);
    static void watchdogReset(avr_io_t* io);
    static void uartOutput(avr_irq_t*, std::uint32_t value, void* param);
    static void sharedBaudWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param);
    static void eepromControlWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param);
    void spm();

    Options options_;
    avr_t* avr_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    avr_flash_t* flash_ = nullptr;
    avr_eeprom_t* eeprom_ = nullptr;
    std::uint32_t flashBytes_ = 0, eepromBytes_ = 0;
    std::uint32_t bootStart_ = 0, nrwwStart_ = 0;
    std::vector<std::uint16_t> pageBuffer_;
    std::uint8_t lockByte_ = 0xFF;
    std::uint64_t spmBusyUntil_ = 0, eepromBusyUntil_ = 0;
    std::uint64_t haltedUntil_ = 0;  // the CPU stands still while SPM programs the NRWW section
    std::vector<std::uint32_t> flashToCorrupt_;
    bool rwwBusy_ = false;
    bool sharedUbrrh_ = false;
    std::uint8_t ubrrh_ = 0, ucsrc_ = 0x86;  // reset value of UCSRC: 8N1
    std::uint64_t cyclesPerCharacter_ = 160;
    std::uint64_t bootCyclesPerCharacter_ = 160, bootFrameBits_ = 10;
    double chipBaud_ = 0;  // what the boot loader's divider gives, whatever the line runs at

    int master_ = -1, terminal_ = -1;
    std::string terminalName_;
    struct Outgoing {
        std::uint8_t value;
        std::uint64_t due;  // cycle its stop bit has left
    };
    struct Incoming {
        std::uint8_t value;
        std::uint64_t start;  // cycle its start bit begins
    };
    std::deque<Outgoing> outgoing_;
    std::deque<Incoming> incoming_;
    std::uint64_t transmitFree_ = 0, receiveFree_ = 0;
    Clock::time_point lastHostEmpty_;
    std::FILE* uartLog_ = nullptr;
    std::FILE* uartTiming_ = nullptr;

    Clock::time_point wallStart_;
    std::uint32_t lastPc_ = 0;
    std::optional<std::uint64_t> stopAt_;
    Counters counters_;
    bool snapshotTaken_ = false;
};

Host* theHost = nullptr;
void (*originalWatchdogReset)(avr_io_t*) = nullptr;
volatile sig_atomic_t stopRequested = 0;

void quietLogger(avr_t*, const int level, const char* format, va_list ap) {
    if (level <= LOG_ERROR) std::vfprintf(stderr, format, ap);
}

bool Host::setUp(std::string& error) {
    avr_global_logger_set(quietLogger);
    avr_ = avr_make_mcu_by_name(options_.part->simavrName);
    if (!avr_) {
        error = std::string("simavr has no ") + options_.part->simavrName;
        return false;
    }
    avr_init(avr_);
    avr_->frequency = options_.frequency;
    avr_->log = LOG_ERROR;

    flashBytes_ = options_.part->flashBytes ? options_.part->flashBytes : avr_->flashend + 1;
    eepromBytes_ = options_.part->eepromBytes ? options_.part->eepromBytes : avr_->e2end + 1;
    const std::uint32_t flashBytes = flashBytes_;
    bootStart_ = flashBytes - 2 * options_.bootWords;
    nrwwStart_ = flashBytes - 2 * options_.part->largestBootWords;

    std::vector<std::uint8_t> flash(flashBytes, 0xFF);
    if (!options_.applicationHex.empty() && !loadHex(options_.applicationHex, flash, error)) return false;
    std::vector<std::uint8_t> boot(flashBytes, 0xFF);
    if (!loadHex(options_.bootHex, boot, error)) return false;
    for (std::uint32_t i = 0; i < flashBytes; ++i) {
        if (boot[i] == 0xFF) continue;
        if (i < bootStart_) {
            error = options_.bootHex + " reaches below the boot section";
            return false;
        }
        flash[i] = boot[i];
    }
    std::memcpy(avr_->flash, flash.data(), flashBytes);
    avr_->codeend = avr_->flashend;

    // BOOTRST programmed: every reset starts the boot loader.
    avr_->reset_pc = bootStart_;
    avr_->pc = bootStart_;

    // USART 0: the parts with two list both, USART 1 possibly first.
    for (avr_io_t* io = avr_->io_port; io; io = io->next) {
        if (std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t*>(io)->name == '0')
            uart_ = reinterpret_cast<avr_uart_t*>(io);
    }
    flash_ = findIo<avr_flash_t>(avr_, "flash");
    eeprom_ = findIo<avr_eeprom_t>(avr_, "eeprom");
    if (!uart_ || !flash_ || !eeprom_) {
        error = "simavr's model lacks a USART, SPM or EEPROM";
        return false;
    }
    // No idle-poll sleep, nothing printed, on every USART.
    for (avr_io_t* io = avr_->io_port; io; io = io->next) {
        if (std::strcmp(io->kind, "uart") != 0) continue;
        std::uint32_t flags = 0;
        avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS(reinterpret_cast<avr_uart_t*>(io)->name), &flags);
    }
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(uart_->name), UART_IRQ_OUTPUT), uartOutput, this);
    sharedUbrrh_ = uart_->ubrrh.reg == uart_->r_ucsrc;
    if (sharedUbrrh_) avr_register_io_write(avr_, uart_->r_ucsrc, sharedBaudWrite, this);
    avr_register_io_write(avr_, eeprom_->r_eecr, eepromControlWrite, this);

    flash_->io.ioctl = spmIoctl;
    if (auto* watchdog = findIo<avr_watchdog_t>(avr_, "watchdog");
        watchdog && !options_.part->watchdogOnAfterItsReset) {
        originalWatchdogReset = watchdog->io.reset;
        watchdog->io.reset = watchdogReset;
    }
    pageBuffer_.assign(flash_->spm_pagesize / 2, 0xFFFF);
    lockByte_ = options_.lockByte;

    if (!options_.eepromHex.empty()) {
        std::vector<std::uint8_t> ee(eepromBytes_, 0xFF);
        if (!loadHex(options_.eepromHex, ee, error)) return false;
        avr_eeprom_desc_t desc{ee.data(), 0, static_cast<std::uint32_t>(ee.size())};
        avr_ioctl(avr_, AVR_IOCTL_EEPROM_SET, &desc);
    } else {
        std::vector<std::uint8_t> ee(eepromBytes_, 0xFF);
        avr_eeprom_desc_t desc{ee.data(), 0, static_cast<std::uint32_t>(ee.size())};
        avr_ioctl(avr_, AVR_IOCTL_EEPROM_SET, &desc);
    }
    if (!options_.uartLog.empty()) {
        uartLog_ = std::fopen(options_.uartLog.c_str(), "wb");
        if (!uartLog_) {
            error = "cannot write " + options_.uartLog;
            return false;
        }
    }
    if (!options_.uartTiming.empty()) {
        uartTiming_ = std::fopen(options_.uartTiming.c_str(), "w");
        if (!uartTiming_) {
            error = "cannot write " + options_.uartTiming;
            return false;
        }
    }
    flashToCorrupt_ = options_.corruptFlash;
    for (const std::uint32_t address : flashToCorrupt_) {
        if (address >= flashBytes) {
            error = "--corrupt-flash " + std::to_string(address) + " lies beyond the Flash";
            return false;
        }
    }
    return openLine(error);
}

bool Host::openLine(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || !::ptsname(master_)) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    terminalName_ = ::ptsname(master_);
    // Held open here, so that the master never reads EIO while the host has the port closed.
    terminal_ = ::open(terminalName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    if (terminal_ < 0 || ::tcgetattr(terminal_, &settings) != 0) {
        error = "cannot open " + terminalName_;
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(terminal_, TCSANOW, &settings);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!options_.link.empty()) {
        std::error_code ignored;
        if (std::filesystem::is_symlink(options_.link, ignored)) std::filesystem::remove(options_.link, ignored);
        std::filesystem::create_symlink(terminalName_, options_.link, ignored);
        if (ignored) {
            error = "cannot create " + options_.link;
            return false;
        }
    }
    std::printf("PTY %s\n", terminalName_.c_str());
    std::fflush(stdout);
    return true;
}

speed_t speedCode(std::uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 2000000:
            return B2000000;
        default:
            return B0;
    }
}

// The board is switched on once the host has set its end of the line to the board's speed,
// as an operator powers a board after starting the program.
void Host::waitForHostLine() {
    const speed_t wanted = speedCode(options_.powerOnAtBaud);
    std::uint8_t discard[256];
    while (!stopRequested) {
        termios settings{};
        if (::tcgetattr(terminal_, &settings) == 0 && ::cfgetospeed(&settings) == wanted) return;
        while (::read(master_, discard, sizeof discard) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Host::uartOutput(avr_irq_t*, std::uint32_t value, void* param) {
    auto* host = static_cast<Host*>(param);
    const std::uint64_t start = std::max<std::uint64_t>(host->avr_->cycle, host->transmitFree_);
    host->transmitFree_ = start + host->cyclesPerCharacter_;
    host->outgoing_.push_back({static_cast<std::uint8_t>(value), host->transmitFree_});
}

// UBRRH and UCSRC at one address: URSEL (bit 7) says which is written.
void Host::sharedBaudWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
    auto* host = static_cast<Host*>(param);
    if (v & 0x80) {
        host->ucsrc_ = v;
    } else {
        host->ubrrh_ = v & 0x0F;
    }
    avr->data[addr] = v;
}

void Host::eepromControlWrite(avr_t* avr, avr_io_addr_t, std::uint8_t v, void* param) {
    auto* host = static_cast<Host*>(param);
    const avr_regbit_t strobe = host->eeprom_->eepe;
    if (!((v >> strobe.bit) & strobe.mask)) return;
    ++host->counters_.eepromWrites;
    if (!host->options_.busyTimes) return;
    const bool atomic = std::strcmp(host->options_.part->name, "ATmega88") == 0;
    host->eepromBusyUntil_ = avr->cycle + host->cyclesFor(atomic ? EepromBusyMsAtomic : EepromBusyMs);
    regbitForce(avr, strobe, true);
}

int Host::spmIoctl(avr_io_t* io, std::uint32_t ctl, void*) {
    if (ctl != AVR_IOCTL_FLASH_SPM) return -1;
    (void)io;
    theHost->spm();
    return 0;
}

// simavr restarts the watchdog after a watchdog reset on every part; the older ones start
// with it off: its enable bit cleared and its pending time-out dropped.
void Host::watchdogReset(avr_io_t* io) {
    originalWatchdogReset(io);
    auto* watchdog = reinterpret_cast<avr_watchdog_t*>(io);
    avr_t* avr = io->avr;
    regbitForce(avr, watchdog->wde, false);
    std::vector<avr_cycle_timer_t> pending;
    for (auto* slot = avr->cycle_timers.timer; slot; slot = slot->next) {
        if (slot->param == watchdog) pending.push_back(slot->timer);
    }
    for (auto timer : pending) avr_cycle_timer_cancel(avr, timer, watchdog);
}

void Host::spm() {
    avr_flash_t* f = flash_;
    if (!regbitSet(avr_, f->selfprgen)) return;  // SPMEN not set within four cycles: no SPM
    std::uint32_t z = avr_->data[R_ZL] | avr_->data[R_ZH] << 8;
    if (avr_->rampz) z |= static_cast<std::uint32_t>(avr_->data[avr_->rampz]) << 16;
    const std::uint16_t r01 = avr_->data[0] | avr_->data[1] << 8;
    const std::uint32_t pageBytes = f->spm_pagesize;
    const std::uint32_t page = z & ~(pageBytes - 1);
    bool busy = false;
    if (regbitSet(avr_, f->pgers) || regbitSet(avr_, f->pgwrt)) {
        const bool erase = regbitSet(avr_, f->pgers);
        if (page >= bootStart_) ++counters_.bootSectionWrites;
        // BLB01 closes the application section to SPM, BLB11 the boot section; only a chip
        // erase opens them again.
        const std::uint8_t closedBy = page >= bootStart_ ? LockBlb11 : LockBlb01;
        if (!(lockByte_ & closedBy)) {
            ++counters_.lockedWrites;
            if (!erase) std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFFFF);
        } else {
            if (page < nrwwStart_) rwwBusy_ = true;
            if (page >= nrwwStart_ && options_.busyTimes) haltedUntil_ = avr_->cycle + cyclesFor(SpmBusyMs);
            if (erase) {
                ++counters_.pageErases;
                std::memset(avr_->flash + page, 0xFF, pageBytes);
            } else {
                ++counters_.pageWrites;
                for (std::uint32_t i = 0; i < pageBytes / 2; ++i) {
                    avr_->flash[page + 2 * i] &= static_cast<std::uint8_t>(pageBuffer_[i]);
                    avr_->flash[page + 2 * i + 1] &= static_cast<std::uint8_t>(pageBuffer_[i] >> 8);
                }
                // The page buffer is emptied by a page write.
                std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFFFF);
                // A fault put on purpose: a byte that reads back otherwise than it was written.
                for (auto at = flashToCorrupt_.begin(); at != flashToCorrupt_.end();) {
                    if (*at >= page && *at < page + pageBytes) {
                        avr_->flash[*at] ^= 0x01;
                        ++counters_.flashCorrupted;
                        at = flashToCorrupt_.erase(at);
                    } else {
                        ++at;
                    }
                }
            }
            busy = true;
        }
    } else if (regbitSet(avr_, f->blbset)) {
        // Only the boot lock bits are reachable by SPM; the two top bits are unused.
        ++counters_.lockWrites;
        lockByte_ &= static_cast<std::uint8_t>(avr_->data[0] | 0xC3);
        regbitForce(avr_, f->blbset, false);
        busy = true;
    } else if (regbitSet(avr_, f->rwwsre)) {
        rwwBusy_ = false;
        // RWWSRE also empties the page buffer.
        std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFFFF);
    } else {
        const std::uint32_t word = (z & (pageBytes - 1)) / 2;
        pageBuffer_[word] &= r01;
    }
    regbitForce(avr_, f->rwwsb, rwwBusy_);
    if (busy && options_.busyTimes) {
        spmBusyUntil_ = avr_->cycle + cyclesFor(SpmBusyMs);
        regbitForce(avr_, f->selfprgen, true);
    } else {
        regbitForce(avr_, f->selfprgen, false);
    }
}

// The character time of the frame the firmware set up, and the transmitter ready again
// when TXEN is set after UCSRB = 0.
void Host::fixUsart() {
    avr_t* avr = avr_;
    std::uint32_t ubrr = avr->data[uart_->ubrrl.reg];
    std::uint8_t ucsrc = 0;
    if (sharedUbrrh_) {
        ubrr |= static_cast<std::uint32_t>(ubrrh_) << 8;
        ucsrc = ucsrc_;
    } else {
        ubrr |= static_cast<std::uint32_t>(avr->data[uart_->ubrrh.reg] & 0x0F) << 8;
        ucsrc = avr->data[uart_->r_ucsrc];
    }
    const bool u2x = regbitSet(avr, uart_->u2x);
    const unsigned dataBits = 5 + ((ucsrc >> 1) & 3) + (regbitSet(avr, uart_->ucsz2) ? 4 : 0);
    const unsigned parityBits = (ucsrc >> 4) & 3 ? 1 : 0;
    const unsigned stopBits = ucsrc & 0x08 ? 2 : 1;
    const std::uint64_t bits = 1 + std::min(dataBits, 9u) + parityBits + stopBits;
    cyclesPerCharacter_ = options_.lineBaud ? (options_.frequency * bits + options_.lineBaud / 2) / options_.lineBaud
                                            : (ubrr + 1) * (u2x ? 8u : 16u) * bits;
    uart_->cycles_per_byte = cyclesPerCharacter_;
    // The summary gives the line as the boot loader ran it (it hands over with U2X off).
    if (avr->pc >= bootStart_) {
        chipBaud_ = static_cast<double>(options_.frequency) / ((ubrr + 1) * (u2x ? 8u : 16u));
        bootCyclesPerCharacter_ = cyclesPerCharacter_;
        bootFrameBits_ = bits;
    }

    if (regbitSet(avr, uart_->txen) && uart_->tx_cnt == 0 && !regbitSet(avr, uart_->udrc.raised)) {
        regbitForce(avr, uart_->udrc.raised, true);
    }
}

void Host::moveBytes() {
    const auto now = Clock::now();
    int unread = 0;
    if (::ioctl(terminal_, TIOCINQ, &unread) == 0 && unread == 0) lastHostEmpty_ = now;

    // To the host: each byte once its stop bit has left.
    while (!outgoing_.empty() && outgoing_.front().due <= avr_->cycle) {
        const std::uint8_t value = outgoing_.front().value;
        if (uartTiming_) std::fprintf(uartTiming_, "%.4f > %02X\n", msAt(outgoing_.front().due), value);
        outgoing_.pop_front();
        ++counters_.bytesToHost;
        if (uartLog_) std::fputc(value, uartLog_);
        // A line nobody listens to keeps nothing.
        if (unread > 0 && now - lastHostEmpty_ > UnreadLimit) {
            counters_.discardedUnread += static_cast<std::uint64_t>(unread);
            ::tcflush(terminal_, TCIFLUSH);
            unread = 0;
            lastHostEmpty_ = now;
        }
        if (::write(master_, &value, 1) == 1) ++unread;
    }

    // From the host: one byte per character time, start bits no earlier than the last stop.
    std::uint8_t buffer[512];
    ssize_t count;
    while ((count = ::read(master_, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            std::uint8_t value = buffer[i];
            ++counters_.bytesFromHost;
            if (std::find(options_.corrupt.begin(), options_.corrupt.end(), counters_.bytesFromHost) !=
                options_.corrupt.end()) {
                value ^= 0x10;
                ++counters_.corrupted;
            }
            // One byte up and the next one down: a damage that a record's 8-bit sum misses.
            for (const std::uint64_t first : options_.keepSum) {
                if (counters_.bytesFromHost == first) value = static_cast<std::uint8_t>(value + 1);
                if (counters_.bytesFromHost == first + 1) {
                    value = static_cast<std::uint8_t>(value - 1);
                    ++counters_.sumKept;
                }
            }
            const std::uint64_t start = std::max<std::uint64_t>(avr_->cycle, receiveFree_);
            receiveFree_ = start + cyclesPerCharacter_;
            incoming_.push_back({value, start});
            // A glitch on the line read as one more character, right behind this one.
            if (std::find(options_.gain.begin(), options_.gain.end(), counters_.bytesFromHost) != options_.gain.end()) {
                incoming_.push_back({0x00, receiveFree_});
                receiveFree_ += cyclesPerCharacter_;
                ++counters_.gained;
            }
        }
    }
    deliverIncoming();
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (::ioctl(terminal_, TIOCGEXCL, &exclusive) == 0 && exclusive) ::ioctl(terminal_, TIOCNXCL);
#endif
}

// The bytes from the host whose start bit has come, each at its own cycle: at fast line
// speeds several characters fall within one pass of the bridge.
void Host::deliverIncoming() {
    if (incoming_.empty() || incoming_.front().start > avr_->cycle) return;
    avr_irq_t* input = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(uart_->name), UART_IRQ_INPUT);
    while (!incoming_.empty() && incoming_.front().start <= avr_->cycle) {
        // simavr raises RXC one character time after the byte is handed to it: at its stop bit.
        // A chip holds two received bytes; a third completed one is lost.
        const unsigned held = (uart_->input.write - uart_->input.read) & (uart_fifo_fifo_size - 1);
        if (held >= 2) ++(avr_->pc >= bootStart_ ? counters_.bootOverruns : counters_.applicationOverruns);
        avr_raise_irq(input, incoming_.front().value);
        if (uartTiming_)
            std::fprintf(uartTiming_, "%.4f < %02X\n", msAt(incoming_.front().start + cyclesPerCharacter_),
                         incoming_.front().value);
        incoming_.pop_front();
    }
}

void Host::snapshot() {
    if (!options_.flashOut.empty()) {
        std::ofstream out(options_.flashOut, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(avr_->flash), flashBytes_);
    }
    if (!options_.eepromOut.empty()) {
        avr_eeprom_desc_t desc{nullptr, 0, eepromBytes_};
        avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &desc);
        std::ofstream out(options_.eepromOut, std::ios::binary | std::ios::trunc);
        if (desc.ee) out.write(reinterpret_cast<const char*>(desc.ee), eepromBytes_);
    }
    snapshotTaken_ = true;
}

// An LPM at Z = 1 right after BLBSET and SPMEN have been set reads the lock bits; simavr
// reads the Flash there.
bool Host::readsLockBits() const {
    if (!regbitSet(avr_, flash_->blbset) || !regbitSet(avr_, flash_->selfprgen)) return false;
    const std::uint16_t opcode = avr_->flash[avr_->pc] | avr_->flash[avr_->pc + 1] << 8;
    const bool lpm = opcode == 0x95C8 || (opcode & 0xFE0E) == 0x9004;  // LPM; LPM Rd, Z; LPM Rd, Z+
    return lpm && (avr_->data[R_ZL] | avr_->data[R_ZH] << 8) == LockBitsAddress;
}

void Host::step() {
    // Busy SPM and EEPROM writes hold their strobe bits until their time is up.
    if (spmBusyUntil_) {
        if (avr_->cycle >= spmBusyUntil_) {
            spmBusyUntil_ = 0;
            regbitForce(avr_, flash_->selfprgen, false);
        } else {
            regbitForce(avr_, flash_->selfprgen, true);
        }
    }
    if (eepromBusyUntil_) {
        regbitForce(avr_, eeprom_->eepe, avr_->cycle < eepromBusyUntil_);
        if (avr_->cycle >= eepromBusyUntil_) eepromBusyUntil_ = 0;
    }
    regbitForce(avr_, flash_->rwwsb, rwwBusy_);
    if (haltedUntil_ > avr_->cycle) {
        // SPM erases or writes a page of the NRWW section: the CPU stands still until it is
        // done, while the USART receives on (and the other peripherals run).
        const std::uint64_t next =
            std::min(haltedUntil_, avr_->cycle + std::max<std::uint64_t>(cyclesPerCharacter_ / 4, 1));
        counters_.haltedCycles += next - avr_->cycle;
        avr_->cycle = next;
        avr_cycle_timer_process(avr_);
        deliverIncoming();
        return;
    }
    if (readsLockBits()) {
        // The lock bits stand in for the Flash byte at Z = 1 for this one instruction.
        const std::uint8_t flashByte = avr_->flash[LockBitsAddress];
        avr_->flash[LockBitsAddress] = lockByte_;
        avr_run(avr_);
        avr_->flash[LockBitsAddress] = flashByte;
        regbitForce(avr_, flash_->blbset, false);
        regbitForce(avr_, flash_->selfprgen, false);
    } else {
        avr_run(avr_);
    }
    deliverIncoming();
    const std::uint32_t pc = avr_->pc;
    if (pc < bootStart_ && lastPc_ >= bootStart_) {
        // The boot loader has handed over: what it wrote is what the memories hold now.
        ++counters_.applicationStarts;
        snapshot();
        if (options_.exitAfterStarts && counters_.applicationStarts == options_.exitAfterStarts) {
            stopAt_ = avr_->cycle + cyclesFor(options_.graceMs);
        }
    }
    if (rwwBusy_ && pc < nrwwStart_) ++counters_.rwwFaults;
    lastPc_ = pc;
}

void Host::summary() {
    std::printf("SUMMARY\n");
    std::printf("device: %s\n", options_.part->name);
    std::printf("frequency: %u\n", options_.frequency);
    std::printf("boot start: 0x%05X\n", bootStart_);
    std::printf("simulated ms: %.1f\n", avr_->cycle * 1000.0 / options_.frequency);
    std::printf("cycles per character: %llu\n", static_cast<unsigned long long>(bootCyclesPerCharacter_));
    std::printf("line bit/s: %.0f\n", static_cast<double>(bootFrameBits_) * options_.frequency /
                                          static_cast<double>(bootCyclesPerCharacter_));
    std::printf("chip bit/s: %.0f\n", chipBaud_);
    std::printf("application starts: %llu\n", static_cast<unsigned long long>(counters_.applicationStarts));
    std::printf("bytes to host: %llu\n", static_cast<unsigned long long>(counters_.bytesToHost));
    std::printf("bytes from host: %llu\n", static_cast<unsigned long long>(counters_.bytesFromHost));
    std::printf("unread bytes discarded: %llu\n", static_cast<unsigned long long>(counters_.discardedUnread));
    std::printf("corrupted bytes: %llu\n", static_cast<unsigned long long>(counters_.corrupted));
    std::printf("gained bytes: %llu\n", static_cast<unsigned long long>(counters_.gained));
    std::printf("sum-keeping damages: %llu\n", static_cast<unsigned long long>(counters_.sumKept));
    std::printf("flash bytes corrupted: %llu\n", static_cast<unsigned long long>(counters_.flashCorrupted));
    std::printf("boot loader overruns: %llu\n", static_cast<unsigned long long>(counters_.bootOverruns));
    std::printf("application overruns: %llu\n", static_cast<unsigned long long>(counters_.applicationOverruns));
    std::printf("page erases: %llu\n", static_cast<unsigned long long>(counters_.pageErases));
    std::printf("page writes: %llu\n", static_cast<unsigned long long>(counters_.pageWrites));
    std::printf("eeprom writes: %llu\n", static_cast<unsigned long long>(counters_.eepromWrites));
    std::printf("boot section writes: %llu\n", static_cast<unsigned long long>(counters_.bootSectionWrites));
    std::printf("locked section writes: %llu\n", static_cast<unsigned long long>(counters_.lockedWrites));
    std::printf("rww faults: %llu\n", static_cast<unsigned long long>(counters_.rwwFaults));
    std::printf("halted ms: %.1f\n", msAt(counters_.haltedCycles));
    std::printf("lock bit writes: %llu\n", static_cast<unsigned long long>(counters_.lockWrites));
    std::printf("lock byte: 0x%02X\n", lockByte_);
    std::printf("state: %s\n", avr_->state == cpu_Crashed ? "crashed" : "running");
    std::printf("END SUMMARY\n");
    std::fflush(stdout);
}

int Host::run() {
    std::string error;
    theHost = this;
    if (!setUp(error)) {
        std::fprintf(stderr, "corvexia-avr: %s\n", error.c_str());
        return 1;
    }
    if (options_.powerOnAtBaud) waitForHostLine();
    wallStart_ = Clock::now();
    lastHostEmpty_ = wallStart_;
    lastPc_ = avr_->pc;
    const std::uint64_t serviceCycles = std::max<std::uint64_t>(options_.frequency / 20000, 64);  // 50 us
    const std::uint64_t runLimit = options_.runMs > 0 ? cyclesFor(options_.runMs) : 0;
    while (!stopRequested) {
        fixUsart();
        const std::uint64_t until = avr_->cycle + serviceCycles;
        while (avr_->cycle < until) {
            step();
            if (avr_->state == cpu_Done || avr_->state == cpu_Crashed) break;
        }
        if (avr_->state == cpu_Done || avr_->state == cpu_Crashed) break;
        moveBytes();
        if (stopAt_ && avr_->cycle >= *stopAt_) break;
        if (runLimit && avr_->cycle >= runLimit) break;
        // Simulated time runs no faster than wall time.
        const auto simulated =
            std::chrono::nanoseconds(static_cast<std::int64_t>(avr_->cycle * 1e9 / options_.frequency));
        const auto ahead = simulated - (Clock::now() - wallStart_);
        if (ahead > std::chrono::microseconds(200)) {
            pollfd pfd{master_, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count()));
        }
    }
    // Let what is on the wire reach the host.
    while (!outgoing_.empty()) {
        const std::uint8_t value = outgoing_.front().value;
        if (uartTiming_) std::fprintf(uartTiming_, "%.4f > %02X\n", msAt(outgoing_.front().due), value);
        outgoing_.pop_front();
        if (uartLog_) std::fputc(value, uartLog_);
        (void)!::write(master_, &value, 1);
    }
    if (uartLog_) std::fclose(uartLog_);
    if (uartTiming_) std::fclose(uartTiming_);
    if (!snapshotTaken_) snapshot();
    summary();
    if (!options_.link.empty()) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(options_.link, ignored) == terminalName_)
            std::filesystem::remove(options_.link, ignored);
    }
    return avr_->state == cpu_Crashed ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    struct sigaction action {};
    action.sa_handler = [](int) { stopRequested = 1; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Host host(std::move(options));
    return host.run();
}
