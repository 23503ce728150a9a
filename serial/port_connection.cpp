#include "serial/port_connection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "protocol/commands.h"
#include "protocol/stand_ins.h"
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

}  // namespace

PortBackend PortBackend::System() {
    return {&corvexia::systemPortNames, &corvexia::unlistedPortJoinsList, &corvexia::openSerialPort};
}

struct PortConnection::Impl {
    Impl(std::shared_ptr<Programmer> core, PortView& view, std::shared_ptr<PassHandover> handover, PortBackend backend)
        : core(std::move(core)), view(view), handover(std::move(handover)), backend(std::move(backend)) {}

    void ListSerialPorts(std::vector<std::string>& items);
    bool PortIsAvailable(const std::string& name);
    void ConnectPort();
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
    // The driver's line settings of the port being opened, as ConfigureDcb changes them.
    LineSettings dcb;
    // The running thread that has not been asked to stop (ReceiveThread).
    std::shared_ptr<ReceiveContext> receiveThread;
    const bool strictTiming = strictTimingRequested();
    std::weak_ptr<Impl> self;
};

void PortConnection::Impl::ListSerialPorts(std::vector<std::string>& items) {
    items.clear();
    const std::vector<std::string> system = backend.systemPortNames();
    for (const std::string& name : system)
        if (PortIsAvailable(name)) items.push_back(name);
    const std::string& saved = PortName;
    if (!saved.empty() && std::find(system.begin(), system.end(), saved) == system.end() &&
        backend.unlistedPortJoinsList(saved))
        items.push_back(saved);
}

bool PortConnection::Impl::PortIsAvailable(const std::string& name) {
    return backend.openSerialPort(name, OpenPurpose::Probe) != nullptr;
}

void PortConnection::Impl::ConnectPort() {
    std::vector<std::string> items;
    ListSerialPorts(items);
    view.SetPortItems(items);
    if (!items.empty()) {
        // Byte for byte: case and length matter.
        const auto match = std::find(items.begin(), items.end(), PortName);
        const auto index = match == items.end() ? 0 : match - items.begin();
        view.SelectPortItem(static_cast<int>(index));
        PortName = items[static_cast<std::size_t>(index)];
    }
    BaudRate = BaudRateForIndex(view.BaudRateItemIndex());

    if (PortName.empty()) {
        view.ShowCaptionedMessage(NoPortText, Caption);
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
        view.ShowErrorDialog(ErrorOpeningText + name);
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
