#include "serial/port_connection.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "protocol/commands.h"
#include "protocol/stand_ins.h"
#include "serial/open_hint.h"
#include "serial/port_list.h"
#include "serial/receive_thread.h"

namespace corvexia {

namespace {

constexpr const char* Caption = "Corvexia";
constexpr const char* NoPortText = "No fine port...... Please check port!";
constexpr const char* PortInUseText = "Port already in use!";
constexpr const char* ErrorOpeningText = "Error Opening ";
constexpr const char* GetStateErrorText = "Get COMM Port Status ERROR!";
constexpr const char* SetStateErrorText = "Set COMM Port Status ERROR!";

// The transmitter's way out: the open port, or nothing while none is open.
class PortLink final : public ByteLink {
public:
    void WriteBytes(std::span<const std::uint8_t> bytes) override {
        // A port that has gone away is told to the operator by its receive thread.
        if (port) port->write(bytes.data(), bytes.size());
    }

    std::shared_ptr<SerialPort> port;  // the open port (PortHandle), or none
};

// The core's link once the connection has gone: nothing goes out.
SilentLink noLink;

// What the system can tell about a failed open, set off from the design's text before it.
std::string hintAfter(const std::string& name, int error) {
    const std::string hint = openHintText(explainOpenFailure(name, error));
    return hint.empty() ? hint : "\n\n" + hint;
}

// Whether something (a device, a link to one) is there under name.
bool pathExists(const std::string& name) {
    std::error_code error;
    return !name.empty() && std::filesystem::exists(name, error);
}

std::vector<std::string> namesOf(const std::vector<PortInfo>& ports) {
    std::vector<std::string> names;
    for (const PortInfo& port : ports) names.push_back(port.name);
    return names;
}

}  // namespace

PortBackend PortBackend::System() {
    return {&corvexia::systemPorts, &corvexia::unlistedPortJoinsList, &corvexia::openSerialPort};
}

struct PortConnection::Impl {
    Impl(std::shared_ptr<Programmer> core, PortView& view, std::shared_ptr<PassHandover> handover, PortBackend backend)
        : core(std::move(core)), view(view), handover(std::move(handover)), backend(std::move(backend)) {}

    // The ports that can be opened now, kept (the selected item) among them whatever the
    // system says; kept is never probed.
    std::vector<PortInfo> listPorts(const std::vector<PortInfo>& system, const std::optional<PortInfo>& kept);
    void ListSerialPorts(std::vector<std::string>& items);
    bool PortIsAvailable(const std::string& name);
    void ConnectPort();
    void RefreshPortList(PortListRefresh how);
    void showItems(std::vector<PortInfo> items, const std::optional<std::string>& selectedName);
    bool OpenPort(const std::string& name);
    void ConfigureDcb();
    void ConfigureTimeouts(SerialPort& port);
    void ClosePort();
    void stopReceivingAndClose();
    void reconnectAfterDelay();

    std::shared_ptr<Programmer> core;
    PortView& view;
    const std::shared_ptr<PassHandover> handover;
    PortBackend backend;
    PortLink link;
    std::string PortName;
    std::int32_t BaudRate = 0;
    bool PortOpen = false;
    // The port box as this connection last filled it, and its selected item (-1 for none).
    std::vector<PortInfo> shownItems;
    int selectedItem = -1;
    // The system's list at the last listing, and whether the saved name was there (a
    // virtual port the system does not list comes and goes with its program), for
    // refreshes that only look for a change.
    std::vector<PortInfo> lastSystemList;
    bool savedNameWasPresent = false;
    // The ports of the last listing that would not open, with the system's reason.
    std::vector<std::pair<std::string, int>> unavailable;
    // Set while ConnectPort runs: a refresh from a message box it shows waits its turn.
    bool connecting = false;
    // The driver's line settings of the port being opened, as ConfigureDcb changes them.
    LineSettings dcb;
    // The running thread that has not been asked to stop (ReceiveThread).
    std::shared_ptr<ReceiveContext> receiveThread;
    const bool strictTiming = strictTimingRequested();
    std::weak_ptr<Impl> self;
};

std::vector<PortInfo> PortConnection::Impl::listPorts(const std::vector<PortInfo>& system,
                                                      const std::optional<PortInfo>& kept) {
    std::vector<PortInfo> items;
    unavailable.clear();
    // The open port is this connection's own: a probe would only find it taken.
    const auto isOpen = [&](const std::string& name) { return link.port && link.port->name() == name; };
    bool savedListed = false, keptListed = false;
    for (PortInfo port : system) {
        // A saved name that the system keeps for this device (a /dev/serial/by-id link)
        // stands in the list for it: the setting keeps the name that survives a re-plug.
        const auto alias = std::find(port.aliases.begin(), port.aliases.end(), PortName);
        if (!PortName.empty() && alias != port.aliases.end()) std::swap(port.name, *alias);
        savedListed = savedListed || port.name == PortName;
        if (kept && port.name == kept->name) {
            keptListed = true;
            items.push_back(std::move(port));
        } else if (isOpen(port.name) || PortIsAvailable(port.name)) {
            items.push_back(std::move(port));
        } else {
            unavailable.emplace_back(port.name, lastOpenError());
        }
    }
    if (!PortName.empty() && !savedListed && !(kept && kept->name == PortName) && !isOpen(PortName) &&
        backend.unlistedPortJoinsList(PortName))
        items.push_back({PortName, {}, {}});
    if (kept && !keptListed) items.push_back(*kept);
    return items;
}

void PortConnection::Impl::ListSerialPorts(std::vector<std::string>& items) {
    items = namesOf(listPorts(backend.systemPorts(), std::nullopt));
}

bool PortConnection::Impl::PortIsAvailable(const std::string& name) {
    return backend.openSerialPort(name, OpenPurpose::Probe) != nullptr;
}

void PortConnection::Impl::showItems(std::vector<PortInfo> items, const std::optional<std::string>& selectedName) {
    shownItems = std::move(items);
    const auto match = std::find_if(shownItems.begin(), shownItems.end(),
                                    [&](const PortInfo& item) { return selectedName && item.name == *selectedName; });
    selectedItem = match == shownItems.end() ? -1 : static_cast<int>(match - shownItems.begin());
    view.SetPortItems(shownItems);
    view.SelectPortItem(selectedItem);
}

void PortConnection::Impl::ConnectPort() {
    connecting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{connecting};

    lastSystemList = backend.systemPorts();
    std::vector<PortInfo> items = listPorts(lastSystemList, std::nullopt);
    if (!items.empty()) {
        // Byte for byte: case and length matter.
        const auto match =
            std::find_if(items.begin(), items.end(), [&](const PortInfo& item) { return item.name == PortName; });
        PortName = (match == items.end() ? items.front() : *match).name;
        showItems(std::move(items), PortName);
    } else {
        showItems(std::move(items), std::nullopt);
    }
    savedNameWasPresent = pathExists(PortName);
    BaudRate = BaudRateForIndex(view.BaudRateItemIndex());

    if (PortName.empty()) {
        std::string text = NoPortText;
        for (const auto& [name, error] : unavailable) text += hintAfter(name, error);
        view.ShowCaptionedMessage(text, Caption);
        return;
    }
    if (OpenPort(PortName)) {
        PortOpen = true;
        core->SetReadEnabled(true);
    } else {
        view.ShowCaptionedMessage(PortInUseText, Caption);
    }
}

bool PortConnection::Impl::OpenPort(const std::string& name) {
    const std::shared_ptr<SerialPort> port = backend.openSerialPort(name, OpenPurpose::Use);
    if (!port) {
        view.ShowErrorDialog(ErrorOpeningText + name + hintAfter(name, lastOpenError()));
        return false;
    }
    // The port is let go before the message is up, so that it is free while the
    // operator reads it.
    if (!port->getLineSettings(dcb)) {
        port->close();
        view.ShowPlainMessage(GetStateErrorText);
        return false;
    }
    ConfigureDcb();
    ConfigureTimeouts(*port);
    if (!port->setLineSettings(dcb)) {
        port->close();
        view.ShowPlainMessage(SetStateErrorText);
        return false;
    }
    link.port = port;

    auto context = std::make_shared<ReceiveContext>();
    context->core = core;
    context->port = port;
    context->handover = handover;
    context->strictTiming = strictTiming;
    context->portLost = [weakSelf = self](ReceiveContext& lostContext) {
        // A port the operator has closed meanwhile is not reported, nor one whose
        // connection has gone with its front end.
        if (lostContext.stopRequested.load()) return;
        const auto connection = weakSelf.lock();
        if (!connection) return;
        connection->view.ReportPortLost("Port " + lostContext.port->name() +
                                        " lost: " + lostContext.port->lostReason());
        connection->ClosePort();
    };
    receiveThread = context;
    TReceiveComThread::Start(std::move(context));
    return true;
}

void PortConnection::Impl::RefreshPortList(PortListRefresh how) {
    if (connecting) return;
    std::vector<PortInfo> system = backend.systemPorts();
    const bool savedNamePresent = pathExists(PortName);
    if (how == PortListRefresh::WhenSystemChanged && system == lastSystemList &&
        savedNamePresent == savedNameWasPresent)
        return;
    lastSystemList = std::move(system);
    savedNameWasPresent = savedNamePresent;
    std::optional<PortInfo> kept;
    if (selectedItem >= 0) kept = shownItems[static_cast<std::size_t>(selectedItem)];
    std::vector<PortInfo> items = listPorts(lastSystemList, kept);
    if (items == shownItems) return;
    showItems(std::move(items), kept ? std::optional<std::string>(kept->name) : std::nullopt);
}

void PortConnection::Impl::ConfigureDcb() {
    dcb.BaudRate = BaudRate;
    dcb.Parity = LineParity::None;
    dcb.ByteSize = 8;
    dcb.StopBits = LineStopBits::One;
    dcb.fRtsControl = RtsControl::Disable;
    dcb.fOutxCtsFlow = false;
    dcb.fInX = false;
    dcb.fOutX = false;
}

void PortConnection::Impl::ConfigureTimeouts(SerialPort& port) {
    PortTimeouts timeouts;
    timeouts.ReadIntervalTimeout = corvexia::ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = corvexia::ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = corvexia::ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = corvexia::WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = corvexia::WriteTotalTimeoutConstant;
    // A port that refuses its time-outs still opens.
    port.setTimeouts(timeouts);
}

void PortConnection::Impl::ClosePort() {
    if (!PortOpen) return;
    stopReceivingAndClose();
    PortOpen = false;
    core->SetReadEnabled(false);
}

// The thread is only asked to stop: it may be waiting for a hand-over that only this
// thread can serve. The port stops reading and writing at once; its device goes when the thread
// lets go of it.
void PortConnection::Impl::stopReceivingAndClose() {
    if (receiveThread) {
        receiveThread->stopRequested.store(true, std::memory_order_release);
        receiveThread.reset();
    }
    if (link.port) {
        link.port->close();
        link.port.reset();
    }
}

// A plain wait: the main thread serves no calls meanwhile.
void PortConnection::Impl::reconnectAfterDelay() {
    std::this_thread::sleep_for(std::chrono::milliseconds(ReconnectDelayMs));
}

PortConnection::PortConnection(std::shared_ptr<Programmer> core, PortView& view, std::shared_ptr<PassHandover> handover,
                               PortBackend backend)
    : impl_(std::make_shared<Impl>(std::move(core), view, std::move(handover), std::move(backend))) {
    impl_->self = impl_;
    impl_->core->SetLink(impl_->link);
}

PortConnection::~PortConnection() {
    impl_->ClosePort();
    impl_->stopReceivingAndClose();
    impl_->core->SetLink(noLink);
}

void PortConnection::ListSerialPorts(std::vector<std::string>& items) {
    impl_->ListSerialPorts(items);
}
bool PortConnection::PortIsAvailable(const std::string& name) {
    return impl_->PortIsAvailable(name);
}
void PortConnection::ConnectPort() {
    impl_->ConnectPort();
}
bool PortConnection::OpenPort(const std::string& name) {
    return impl_->OpenPort(name);
}
void PortConnection::ClosePort() {
    impl_->ClosePort();
}
void PortConnection::RefreshPortList(PortListRefresh how) {
    impl_->RefreshPortList(how);
}

void PortConnection::SerialPortComboBoxChange(const std::string& text) {
    impl_->ClosePort();
    impl_->reconnectAfterDelay();
    impl_->PortName = text;
    impl_->ConnectPort();
}

void PortConnection::BaudRateComboBoxChange(int index) {
    impl_->ClosePort();
    impl_->reconnectAfterDelay();
    impl_->BaudRate = BaudRateForIndex(index);
    impl_->ConnectPort();
}

const std::string& PortConnection::PortName() const {
    return impl_->PortName;
}
void PortConnection::SetPortName(std::string name) {
    impl_->PortName = std::move(name);
}
std::int32_t PortConnection::BaudRate() const {
    return impl_->BaudRate;
}
bool PortConnection::PortOpen() const {
    return impl_->PortOpen;
}

}  // namespace corvexia
