// Ctrl+C in the terminal, a closed terminal and the TERM of a desktop logout end the
// program the way the close box does, so the port is closed and the settings are written.
#pragma once

#include <functional>
#include <memory>

namespace corvexia {

class ShutdownSignals {
public:
    // onSignal runs on the main thread, in the event loop, once per signal received.
    explicit ShutdownSignals(std::function<void()> onSignal);
    ~ShutdownSignals();  // puts the earlier handlers back

    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvexia
