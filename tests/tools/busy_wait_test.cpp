#include "busy_wait.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvexia::target {
namespace {

using namespace std::chrono_literals;

// Lead 300 us, answer window 1 ms.
TEST(BusyWait, SleepsOnlyUntilShortlyBeforeWhatIsDue) {
    struct Case {
        const char* what;
        Nanos now;
        Nanos wake;
        std::optional<Nanos> answerDueFrom;
        bool spin;
        Nanos sleep;
    };
    const Case cases[] = {
        {"without busy waiting the whole way to the due time", 0ms, 9ms, std::nullopt, false, 9ms},
        {"without busy waiting an answer changes nothing", 0ms, 9ms, 1ms, false, 9ms},
        {"far from the due time: sleep up to the lead", 0ms, 9ms, std::nullopt, true, 8700us},
        {"inside the lead: look at once", 8800us, 9ms, std::nullopt, true, 0ms},
        {"past the due time: look at once", 9100us, 9ms, std::nullopt, true, 0ms},
        {"answer due: look at once", 2ms, 100ms, 1500us, true, 0ms},
        {"just before the answer may begin", 1300us, 100ms, 1500us, true, 0ms},
        {"answer window not yet open: wake before it", 0ms, 100ms, 2ms, true, 1700us},
        {"answer window over: back to the next due time", 2600us, 9ms, 1500us, true, 6100us},
        {"answer window over, due time inside the lead", 8800us, 9ms, 1500us, true, 0ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sleepBeforeLooking(c.now, c.wake, c.answerDueFrom, c.spin), c.sleep) << c.what;
    }
}

TEST(BusyWait, SpareCoresFromTheRunnableCount) {
    struct Case {
        const char* loadavg;
        unsigned cores;
        bool spare;
    };
    const Case cases[] = {
        {"0.52 0.58 0.59 1/221 15679\n", 15, true},
        {"0.52 0.58 0.59 7/221 15679\n", 15, true},
        {"15.2 9.58 4.59 8/221 15679\n", 15, false},
        {"15.2 9.58 4.59 16/221 15679\n", 15, false},
        {"0.00 0.00 0.00 1/80 99\n", 1, false},  // one core: a spinner takes it from the host
        {"0.00 0.00 0.00 1/80 99\n", 2, true},
        {"", 15, false},
        {"0.52 0.58 0.59", 15, false},
        {"0.52 0.58 0.59 x/221 15679", 15, false},
        {"0.52 0.58 0.59 3", 15, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spareCores(c.loadavg, c.cores), c.spare) << '"' << c.loadavg << "\" on " << c.cores;
    }
}

}  // namespace
}  // namespace corvexia::target
