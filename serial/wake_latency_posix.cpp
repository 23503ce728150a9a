#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "serial/sched_attributes_linux.h"
#include "serial/wake_latency.h"

namespace corvexia {

void requestShortWakeLatency() {
#if defined(SYS_sched_setattr)
    // The request puts the thread into the ordinary class: a thread that was given a
    // real-time class (chrt on a production line) or batch or idle work keeps it.
    if (::sched_getscheduler(0) != SCHED_OTHER) return;
    SchedAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.size = sizeof attributes;
    attributes.sched_policy = 0;  // SCHED_OTHER: the ordinary class, not a real-time one
    attributes.sched_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    attributes.sched_runtime = ShortSliceNs;
    // A kernel without custom slices refuses; the thread then runs as it was.
    ::syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}

}  // namespace corvexia
