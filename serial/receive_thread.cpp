#include "serial/receive_thread.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "serial/link_timing.h"
#include "serial/wake_latency.h"

namespace corvexia {

bool strictTimingRequested() {
    static const bool strict = [] {
        const char* value = std::getenv("CORVEXIA_STRICT_TIMING");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return strict;
}

void TReceiveComThread::Start(std::shared_ptr<ReceiveContext> context) {
    std::thread([context = std::move(context)]() mutable {
        TReceiveComThread thread(std::move(context));
        thread.Execute();
    }).detach();
}

// The thread runs at the system's ordinary priority: it sleeps in its reads and wakes
// only for bytes, and a lower one makes the target wait whenever the machine is busy. It
// asks only for short turns, so that it runs soon after it wakes.
void TReceiveComThread::Execute() {
    requestShortWakeLatency();
    ReceiveContext& context = *context_;
    // A pass that has begun runs to its end: a stop is looked at only here.
    while (!context.stopRequested.load(std::memory_order_acquire)) {
        if (context.core->ReadEnabled()) ReadPort();
        if (!DispatchReceived()) break;
        context.staging.ReadCount = 0;
        if (context.port->lost()) {
            // Told once; the owner closes the port.
            runPass([&context] { context.portLost(context); });
            break;
        }
    }
    context.handover->ReceiveEnded();
}

void TReceiveComThread::ReadPort() {
    ReceiveContext& context = *context_;
    std::uint8_t first = 0;
    const IoResult firstRead = context.port->read(&first, FirstReadSize, ReadWait::UpToTimeout);
    if (firstRead.status == IoStatus::Transient) {
        context.port->clearErrors();
        return;
    }
    if (firstRead.count == 0) return;
    // The rest of a burst is what has already arrived: an acknowledgement is answered as
    // soon as it is in, not after the follow-up read's time-out.
    const ReadWait followUp = context.strictTiming ? ReadWait::UpToTimeout : ReadWait::WaitingOnly;
    const IoResult more = context.port->read(&context.staging.ReadBuffer[FirstReadSize], FollowUpReadSize, followUp);
    context.staging.ReadBuffer[0] = first;
    context.staging.ReadCount = static_cast<std::uint32_t>(FirstReadSize + more.count);
}

bool TReceiveComThread::DispatchReceived() {
    ReceiveContext& context = *context_;
    // A burst is stored and its first byte answered in one hand-over: the target waits
    // for that answer, and every trip between the threads adds to its wait.
    if (context.staging.ReadCount > 0) {
        return runPass([&context] {
            context.core->StoreReceivedBytes(context.staging);
            context.core->ProcessTargetByte();
        });
    }
    return runPass([&context] { context.core->ProcessTargetByte(); });
}

namespace {
std::string failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}
}  // namespace

bool TReceiveComThread::runPass(const std::function<void()>& work) {
    ReceiveContext& context = *context_;
    // Caught where the work runs, on the core's thread, so the hand-over itself always
    // returns normally and the report reaches the display there.
    return context.handover->Run([this, &context, &work] {
        try {
            work();
            failing_ = false;
        } catch (...) {
            const bool firstOfRun = !failing_;
            failing_ = true;
            if (!firstOfRun) return;
            try {
                context.passFailed(failureText(std::current_exception()));
            } catch (...) {
                // Nothing more can be told; the next pass tries again.
                failing_ = false;
            }
        }
    });
}

}  // namespace corvexia
