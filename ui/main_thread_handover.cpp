#include "ui/main_thread_handover.h"

#include <QMetaObject>
#include <QObject>

namespace corvexia {

namespace {
QObject* mainThreadReceiver() {
    static QObject* const receiver = new QObject;
    return receiver;
}
}  // namespace

MainThreadHandover::MainThreadHandover() : receiver_(mainThreadReceiver()) {}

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
