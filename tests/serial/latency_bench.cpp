// serial_latency_bench: how long the target waits for its answer. A target thread sends
// the auto-baud ping over a pseudo-terminal and times the echo, while the main thread runs
// its event loop as the window does. Prints the figures; asserts nothing.
//   serial_latency_bench [pings]        (CORVEXIA_STRICT_TIMING=1 for the waiting read)
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "serial/port_connection.h"
#include "protocol/stand_ins.h"
#include "serial/receive_thread.h"

namespace {

using namespace corvexia;

class NoClock final : public TickClock {
public:
    std::uint32_t GetTickCount() override { return 0; }
};

class SilentView final : public PortView {
public:
    void SetPortItems(const std::vector<std::string>&) override {}
    void SelectPortItem(int) override {}
    int BaudRateItemIndex() const override { return DefaultBaudRateIndex; }
    void ShowCaptionedMessage(const std::string& text, const std::string&) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void ShowErrorDialog(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void ShowPlainMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int pings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    int master = -1, terminal = -1;
    char name[128] = {};
    if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0) return 1;

    SilentDisplay display;
    SilentLink link;
    NoClock clock;
    DefaultLockBits modes;
    SilentView view;
    auto core = std::make_shared<Programmer>(display, link, clock, modes);
    core->state.PortName = name;
    auto connection = std::make_unique<PortConnection>(core, view);
    connection->ConnectPort();
    if (!core->state.PortOpen) return 1;

    std::vector<double> micros;
    std::thread target([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint8_t ping = toByte(TargetCommand::AutoBaudPing);
        for (int i = 0; i < pings; ++i) {
            // Pings come at uneven moments, as a target's bytes do.
            std::this_thread::sleep_for(std::chrono::microseconds(300 + (i * 7919) % 7000));
            const auto sent = std::chrono::steady_clock::now();
            if (::write(master, &ping, 1) != 1) break;
            pollfd fd{master, POLLIN, 0};
            std::uint8_t echo = 0;
            if (::poll(&fd, 1, 1000) != 1 || ::read(master, &echo, 1) != 1 || echo != ping) break;
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
        }
        QMetaObject::invokeMethod(&application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    application.exec();
    target.join();
    connection.reset();
    core->Detach();

    if (micros.empty()) return 1;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf("ping to echo over a pseudo-terminal, %zu pings, follow-up read %s\n", micros.size(),
                strictTimingRequested() ? "waiting (CORVEXIA_STRICT_TIMING=1)" : "taking what is waiting");
    std::printf("  median %.0f us   90%% %.0f us   99%% %.0f us   max %.0f us\n", at(0.5), at(0.9), at(0.99),
                micros.back());
    ::close(master);
    ::close(terminal);
    return 0;
}
