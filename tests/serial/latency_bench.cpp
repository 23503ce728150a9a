// serial_latency_bench: how long the target waits for its answer. A target thread sends
// the auto-baud ping over a pseudo-terminal and times the echo, once with the window's
// hand-over (the core on the main thread, which runs its event loop) and once with the
// core on the receive thread itself, as a front end without an event loop has it. Prints
// the figures; asserts nothing.
//   serial_latency_bench [pings]        (CORVEXIA_STRICT_TIMING=1 for the waiting read)
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/stand_ins.h"
#include "serial/port_connection.h"
#include "serial/receive_thread.h"
#include "support/pty.h"
#include "ui/main_thread_handover.h"

namespace {

using namespace corvexia;

class NoClock final : public TickClock {
public:
    std::uint32_t GetTickCount() override { return 0; }
};

class SilentView final : public PortView {
public:
    void SetPortItems(const std::vector<PortInfo>&) override {}
    void SelectPortItem(int) override {}
    int BaudRateItemIndex() const override { return DefaultBaudRateIndex; }
    void ShowCaptionedMessage(const std::string& text, const std::string&) override { print(text); }
    void ShowErrorDialog(const std::string& text) override { print(text); }
    void ShowPlainMessage(const std::string& text) override { print(text); }
    void ReportPortLost(const std::string& text) override { print(text); }

private:
    static void print(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// The core on the receive thread, which closes the port itself, between two passes, once
// the measurement is over.
class ReceiveThreadOwner final : public DirectHandover {
public:
    std::atomic<bool> stop{false};
    PortConnection* connection = nullptr;

protected:
    void AfterPass() override {
        if (stop && connection) std::exchange(connection, nullptr)->ClosePort();
    }
};

// Pings come at uneven moments, as a target's bytes do; returns each ping's turnaround.
std::vector<double> pingTarget(int master, int pings) {
    std::vector<double> micros;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint8_t ping = toByte(TargetCommand::AutoBaudPing);
    for (int i = 0; i < pings; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(300 + (i * 7919) % 7000));
        const auto sent = std::chrono::steady_clock::now();
        if (::write(master, &ping, 1) != 1) break;
        pollfd fd{master, POLLIN, 0};
        std::uint8_t echo = 0;
        if (::poll(&fd, 1, 1000) != 1 || ::read(master, &echo, 1) != 1 || echo != ping) break;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    return micros;
}

bool measure(const char* title, std::shared_ptr<PassHandover> handover, ReceiveThreadOwner* owner, int pings) {
    const bool eventLoop = owner == nullptr;
    testing::TestPty pty;
    SilentDisplay display;
    SilentLink link;
    NoClock clock;
    DefaultLockBits modes;
    SilentView view;
    auto core = std::make_shared<Programmer>(display, link, clock, modes);
    auto connection = std::make_unique<PortConnection>(core, view, handover);
    connection->SetPortName(pty.name());
    if (owner) owner->connection = connection.get();
    connection->ConnectPort();
    if (!connection->PortOpen()) return false;

    std::vector<double> micros;
    std::thread target([&] {
        micros = pingTarget(pty.master(), pings);
        if (eventLoop)
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    if (eventLoop) QCoreApplication::exec();
    target.join();
    // With the core on the receive thread, the port is closed from there, between passes.
    if (owner) {
        owner->stop = true;
        if (!owner->WaitForReceiveEnd(std::chrono::seconds(5))) return false;
    }
    connection.reset();
    core->Detach();

    if (micros.empty()) return false;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf("%s: %zu pings\n", title, micros.size());
    std::printf("  median %.0f us   90%% %.0f us   99%% %.0f us   max %.0f us\n", at(0.5), at(0.9), at(0.99),
                micros.back());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int pings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    std::printf("ping to echo over a pseudo-terminal, follow-up read %s\n",
                strictTimingRequested() ? "waiting (CORVEXIA_STRICT_TIMING=1)" : "taking what is waiting");
    const bool window =
        measure("core on the main thread (the window)", std::make_shared<MainThreadHandover>(), nullptr, pings);
    const auto owner = std::make_shared<ReceiveThreadOwner>();
    const bool direct = measure("core on the receive thread", owner, owner.get(), pings);
    return window && direct ? 0 : 1;
}
