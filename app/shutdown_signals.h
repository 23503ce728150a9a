// The system's requests to end the program (on POSIX systems Ctrl+C in the terminal, a
// closed terminal and the TERM of a desktop logout; on Windows the console's control
// events and the end of the session) end it the way the close box does, so the port is
// closed and the settings are written.
#pragma once

#include <functional>
#include <memory>

namespace corvexia {

class ShutdownSignals {
public:
    // onSignal runs on the main thread, in the event loop, once per request received.
    // Whatever the program keeps must be written when it returns: at the end of a session
    // the system may stop the program as soon as it has answered.
    explicit ShutdownSignals(std::function<void()> onSignal);
    ~ShutdownSignals();  // puts the earlier handlers back

    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvexia
