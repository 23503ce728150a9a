// Waiting while the main thread's events run: the receive thread's passes are queued
// calls to that thread, so a test that waits for what they do must let them run.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace corvexia::testing {

using namespace std::chrono_literals;

// Runs the main thread's event loop (where the receive thread's calls run) until done()
// holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(200us);
    }
    return true;
}

inline void pumpFor(std::chrono::milliseconds span) {
    pumpUntil([] { return false; }, span);
}

}  // namespace corvexia::testing
