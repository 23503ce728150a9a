// The write loop of the Win32 back end against a scripted driver: partial writes are
// finished, isolated stalls and line errors are ridden out, and a driver that keeps
// taking nothing, fails in a row or has gone ends the run instead of looping for ever.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serial/write_run.h"

namespace corvexia::testing {
namespace {

constexpr std::uint32_t LineError = 1117;  // ERROR_IO_DEVICE: a single bad call
constexpr std::uint32_t GoneError = 21;    // ERROR_NOT_READY: the device has gone

// Answers each write call from the script; once the script is used up, every call
// succeeds with nothing taken, as the faulty driver did.
struct ScriptedDriver {
    std::vector<WriteCall> script;
    std::size_t calls = 0;
    int clears = 0;
    std::size_t stopAfterCalls = SIZE_MAX;
    std::vector<std::uint8_t> taken;

    bool stopped() const { return calls >= stopAfterCalls; }
    WriteCall write(const std::uint8_t* data, std::size_t count) {
        const WriteCall call = calls < script.size() ? script[calls] : WriteCall{true, 0, 0};
        ++calls;
        if (call.succeeded) taken.insert(taken.end(), data, data + std::min(call.put, count));
        return call;
    }
    static bool gone(std::uint32_t error) { return error == GoneError; }
    void clearErrors() { ++clears; }
};

WriteCall took(std::size_t n) {
    return {true, n, 0};
}
WriteCall failed(std::uint32_t error) {
    return {false, 0, error};
}

struct Case {
    std::string name;
    std::vector<WriteCall> script;
    std::size_t stopAfterCalls;
    WriteRunResult expected;
    std::size_t expectedCalls;
    int expectedClears;
};

class WriteRunTest : public ::testing::TestWithParam<Case> {};

TEST_P(WriteRunTest, EndsAsExpected) {
    const Case& c = GetParam();
    const std::vector<std::uint8_t> run{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ScriptedDriver driver;
    driver.script = c.script;
    driver.stopAfterCalls = c.stopAfterCalls;
    const WriteRunResult result = writeRun(driver, run.data(), run.size());
    EXPECT_EQ(result.end, c.expected.end);
    EXPECT_EQ(result.count, c.expected.count);
    EXPECT_EQ(result.error, c.expected.error);
    EXPECT_EQ(driver.calls, c.expectedCalls);
    EXPECT_EQ(driver.clears, c.expectedClears);
    // What the driver took is the front of the run, each byte once.
    EXPECT_EQ(driver.taken, std::vector<std::uint8_t>(run.begin(), run.begin() + static_cast<long>(result.count)));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, WriteRunTest,
    ::testing::Values(
        Case{"WholeRunAtOnce", {took(10)}, SIZE_MAX, {10, WriteRunEnd::Done, 0}, 1, 0},
        Case{"PartsAreFinished", {took(3), took(4), took(3)}, SIZE_MAX, {10, WriteRunEnd::Done, 0}, 3, 0},
        // Two calls that take nothing, then progress: the count starts afresh.
        Case{"IsolatedStallsAreRiddenOut",
             {took(2), took(0), took(0), took(3), took(0), took(0), took(5)},
             SIZE_MAX,
             {10, WriteRunEnd::Done, 0},
             7,
             0},
        // The fault seen on a real driver: success with nothing written, for ever.
        Case{"SuccessWithNothingTakenEndsTheRun", {took(4)}, SIZE_MAX, {4, WriteRunEnd::Stalled, 0}, 4, 0},
        Case{"ALineErrorIsClearedAndTheRestGoesOut",
             {took(4), failed(LineError), took(6)},
             SIZE_MAX,
             {10, WriteRunEnd::Done, 0},
             3,
             1},
        Case{"LineErrorsInARowEndTheRun",
             {failed(LineError), failed(LineError), failed(LineError)},
             SIZE_MAX,
             {0, WriteRunEnd::Failing, LineError},
             3,
             3},
        // Failures and empty successes taking turns never go on for ever either.
        Case{"MixedUnproductiveCallsEndTheRun",
             {took(1), failed(LineError), took(0), failed(LineError)},
             SIZE_MAX,
             {1, WriteRunEnd::Failing, LineError},
             4,
             2},
        Case{"AGoneDeviceEndsTheRunAtOnce",
             {took(5), failed(GoneError)},
             SIZE_MAX,
             {5, WriteRunEnd::Gone, GoneError},
             2,
             0},
        // A close() or a loss seen by the other thread ends the run before the next call.
        Case{"AStopEndsTheRunBeforeTheNextCall", {took(2), took(2), took(2)}, 2, {4, WriteRunEnd::Stopped, 0}, 2, 0},
        // A driver that claims more than it was given does not push the count past the run.
        Case{"AnOverclaimIsCappedAtTheRun", {took(6), took(9)}, SIZE_MAX, {10, WriteRunEnd::Done, 0}, 2, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace corvexia::testing
