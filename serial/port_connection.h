// Finding, opening and closing the serial port, and the receive thread that feeds the
// protocol core. The connection keeps the link's own settings: the port's name, its speed
// and whether it is open. It is used by one thread at a time, the one that owns the core.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/programmer.h"
#include "serial/pass_handover.h"
#include "serial/port_list.h"
#include "serial/serial_port.h"

namespace corvexia {

// What the port code needs of its front end: the port list, the speed choice, the three
// kinds of message, and the news that an open port has gone. The window implements it with
// its combo boxes and modal boxes; tests record it.
class PortView {
public:
    virtual ~PortView() = default;
    // SerialPortComboBox: replace its items (in the order given, unsorted; each shown by
    // its name, with what else is known of it at hand) and select one, or none for -1.
    virtual void SetPortItems(const std::vector<PortInfo>& items) = 0;
    virtual void SelectPortItem(int index) = 0;
    // BaudRateComboBox: the selected index, 0 to 4 (the window never leaves it outside).
    virtual int BaudRateItemIndex() const = 0;
    // A message box with the caller's caption and no icon.
    virtual void ShowCaptionedMessage(const std::string& text, const std::string& caption) = 0;
    // The platform's error dialog.
    virtual void ShowErrorDialog(const std::string& text) = 0;
    // A plain message box with the application's title.
    virtual void ShowPlainMessage(const std::string& text) = 0;
    // The open port has gone away (adapter unplugged, line hung up); the port is closed
    // right after. Told once per loss.
    virtual void ReportPortLost(const std::string& text) = 0;
};

// Where the port code finds the system's ports. Front ends take the system's own;
// tests put pseudo-terminals or failing ports in their place.
struct PortBackend {
    std::function<std::vector<PortInfo>()> systemPorts;
    std::function<bool(const std::string&)> unlistedPortJoinsList;
    std::function<std::shared_ptr<SerialPort>(const std::string&, OpenPurpose)> openSerialPort;

    static PortBackend System();
};

// How much a refresh of the port list looks at: only whether the system's list has
// changed (cheap enough for a timer; nothing is opened when it has not), or every port, as
// when the operator opens the list.
enum class PortListRefresh { WhenSystemChanged, Full };

class PortConnection {
public:
    // Hands the core its byte link (the open port) on construction. Each receive thread
    // hands its passes to the core's owner through handover.
    PortConnection(std::shared_ptr<Programmer> core, PortView& view, std::shared_ptr<PassHandover> handover,
                   PortBackend backend = PortBackend::System());
    ~PortConnection();  // closes the port; does not wait for the receive thread

    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    void ListSerialPorts(std::vector<std::string>& items);
    bool PortIsAvailable(const std::string& name);
    void ConnectPort();
    bool OpenPort(const std::string& name);
    void ClosePort();

    // Lists the ports again for a list that follows the system: ports that have come are
    // added and ports that have gone are dropped, but the selected item stays, and so does
    // the open port, which is never probed. Changes neither PortName nor the open port; a
    // refresh that finds what the list shows already leaves the view alone.
    void RefreshPortList(PortListRefresh how);

    // The combo boxes' change handlers: close, wait 500 ms, set name or speed, connect.
    void SerialPortComboBoxChange(const std::string& text);
    void BaudRateComboBoxChange(int index);

    // The link's settings: the port to open (from the settings file, or the operator's
    // choice) and the speed it was last opened at.
    const std::string& PortName() const;
    void SetPortName(std::string name);
    std::int32_t BaudRate() const;
    bool PortOpen() const;

private:
    struct Impl;
    // Shared so that a receive thread can find out whether the connection still exists.
    std::shared_ptr<Impl> impl_;
};

}  // namespace corvexia
