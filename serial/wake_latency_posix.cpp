#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "serial/wake_latency.h"

namespace corvexia {

namespace {

// The kernel's struct sched_attr (linux/sched/types.h), which the C library does not wrap.
struct SchedAttributes {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};

// What the thread asks for as its slice: short enough that a woken thread comes before
// the ordinary work it shares a core with, long enough for a whole answer.
constexpr std::uint64_t SliceNs = 100'000;

}  // namespace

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
    attributes.sched_runtime = SliceNs;
    // A kernel without custom slices refuses; the thread then runs as it was.
    ::syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}

}  // namespace corvexia
