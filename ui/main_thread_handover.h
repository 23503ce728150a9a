// The window's hand-over: each pass of a receive thread runs on the main thread through
// a blocking queued call, so the core, the display and every write to the port stay on
// the thread of the window's event loop. The call also runs while a modal dialog's loop
// spins, so the target is answered then too.
#pragma once

#include <atomic>

#include "serial/pass_handover.h"

class QObject;

namespace corvexia {

class MainThreadHandover final : public PassHandover {
public:
    // Make it on the main thread, under a running application object.
    MainThreadHandover();
    // False when the main thread dropped the call: the application is ending.
    bool Run(const std::function<void()>& work) override;

private:
    // A main-thread object that is never destroyed: a receive thread may still post to it
    // while the program ends.
    QObject* const receiver_;
    // Orders each hand-over for the race detector, which does not see Qt's own locks.
    std::atomic<unsigned> handovers_{0};
};

}  // namespace corvexia
