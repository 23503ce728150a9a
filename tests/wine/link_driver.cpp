// corvexia-link-driver: the Win32 serial link with the protocol core on its receive thread
// and no window, for runs under Wine against the simulated target. It opens one port by
// the name given (no listing, no other port chosen), programs the Flash file when the
// target asks, and ends when the transfer has finished or the port has gone.
//
//   corvexia-link-driver PORT FLASH.hex
//
// Exit codes: 0 the Flash transfer finished; 1 the port was lost; 2 usage; 3 the Flash
// file could not be read; 4 the port could not be opened; 5 nothing finished in time.
// The core's messages go to standard output, the port's to standard error.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/operator_texts.h"
#include "protocol/programmer.h"
#include "protocol/stand_ins.h"
#include "protocol/tick_clock.h"
#include "serial/port_connection.h"
#include "serial/serial_port.h"

namespace {

using namespace corvexia;

enum class Outcome : int { Running = -1, Finished = 0, Lost = 1, BadFile = 3, NotOpened = 4, TimedOut = 5 };

std::atomic<Outcome> outcome{Outcome::Running};

void settle(Outcome end) {
    Outcome running = Outcome::Running;
    outcome.compare_exchange_strong(running, end);
}

class PrintedDisplay final : public OperatorDisplay {
public:
    explicit PrintedDisplay(std::string flashFile) : flashFile_(std::move(flashFile)) {}
    void AddMessage(const std::string& text) override { std::printf("message: %s\n", text.c_str()); }
    void ClearMessages() override {}
    void SetStatusText(const std::string& text) override {
        std::printf("status: %s\n", text.c_str());
        if (text == FinishedText) settle(Outcome::Finished);
    }
    void SetStatusColor(StatusColor) override {}
    void SetGaugeShowText(bool) override {}
    void SetGaugeProgress(int) override {}
    void SetGaugeMaxValue(int) override {}
    void SetTargetInfo(TargetField, const std::string& text) override { std::printf("target: %s\n", text.c_str()); }
    std::string FileBoxText(FileBox box) const override { return box == FileBox::Flash ? flashFile_ : std::string(); }
    void ReportError(const std::string& text) override {
        std::fprintf(stderr, "error: %s\n", text.c_str());
        settle(Outcome::BadFile);
    }

private:
    std::string flashFile_;
};

class PrintedPortView final : public PortView {
public:
    void SetPortItems(const std::vector<std::string>&) override {}
    void SelectPortItem(int) override {}
    int BaudRateItemIndex() const override { return DefaultBaudRateIndex; }
    void ShowCaptionedMessage(const std::string& text, const std::string&) override { notOpened(text); }
    void ShowErrorDialog(const std::string& text) override { notOpened(text); }
    void ShowPlainMessage(const std::string& text) override { notOpened(text); }
    void ReportPortLost(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        settle(Outcome::Lost);
    }

private:
    static void notOpened(const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        settle(Outcome::NotOpened);
    }
};

// The receive thread owns the core; once the run has an outcome it closes the port after
// the pass, which ends the thread.
class DriverHandover final : public DirectHandover {
public:
    PortConnection* connection = nullptr;

private:
    void AfterPass() override {
        if (outcome.load() != Outcome::Running && connection && connection->PortOpen()) connection->ClosePort();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvexia-link-driver PORT FLASH.hex\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string portName = argv[1];
    PrintedDisplay display(argv[2]);
    PrintedPortView view;
    SilentLink noLink;
    SteadyTickClock clock;
    DefaultLockBits lockBits;
    auto core = std::make_shared<Programmer>(display, noLink, clock, lockBits);
    core->SetFlashEnabled(true);
    auto handover = std::make_shared<DriverHandover>();
    // Only the port asked for: a listing would choose another one when this one is busy.
    PortBackend backend = PortBackend::System();
    backend.systemPortNames = [portName] { return std::vector<std::string>{portName}; };
    PortConnection connection(core, view, handover, backend);
    handover->connection = &connection;
    connection.SetPortName(portName);

    // The core is this thread's until the port opens and its receive thread starts.
    core->LoadFlashHex(false);
    if (outcome.load() != Outcome::Running) return static_cast<int>(outcome.load());
    connection.ConnectPort();
    if (!connection.PortOpen()) return static_cast<int>(Outcome::NotOpened);

    using namespace std::chrono_literals;
    if (!handover->WaitForReceiveEnd(120s)) {
        settle(Outcome::TimedOut);
        if (!handover->WaitForReceiveEnd(5s)) return static_cast<int>(Outcome::TimedOut);
    }
    return static_cast<int>(outcome.load());
}
