#include "ui/main_thread_handover.h"

#include <QMetaObject>
#include <QObject>

#include "serial/wake_latency.h"

namespace corvexia {

namespace {
QObject* mainThreadReceiver() {
    static QObject* const receiver = new QObject;
    return receiver;
}
}  // namespace

// The main thread serves every pass: it too runs soon after it wakes.
MainThreadHandover::MainThreadHandover() : receiver_(mainThreadReceiver()) {
    requestShortWakeLatency();
}

bool MainThreadHandover::Run(const std::function<void()>& work) {
    bool ran = false;
    handovers_.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        receiver_,
        [this, &work, &ran] {
            handovers_.load(std::memory_order_acquire);
            work();
            ran = true;
            handovers_.fetch_add(1, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    handovers_.load(std::memory_order_acquire);
    return ran;
}

}  // namespace corvexia
