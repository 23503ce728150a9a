#include "serial/port_connection.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "protocol/stand_ins.h"
#include "serial/link_timing.h"
#include "serial/receive_thread.h"

namespace corvexia {

namespace {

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

// Whether something (a device, a link to one) is there under name.
bool pathExists(const std::string& name) {
    std::error_code error;
    return !name.empty() && std::filesystem::exists(name, error);
}

}  // namespace

PortBackend PortBackend::System() {
    return {&corvexia::systemPorts, &corvexia::unlistedPortJoinsList, &corvexia::openSerialPort,
            &corvexia::checkPortWithoutOpening};
}

struct PortConnection::Impl {
    Impl(std::shared_ptr<Programmer> core, LinkListener& listener, std::shared_ptr<PassHandover> handover,
         PortBackend backend)
        : core(std::move(core)), listener(listener), handover(std::move(handover)), backend(std::move(backend)) {}

    // The ports that can be had now, kept (the selected item) among them whatever the
    // system says; none is opened to find out, and kept is not even looked at. Those that would not open go to
    // unavailable.
    std::vector<PortInfo> listPorts(const std::vector<PortInfo>& system, const std::optional<PortInfo>& kept,
                                    std::vector<OpenHint>* unavailable);
    PortListing showItems(std::vector<PortInfo> items, const std::optional<std::string>& selectedName);
    ConnectOutcome ConnectPort();
    OpenOutcome OpenPort(const SpeedSearch* search);
    std::optional<PortListing> RefreshPortList(PortListRefresh how);
    void ConfigureDcb();
    void ConfigureTimeouts(SerialPort& port);
    void ClosePort();
    void stopReceivingAndClose();

    std::shared_ptr<Programmer> core;
    LinkListener& listener;
    const std::shared_ptr<PassHandover> handover;
    PortBackend backend;
    PortLink link;
    LinkSettings settings;
    bool PortOpen = false;
    // The port list as this connection last gave it.
    PortListing shown;
    // The system's list at the last listing, and whether the saved name was there (a
    // virtual port the system does not list comes and goes with its program), for
    // refreshes that only look for a change.
    std::vector<PortInfo> lastSystemList;
    bool savedNameWasPresent = false;
    // The driver's line settings of the port being opened, as ConfigureDcb changes them.
    LineSettings dcb;
    // The running thread that has not been asked to stop (ReceiveThread).
    std::shared_ptr<ReceiveContext> receiveThread;
    const bool strictTiming = strictTimingRequested();
    std::weak_ptr<Impl> self;
};

std::vector<PortInfo> PortConnection::Impl::listPorts(const std::vector<PortInfo>& system,
                                                      const std::optional<PortInfo>& kept,
                                                      std::vector<OpenHint>* unavailable) {
    std::vector<PortInfo> items;
    const std::string& PortName = settings.portName;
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
            continue;
        }
        if (isOpen(port.name)) {
            items.push_back(std::move(port));
            continue;
        }
        // An open would reset a board that hangs its reset on DTR or RTS.
        const int inTheWay = backend.checkPort(port.name);
        if (inTheWay == 0)
            items.push_back(std::move(port));
        else if (unavailable)
            unavailable->push_back(explainOpenFailure(port.name, inTheWay));
    }
    if (!PortName.empty() && !savedListed && !(kept && kept->name == PortName) && !isOpen(PortName) &&
        backend.unlistedPortJoinsList(PortName))
        items.push_back({PortName, {}, {}});
    if (kept && !keptListed) items.push_back(*kept);
    return items;
}

PortListing PortConnection::Impl::showItems(std::vector<PortInfo> items,
                                            const std::optional<std::string>& selectedName) {
    shown.items = std::move(items);
    const auto match = std::find_if(shown.items.begin(), shown.items.end(),
                                    [&](const PortInfo& item) { return selectedName && item.name == *selectedName; });
    shown.selected = match == shown.items.end() ? -1 : static_cast<int>(match - shown.items.begin());
    return shown;
}

ConnectOutcome PortConnection::Impl::ConnectPort() {
    ConnectOutcome outcome;
    lastSystemList = backend.systemPorts();
    std::vector<OpenHint> unavailable;
    std::vector<PortInfo> items = listPorts(lastSystemList, std::nullopt, &unavailable);
    std::string& PortName = settings.portName;
    if (!items.empty()) {
        // Byte for byte: case and length matter.
        const auto match =
            std::find_if(items.begin(), items.end(), [&](const PortInfo& item) { return item.name == PortName; });
        PortName = (match == items.end() ? items.front() : *match).name;
        outcome.listing = showItems(std::move(items), PortName);
    } else {
        outcome.listing = showItems(std::move(items), std::nullopt);
    }
    savedNameWasPresent = pathExists(PortName);

    if (PortName.empty()) {
        outcome.open.failure = OpenOutcome::Failure::NoPort;
        outcome.open.unavailable = std::move(unavailable);
        return outcome;
    }
    outcome.open = OpenPort(nullptr);
    return outcome;
}

OpenOutcome PortConnection::Impl::OpenPort(const SpeedSearch* search) {
    OpenOutcome outcome;
    outcome.port = settings.portName;
    outcome.baudRate = settings.baudRate;
    const PortOpenResult opened = backend.openSerialPort(outcome.port, OpenPurpose::Use);
    if (!opened) {
        outcome.failure = OpenOutcome::Failure::CannotOpen;
        outcome.error = opened.error;
        outcome.systemError = opened.systemError;
        outcome.hint = explainOpenFailure(outcome.port, opened.error);
        return outcome;
    }
    SerialPort& port = *opened.port;
    // The port is let go before the operator hears of it, so that it is free while the
    // operator reads why.
    if (!port.getLineSettings(dcb)) {
        port.close();
        outcome.failure = OpenOutcome::Failure::CannotGetState;
        return outcome;
    }
    ConfigureDcb();
    ConfigureTimeouts(port);
    if (search) {
        // Nothing is read or answered before the speed is known; the line is left at it.
        const auto found = FindPingSpeed(port, dcb, *search);
        if (!found) {
            port.close();
            outcome.failure = OpenOutcome::Failure::NoPings;
            return outcome;
        }
        settings.baudRate = dcb.BaudRate = outcome.baudRate = *found;
    } else if (!port.setLineSettings(dcb)) {
        outcome.failure =
            port.speedRefused() ? OpenOutcome::Failure::SpeedRefused : OpenOutcome::Failure::CannotSetState;
        port.close();
        return outcome;
    }
    link.port = opened.port;

    auto context = std::make_shared<ReceiveContext>();
    context->core = core;
    context->port = opened.port;
    context->handover = handover;
    context->strictTiming = strictTiming;
    // Both run on the core's thread. A port the owner has closed meanwhile is not
    // reported, nor one whose connection has gone with its front end.
    context->portLost = [weakSelf = self](ReceiveContext& lostContext) {
        if (lostContext.stopRequested.load()) return;
        if (const auto connection = weakSelf.lock())
            connection->listener.PortLost(lostContext.port->name(), lostContext.port->lostReason());
    };
    context->passFailed = [weakSelf = self](const std::string& what) {
        if (const auto connection = weakSelf.lock()) connection->listener.PassFailed(what);
    };
    receiveThread = context;
    PortOpen = true;
    core->SetReadEnabled(true);
    TReceiveComThread::Start(std::move(context));
    return outcome;
}

std::optional<PortListing> PortConnection::Impl::RefreshPortList(PortListRefresh how) {
    std::vector<PortInfo> system = backend.systemPorts();
    const bool savedNamePresent = pathExists(settings.portName);
    if (how == PortListRefresh::WhenSystemChanged && system == lastSystemList &&
        savedNamePresent == savedNameWasPresent)
        return std::nullopt;
    lastSystemList = std::move(system);
    savedNameWasPresent = savedNamePresent;
    std::optional<PortInfo> kept;
    if (shown.selected >= 0) kept = shown.items[static_cast<std::size_t>(shown.selected)];
    std::vector<PortInfo> items = listPorts(lastSystemList, kept, nullptr);
    if (items == shown.items) return std::nullopt;
    return showItems(std::move(items), kept ? std::optional<std::string>(kept->name) : std::nullopt);
}

void PortConnection::Impl::ConfigureDcb() {
    dcb.BaudRate = settings.baudRate;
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
// thread can serve. The port stops reading and writing at once; its device goes when the
// thread lets go of it.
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

PortConnection::PortConnection(std::shared_ptr<Programmer> core, LinkListener& listener,
                               std::shared_ptr<PassHandover> handover, PortBackend backend)
    : impl_(std::make_shared<Impl>(std::move(core), listener, std::move(handover), std::move(backend))) {
    impl_->self = impl_;
    impl_->core->SetLink(impl_->link);
}

PortConnection::~PortConnection() {
    impl_->ClosePort();
    impl_->stopReceivingAndClose();
    impl_->core->SetLink(noLink);
}

ConnectOutcome PortConnection::ConnectPort() {
    return impl_->ConnectPort();
}
OpenOutcome PortConnection::OpenPort(const SpeedSearch* search) {
    return impl_->OpenPort(search);
}
void PortConnection::ClosePort() {
    impl_->ClosePort();
}
std::optional<PortListing> PortConnection::RefreshPortList(PortListRefresh how) {
    return impl_->RefreshPortList(how);
}

// A plain wait: the owner's thread serves no hand-over meanwhile.
ConnectOutcome PortConnection::Reconnect(LinkSettings settings) {
    impl_->ClosePort();
    std::this_thread::sleep_for(std::chrono::milliseconds(ReconnectDelayMs));
    impl_->settings = std::move(settings);
    return impl_->ConnectPort();
}

const LinkSettings& PortConnection::Settings() const {
    return impl_->settings;
}
void PortConnection::SetSettings(LinkSettings settings) {
    impl_->settings = std::move(settings);
}
bool PortConnection::PortOpen() const {
    return impl_->PortOpen;
}

}  // namespace corvexia
