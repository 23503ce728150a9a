// The receive thread: reads the open port in bursts of at most five bytes and hands them
// to the protocol core on the main thread, one blocking call per pass: the call after a
// read stores the burst and then dispatches, the others only dispatch.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "protocol/programmer.h"
#include "protocol/protocol_state.h"
#include "serial/serial_port.h"

class QObject;

namespace corvexia {

// Everything one receive thread uses. The thread owns it (with whoever else holds a
// reference), so a call still queued for the main thread finds it alive whatever has been
// destroyed meanwhile; the port and the staging area are this thread's own, never those
// of a port opened after it was asked to stop.
struct ReceiveContext {
    std::shared_ptr<Programmer> core;
    std::shared_ptr<SerialPort> port;
    StagingArea staging;
    // Written on the main thread (ClosePort), looked at by the thread at the top of each
    // pass.
    std::atomic<bool> stopRequested{false};
    // The follow-up read of a burst waits its full time-out instead of taking only the
    // bytes already waiting.
    bool strictTiming = false;
    // A main-thread object that is never destroyed: the target of the blocking calls.
    QObject* mainThread = nullptr;
    // Runs on the main thread, once, when the port has gone away.
    std::function<void(ReceiveContext&)> portLost;
    // Orders each hand-over for the race detector, which does not see Qt's own locks.
    std::atomic<unsigned> handovers{0};
};

class TReceiveComThread {
public:
    // Starts a thread that runs until context->stopRequested is set and then frees
    // itself. Nobody waits for it.
    static void Start(std::shared_ptr<ReceiveContext> context);

private:
    explicit TReceiveComThread(std::shared_ptr<ReceiveContext> context) : context_(std::move(context)) {}
    void Execute();
    // Fills the staging area with one burst, if any arrives.
    void ReadPort();
    // False when the main thread dropped its call: the application is ending, and the
    // thread ends at once.
    bool DispatchReceived();
    bool runOnMainThread(const std::function<void()>& call);

    std::shared_ptr<ReceiveContext> context_;
};

// The main-thread object of ReceiveContext::mainThread. The first call must come from
// the main thread.
QObject* mainThreadReceiver();

// CORVEXIA_STRICT_TIMING=1 in the environment, read once.
bool strictTimingRequested();

}  // namespace corvexia
