#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "serial/sched_attributes_linux.h"
#include "serial/wake_latency.h"

namespace corvexia {
namespace {

struct Outcome {
    int setError = 0;  // errno of putting the thread into the class, 0 when it went in
    int policyAfter = -1;
    std::uint64_t sliceAfter = 0;
};

// On a thread of its own, so that the test's thread keeps its class.
Outcome requestIn(int policy, int priority) {
    Outcome outcome;
    std::thread([&] {
        sched_param parameter{};
        parameter.sched_priority = priority;
        if (::sched_setscheduler(0, policy, &parameter) != 0) {
            outcome.setError = errno;
            return;
        }
        requestShortWakeLatency();
        outcome.policyAfter = ::sched_getscheduler(0);
        SchedAttributes attributes;
        std::memset(&attributes, 0, sizeof attributes);
        if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0)
            outcome.sliceAfter = attributes.sched_runtime;
    }).join();
    return outcome;
}

struct ClassCase {
    const char* name;
    int policy;
    int priority;
};

void PrintTo(const ClassCase& c, std::ostream* out) {
    *out << c.name;
}

class WakeLatencyClassTest : public ::testing::TestWithParam<ClassCase> {};

// A thread the operator put into another class keeps it: the request would have made it an
// ordinary one again, a real-time receive thread on a production line included.
TEST_P(WakeLatencyClassTest, AThreadOutsideTheOrdinaryClassKeepsItsClass) {
    const auto& c = GetParam();
    const Outcome outcome = requestIn(c.policy, c.priority);
    if (outcome.setError == EPERM) GTEST_SKIP() << "no right to " << c.name << " here";
    ASSERT_EQ(outcome.setError, 0) << std::strerror(outcome.setError);
    EXPECT_EQ(outcome.policyAfter, c.policy);
}

INSTANTIATE_TEST_SUITE_P(Classes, WakeLatencyClassTest,
                         ::testing::Values(ClassCase{"batch", SCHED_BATCH, 0}, ClassCase{"idle", SCHED_IDLE, 0},
                                           ClassCase{"real_time", SCHED_FIFO, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WakeLatencyTest, AnOrdinaryThreadGetsTheShortSlice) {
    const Outcome outcome = requestIn(SCHED_OTHER, 0);
    ASSERT_EQ(outcome.setError, 0);
    EXPECT_EQ(outcome.policyAfter, SCHED_OTHER);
    // A kernel without custom slices takes the request without keeping it.
    if (outcome.sliceAfter == 0) GTEST_SKIP() << "this kernel has no custom slices";
    EXPECT_EQ(outcome.sliceAfter, ShortSliceNs);
}

}  // namespace
}  // namespace corvexia
