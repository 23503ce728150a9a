// corvexia-target: a simulated boot loader on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "busy_wait.h"
#include "options.h"
#include "pty_line.h"
#include "serial/wake_latency.h"
#include "summary.h"

namespace {

using namespace corvexia::target;
using namespace std::chrono_literals;

constexpr Nanos HousekeepingInterval = 100ms;
// After the last conversation the host gets this long to read what is still on its side.
constexpr Nanos LingerLimit = 1s;
constexpr useconds_t LingerSettle = 50'000;

int signalPipe[2]{-1, -1};

// The class the loop waits in. Asleep at real-time priority, the target runs as soon as its
// time or the host's byte comes, as a chip polling its UART does; in the ordinary class it
// may first wait behind the other work on its core, up to a scheduler tick, and that wait
// is counted as the host's turnaround. A spinning loop stays in the ordinary class: a
// real-time spinner would keep the kernel's own work, the pseudo-terminal's included, off
// its core.
class WaitPriority {
public:
    explicit WaitPriority(bool wanted) : wanted_(wanted) {}

    void follow(bool spinning) {
        const bool realTime = wanted_ && !refused_ && !spinning;
        if (realTime == realTime_) return;
        sched_param parameter{};
        if (realTime) {
            parameter.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
            if (::sched_setscheduler(0, SCHED_FIFO, &parameter) != 0) {
                refused_ = true;
                std::cerr << "corvexia-target: --realtime: " << std::strerror(errno)
                          << "; the target sleeps at ordinary priority, and its wake-ups count against the host\n";
                return;
            }
            used_ = true;
        } else {
            ::sched_setscheduler(0, SCHED_OTHER, &parameter);
            corvexia::requestShortWakeLatency();
        }
        realTime_ = realTime;
    }

    bool used() const { return used_; }

private:
    bool wanted_;
    bool refused_ = false;
    bool realTime_ = false;
    bool used_ = false;
};

extern "C" void onStopSignal(int) {
    const char note = 's';
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &note, 1);
}

bool installSignals() {
    if (::pipe(signalPipe) != 0) return false;
    for (int fd : signalPipe) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

class Run {
public:
    Run(const Options& options, const WaitPriority& priority) : options_(options), priority_(priority) {}

    // Prints the summaries of ended conversations and writes the files; false when a file
    // could not be written.
    bool report(std::vector<ConversationSummary> ended, const TargetMemory& memory) {
        for (auto& summary : ended) {
            std::cout << summaryText(summary) << std::flush;
            conversations_.push_back(std::move(summary));
        }
        return writeFiles(memory);
    }

    bool writeFiles(const TargetMemory& memory) {
        bool ok = true;
        auto write = [&](const std::optional<std::filesystem::path>& path, std::span<const std::uint8_t> image) {
            if (!path) return;
            if (auto error = writeImageFile(*path, image, options_.format); !error.empty()) {
                std::cerr << "corvexia-target: " << error << "\n";
                ok = false;
            }
        };
        write(options_.flashOut, memory.flash);
        write(options_.eepromOut, memory.eeprom);
        if (options_.summaryJson) {
            const auto json = summaryJson(options_.bootLoader.device->name, priority_.used(), conversations_);
            if (auto error = replaceFile(*options_.summaryJson, json); !error.empty()) {
                std::cerr << "corvexia-target: " << error << "\n";
                ok = false;
            }
        }
        return ok;
    }

    std::size_t conversationCount() const { return conversations_.size(); }

private:
    const Options& options_;
    const WaitPriority& priority_;
    std::vector<ConversationSummary> conversations_;
};

int simulate(const Options& options) {
    const auto origin = std::chrono::steady_clock::now();
    auto clock = [origin] { return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - origin); };
    const auto& config = options.bootLoader;
    const Nanos byteTime = config.baud ? Nanos{10'000'000'000ll / config.baud} : Nanos{0};

    PtyLine line(clock, byteTime);
    if (!line.error().empty()) {
        std::cerr << "corvexia-target: " << line.error() << "\n";
        return ExitFailure;
    }
    if (options.garbleOtherSpeeds) line.carryOnlyAt(config.baud);
    TerminalLink link;
    if (options.link) {
        if (auto error = link.create(*options.link, line.terminalPath()); !error.empty()) {
            std::cerr << "corvexia-target: " << error << "\n";
            return ExitFailure;
        }
    }
    if (!installSignals()) {
        std::cerr << "corvexia-target: cannot set up signal handling: " << std::strerror(errno) << "\n";
        return ExitFailure;
    }
    std::cout << "PTY " << line.terminalPath() << std::endl;

    SimulatedBootLoader::Log log;
    if (options.verbose) {
        log = [](Nanos at, std::string_view text) {
            std::fprintf(stderr, "[%10.3f ms] %.*s\n", static_cast<double>(at.count()) / 1e6,
                         static_cast<int>(text.size()), text.data());
        };
    }
    SimulatedBootLoader loader(config, line, log);
    WaitPriority priority(options.realTime);
    Run run(options, priority);
    std::deque<ReceivedByte> inbox;
    std::vector<ConversationSummary> ending;
    Nanos lastHousekeeping{0};
    bool spin = options.busyWait && spareCoresNow();
    priority.follow(spin);
    // When the next board takes the target's place; Nanos::max() while none is due.
    Nanos nextBoardAt = Nanos::max();

    loader.powerOn(clock());
    for (;;) {
        Nanos now = clock();
        while (!inbox.empty() && inbox.front().arrival <= now && !loader.dropped()) {
            loader.receive(inbox.front());
            inbox.pop_front();
        }
        if (const auto due = loader.deadline(); due && *due <= now) loader.tick(now);
        if (!loader.dropped() && !line.writeDue(now)) {
            std::cerr << "corvexia-target: writing to the pseudo-terminal failed: " << std::strerror(errno) << "\n";
            return ExitFailure;
        }

        // A conversation is over once its last byte has gone out.
        for (auto& summary : loader.takeEndedConversations()) ending.push_back(std::move(summary));
        if (!ending.empty() && (loader.dropped() || !line.outputPending())) {
            const bool complete = std::ranges::any_of(
                ending, [](const ConversationSummary& summary) { return summary.end == ConversationEnd::Complete; });
            if (complete && options.nextBoardAfter) nextBoardAt = now + *options.nextBoardAfter;
            if (!run.report(std::exchange(ending, {}), loader.memory())) return ExitFailure;
            if (loader.dropped()) return ExitDropped;
            if (options.conversations && run.conversationCount() >= *options.conversations) {
                // A closed master hangs the terminal up, and the host reads EIO instead of what
                // is still queued for it. The last byte may not be counted as queued yet at once.
                const Nanos lingerEnd = clock() + LingerLimit;
                ::usleep(LingerSettle);
                while (line.unreadByHost() > 0 && clock() < lingerEnd) ::usleep(2000);
                return ExitDone;
            }
        }

        if (now >= nextBoardAt) {
            loader.replaceBoard(now);
            nextBoardAt = Nanos::max();
        }

        if (now - lastHousekeeping >= HousekeepingInterval) {
            line.forgetExclusiveUse();
            spin = options.busyWait && spareCoresNow();
            priority.follow(spin);
            lastHousekeeping = now;
        }

        Nanos wake = now + HousekeepingInterval;
        if (!inbox.empty()) wake = std::min(wake, inbox.front().arrival);
        if (const auto due = loader.deadline()) wake = std::min(wake, *due);
        wake = std::min(wake, nextBoardAt);
        if (const auto due = line.nextOutputDue(); due && !line.outputBlocked()) wake = std::min(wake, *due);
        const Nanos wait = sleepBeforeLooking(clock(), wake, loader.answerDueFrom(), spin);
        // A look without sleeping first lets whatever waits for this core run: the kernel's
        // work that carries the host's bytes may be queued here.
        if (spin && wait == Nanos{0}) ::sched_yield();
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};

        pollfd fds[2]{{signalPipe[0], POLLIN, 0}, {line.masterFd(), POLLIN, 0}};
        if (line.outputBlocked()) fds[1].events |= POLLOUT;
        const nfds_t count = line.isOpen() ? 2 : 1;
        if (::ppoll(fds, count, &timeout, nullptr) < 0 && errno != EINTR) {
            std::cerr << "corvexia-target: poll failed: " << std::strerror(errno) << "\n";
            return ExitFailure;
        }
        if (fds[0].revents & POLLIN) {
            loader.interrupt(clock());
            for (auto& summary : loader.takeEndedConversations()) ending.push_back(std::move(summary));
            return run.report(std::move(ending), loader.memory()) ? ExitDone : ExitFailure;
        }
        if (count > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!line.readInto(inbox)) {
                std::cerr << "corvexia-target: reading the pseudo-terminal failed: " << std::strerror(errno) << "\n";
                return ExitFailure;
            }
        }
    }
}

}  // namespace

namespace {

// The part's times are kept by sleeping until each is due. The kernel's default slack of
// 50 us on every such wake, and a wait behind other work when the machine is busy, would
// be counted against the host: the timer gets no slack, and the process asks for short
// turns, so that it runs as soon as it is due.
void keepThePartsTimes() {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    corvexia::requestShortWakeLatency();
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "corvexia-target: " << *error << "\nTry corvexia-target --help.\n";
        return ExitUsage;
    }
    const auto& options = std::get<Options>(parsed);
    if (options.help) {
        std::cout << helpText();
        return ExitDone;
    }
    if (options.listDevices) {
        std::cout << deviceListText();
        return ExitDone;
    }
    keepThePartsTimes();
    return simulate(options);
}
