// The receive thread: reads the open port in bursts of at most five bytes and hands them
// to the protocol core, one hand-over per pass: the pass after a read stores the burst and
// then dispatches, the others only dispatch.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "protocol/programmer.h"
#include "protocol/receive_queue.h"
#include "serial/pass_handover.h"
#include "serial/serial_port.h"

namespace corvexia {

// Everything one receive thread uses. The thread owns it (with whoever else holds a
// reference), so a hand-over still pending finds it alive whatever has been destroyed
// meanwhile; the port and the staging area are this thread's own, never those of a port
// opened after it was asked to stop.
struct ReceiveContext {
    std::shared_ptr<Programmer> core;
    std::shared_ptr<SerialPort> port;
    std::shared_ptr<PassHandover> handover;
    StagingArea staging;
    // Set by the core's owner (ClosePort), looked at by the thread at the top of each
    // pass.
    std::atomic<bool> stopRequested{false};
    // The follow-up read of a burst waits its full time-out instead of taking only the
    // bytes already waiting.
    bool strictTiming = false;
    // Handed over once, when the port has gone away; the thread then ends.
    std::function<void(ReceiveContext&)> portLost;
    // Handed over with the failure's text when a pass's work has thrown, once for a run
    // of failing passes.
    std::function<void(const std::string&)> passFailed;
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
    // False when the owner did not take the pass: it is going away, and the thread ends
    // at once.
    bool DispatchReceived();
    // Hands work over as one pass. A failure thrown inside it (memory running out while a
    // file is read, say) is told through passFailed, once for a run of failing passes, and
    // the thread goes on with the next pass: the port stays open and the next target is
    // answered.
    bool runPass(const std::function<void()>& work);

    // A pass has failed since the last one that went through.
    bool failing_ = false;

    std::shared_ptr<ReceiveContext> context_;
};

// CORVEXIA_STRICT_TIMING=1 in the environment, read once.
bool strictTimingRequested();

}  // namespace corvexia
