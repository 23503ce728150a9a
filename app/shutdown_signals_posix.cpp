#include "app/shutdown_signals.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "serial/file_descriptor.h"
#include "serial/serial_port.h"

namespace corvexia {

namespace {

constexpr std::array<int, 3> ShutdownSignalNumbers{SIGINT, SIGTERM, SIGHUP};

// The handler's only way out: the write end of the pipe that the event loop watches.
volatile std::sig_atomic_t signalPipeWriteEnd = -1;

extern "C" void onShutdownSignal(int signalNumber) {
    const int savedErrno = errno;
    // The main thread may be waiting in a write to a target that has stopped reading; the
    // event loop sees the signal only once that wait has ended.
    EndPortWaitsForShutdown();
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (signalPipeWriteEnd >= 0) {
        // A full pipe already holds a wake-up; this one may be dropped.
        [[maybe_unused]] const ssize_t written = ::write(signalPipeWriteEnd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

struct ShutdownSignals::Impl {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, ShutdownSignalNumbers.size()> previous{};
    std::array<bool, ShutdownSignalNumbers.size()> installed{};

    Impl(int readFd, int writeFd) : readEnd(readFd), writeEnd(writeFd) {}
};

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    impl_ = std::make_unique<Impl>(fds[0], fds[1]);
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->readEnd.get(), QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(),
                     [fd = impl_->readEnd.get(), onSignal = std::move(onSignal)] {
                         std::array<unsigned char, 16> bytes;
                         ssize_t count;
                         while ((count = ::read(fd, bytes.data(), bytes.size())) > 0) {
                             for (ssize_t i = 0; i < count; ++i) onSignal();
                         }
                     });

    signalPipeWriteEnd = impl_->writeEnd.get();
    struct sigaction action {};
    action.sa_handler = onShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < ShutdownSignalNumbers.size(); ++i) {
        struct sigaction& previous = impl_->previous[i];
        sigaction(ShutdownSignalNumbers[i], nullptr, &previous);
        // A signal the program was started to ignore (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        sigaction(ShutdownSignalNumbers[i], &action, nullptr);
        impl_->installed[i] = true;
    }
}

ShutdownSignals::~ShutdownSignals() {
    if (!impl_) return;
    for (std::size_t i = 0; i < ShutdownSignalNumbers.size(); ++i)
        if (impl_->installed[i]) sigaction(ShutdownSignalNumbers[i], &impl_->previous[i], nullptr);
    signalPipeWriteEnd = -1;
}

}  // namespace corvexia
