// The kernel's struct sched_attr (linux/sched/types.h), which the C library does not wrap,
// and the slice a thread that wakes to answer a byte asks for. Linux only.
#pragma once

#include <cstdint>

namespace corvexia {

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

// Short enough that a woken thread comes before the ordinary work it shares a core with,
// long enough for a whole answer.
constexpr std::uint64_t ShortSliceNs = 100'000;

}  // namespace corvexia
