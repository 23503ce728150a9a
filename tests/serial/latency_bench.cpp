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

// What the link tells goes to standard error.
class PrintingLink final : public LinkListener {
public:
    void PortLost(const std::string& port, const std::string& reason) override {
        std::fprintf(stderr, "%s lost: %s\n", port.c_str(), reason.c_str());
    }
    void PassFailed(const std::string& what) override { std::fprintf(stderr, "%s\n", what.c_str()); }
};

// The core on the receive thread, which leaves its loop once the measurement is over.
class ReceiveThreadOwner final : public DirectHandover {
public:
    bool Run(const std::function<void()>& work) override {
        DirectHandover::Run(work);
        return !stop;
    }
    std::atomic<bool> stop{false};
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
    SilentListener listener;
    SilentLink link;
    NoClock clock;
    DefaultLockBits modes;
    PrintingLink linkListener;
    auto core = std::make_shared<Programmer>(listener, link, clock, modes);
    auto connection = std::make_unique<PortConnection>(core, linkListener, handover);
    connection->SetSettings({pty.name(), 115200});
    if (!connection->OpenPort().ok()) {
        std::fprintf(stderr, "cannot open %s\n", pty.name().c_str());
        return false;
    }

    std::vector<double> micros;
    std::thread target([&] {
        micros = pingTarget(pty.master(), pings);
        if (eventLoop)
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    if (eventLoop) QCoreApplication::exec();
    target.join();
    // With the core on the receive thread, the thread ends before the port is closed.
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
