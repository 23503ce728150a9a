// Finding, opening and closing the serial port, and the receive thread that feeds the
// protocol core. The connection keeps the link's own settings: the port's name, its speed
// and whether it is open.
//
// Threads: the connection is used on one thread only, its owner's, the one that made it
// (the window's main thread; the command line's main thread). Each receive thread touches
// only its own ReceiveContext, and reaches the core and the listener only through the
// hand-over, on the core's thread. The core's link (the open port) is set and cleared by
// the owner while no pass is writing: before the thread starts, and once it has been told
// to stop (the window's passes run on the owner's thread) or has ended (the command line).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/programmer.h"
#include "serial/open_hint.h"
#include "serial/pass_handover.h"
#include "serial/port_list.h"
#include "serial/serial_port.h"
#include "serial/speed_search.h"

namespace corvexia {

// What the link tells its front end while it runs: called through the hand-over, on the
// core's thread.
class LinkListener {
public:
    virtual ~LinkListener() = default;
    // The open port has gone away (adapter unplugged, line hung up): told once per loss.
    // Its receive thread ends; the owner closes the port.
    virtual void PortLost(const std::string& port, const std::string& reason) = 0;
    // A pass's work failed (memory running out while a file is read, say): told once for
    // a run of failing passes. The port stays open and the next pass goes on.
    virtual void PassFailed(const std::string& what) = 0;
};

// Where the port code finds the system's ports. Front ends take the system's own;
// tests put pseudo-terminals or failing ports in their place.
struct PortBackend {
    std::function<std::vector<PortInfo>()> systemPorts;
    std::function<bool(const std::string&)> unlistedPortJoinsList;
    std::function<PortOpenResult(const std::string&, OpenPurpose)> openSerialPort;
    // Whether a listed port can be had, told without opening it (checkPortWithoutOpening).
    std::function<int(const std::string&)> checkPort;

    static PortBackend System();
};

// The link's settings: the port to open and its speed in bit/s.
struct LinkSettings {
    std::string portName;
    std::int32_t baudRate = 115200;
};

// The ports to choose from, in the system's order, and the chosen one (-1 for none).
struct PortListing {
    std::vector<PortInfo> items;
    int selected = -1;
    bool operator==(const PortListing&) const = default;
};

// How an open went.
struct OpenOutcome {
    enum class Failure {
        None,
        NoPort,          // no port to open: none listed, none saved; unavailable says why
        CannotOpen,      // the port would not open: error, systemError and hint say why
        CannotGetState,  // opened, but its line settings could not be read (not a serial port)
        CannotSetState,  // opened, but its line settings could not be written
        SpeedRefused,    // opened, but the system or its driver does not take baudRate
        NoPings,         // no speed of the search heard the boot loader's pings
    };
    Failure failure = Failure::None;
    std::string port{};
    std::int32_t baudRate = 0;  // the speed set (the one found, after a search), or refused
    int error = 0;
    unsigned long systemError = 0;
    OpenHint hint{};
    // NoPort: each listed port that would not open, with what the system tells of it.
    std::vector<OpenHint> unavailable{};

    bool ok() const { return failure == Failure::None; }
};

struct ConnectOutcome {
    PortListing listing;
    OpenOutcome open;
};

// How much a refresh of the port list looks at: only whether the system's list has
// changed (cheap enough for a timer; nothing is opened when it has not), or every port, as
// when the operator opens the list.
enum class PortListRefresh { WhenSystemChanged, Full };

class PortConnection {
public:
    // Hands the core its byte link (the open port) on construction. Each receive thread
    // hands its passes to the core's owner through handover.
    PortConnection(std::shared_ptr<Programmer> core, LinkListener& listener, std::shared_ptr<PassHandover> handover,
                   PortBackend backend = PortBackend::System());
    ~PortConnection();  // closes the port; does not wait for the receive thread

    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    // Lists the ports that can be had, chooses the saved one when it is listed (else the
    // first, which becomes the port's name) and opens it at the set speed.
    ConnectOutcome ConnectPort();
    // Opens the port named in the settings as it is, without listing the system's ports;
    // the receive thread starts. With a search, the port first listens for the boot
    // loader's pings, and opens at the speed that hears them (which the settings then hold).
    OpenOutcome OpenPort(const SpeedSearch* search = nullptr);
    // Stops the receive thread (without waiting for it) and closes the port.
    void ClosePort();
    // A change of port or speed: closes the port, waits ReconnectDelayMs, takes the new
    // settings and connects again.
    ConnectOutcome Reconnect(LinkSettings settings);

    // Lists the ports again for a list that follows the system: ports that have come are
    // added and ports that have gone are dropped, but the selected item stays, and so does
    // the open port, which is never probed. Nothing when the list is what it was.
    std::optional<PortListing> RefreshPortList(PortListRefresh how);

    const LinkSettings& Settings() const;
    void SetSettings(LinkSettings settings);
    bool PortOpen() const;

private:
    struct Impl;
    // Shared so that a receive thread can find out whether the connection still exists.
    std::shared_ptr<Impl> impl_;
};

}  // namespace corvexia
