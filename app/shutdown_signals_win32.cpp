// Windows: a console control event (Ctrl+C, Ctrl+Break, the console closed, logoff,
// shutdown) reaches the message loop from the system's handler thread as a queued call;
// the end of the session (WM_ENDSESSION) arrives in the message loop itself.
#include "app/shutdown_signals.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace corvexia {

namespace {

// The system ends the process this long after a closing event (5 s for the console's
// close box); the handler gives the message loop nearly all of it.
constexpr std::chrono::milliseconds ClosingEventWait{4500};

bool endsProcess(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// What the console's handler thread reaches: the program's reaction and a main-thread
// object to post it to.
struct Relay {
    std::function<void()> onSignal;
    QObject receiver;  // lives on the main thread
};

}  // namespace

struct ShutdownSignals::Impl final : QAbstractNativeEventFilter {
    explicit Impl(std::function<void()> onSignal) { relay.onSignal = std::move(onSignal); }

    // The session ends: Qt's windows hear it one by one, and the program is told once.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam && !sessionEnded) {
            sessionEnded = true;
            relay.onSignal();
        }
        return false;  // Qt does its own part too
    }

    Relay relay;
    bool sessionEnded = false;
};

namespace {

// The handler thread and the main thread meet here.
std::mutex handlerMutex;
std::condition_variable handled;
Relay* current = nullptr;
unsigned requestsPosted = 0;
unsigned requestsDone = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
    std::unique_lock lock(handlerMutex);
    if (!current) return FALSE;
    const unsigned request = ++requestsPosted;
    Relay* relay = current;
    QMetaObject::invokeMethod(
        &relay->receiver,
        [relay] {
            relay->onSignal();
            std::lock_guard done(handlerMutex);
            ++requestsDone;
            handled.notify_all();
        },
        Qt::QueuedConnection);
    // After these events the system ends the process as soon as the handler returns:
    // the settings must be written first.
    if (endsProcess(event))
        handled.wait_for(lock, ClosingEventWait, [request] { return requestsDone >= request || !current; });
    return TRUE;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal) : impl_(std::make_unique<Impl>(std::move(onSignal))) {
    QCoreApplication::instance()->installNativeEventFilter(impl_.get());
    {
        std::lock_guard lock(handlerMutex);
        current = &impl_->relay;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

ShutdownSignals::~ShutdownSignals() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    {
        std::lock_guard lock(handlerMutex);
        current = nullptr;
        handled.notify_all();
    }
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(impl_.get());
}

}  // namespace corvexia
