// Finding, opening and closing the serial port, and the receive thread that feeds the
// protocol core. Runs on the main thread, except the receive thread's own loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/byte_link.h"
#include "protocol/programmer.h"
#include "serial/serial_port.h"

namespace corvexia {

// What the port code needs of the window: the two combo boxes and the three kinds of
// modal message. The window implements it with widgets; tests record it.
class PortView {
public:
    virtual ~PortView() = default;
    // SerialPortComboBox: replace its items (in the order given, unsorted) and select one.
    virtual void SetPortItems(const std::vector<std::string>& items) = 0;
    virtual void SelectPortItem(int index) = 0;
    // BaudRateComboBox: the selected index, 0 to 4 (the window never leaves it outside).
    virtual int BaudRateItemIndex() const = 0;
    // A message box with the caller's caption and no icon.
    virtual void ShowCaptionedMessage(const std::string& text, const std::string& caption) = 0;
    // The platform's error dialog.
    virtual void ShowErrorDialog(const std::string& text) = 0;
    // A plain message box with the application's title.
    virtual void ShowPlainMessage(const std::string& text) = 0;
};

// Where the port code finds the system's ports. The window takes the system's own;
// tests put pseudo-terminals or failing ports in their place.
struct PortBackend {
    std::function<std::vector<std::string>()> systemPortNames;
    std::function<bool(const std::string&)> unlistedPortJoinsList;
    std::function<std::shared_ptr<SerialPort>(const std::string&, OpenPurpose)> openSerialPort;

    static PortBackend System();
};

class PortConnection {
public:
    // Hands the core its byte link (the open port) on construction. Construct on the
    // main thread, under a running QCoreApplication.
    PortConnection(std::shared_ptr<Programmer> core, PortView& view);
    PortConnection(std::shared_ptr<Programmer> core, PortView& view, PortBackend backend);
    ~PortConnection();  // closes the port; does not wait for the receive thread

    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    void ListSerialPorts(std::vector<std::string>& items);
    bool PortIsAvailable(const std::string& name);
    void ConnectPort();
    bool OpenPort(const std::string& name);
    void ClosePort();

    // The combo boxes' change handlers: close, wait 500 ms, set name or speed, connect.
    void SerialPortComboBoxChange(const std::string& text);
    void BaudRateComboBoxChange(int index);
    // The combo boxes' key-press handlers: the typed character is discarded.
    static char SerialPortComboBoxKeyPress(char key);
    static char BaudRateComboBoxKeyPress(char key);

private:
    struct Impl;
    // Shared so that a receive thread can find out whether the connection still exists.
    std::shared_ptr<Impl> impl_;
};

}  // namespace corvexia
