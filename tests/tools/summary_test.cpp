#include "summary.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvexia::target {
namespace {

using namespace std::chrono_literals;

TEST(TurnaroundFigures, NearestRankPercentiles) {
    std::vector<Nanos> samples;
    for (int i = 100; i >= 1; --i) samples.push_back(Nanos(i * 1ms));
    const auto figures = turnaroundFigures(samples);
    EXPECT_EQ(figures.samples, 100u);
    EXPECT_DOUBLE_EQ(*figures.medianMs, 50.0);
    EXPECT_DOUBLE_EQ(*figures.p99Ms, 99.0);
    EXPECT_DOUBLE_EQ(*figures.maxMs, 100.0);

    const std::vector<Nanos> one{Nanos(1234567)};
    const auto single = turnaroundFigures(one);
    EXPECT_DOUBLE_EQ(*single.medianMs, 1.234567);
    EXPECT_DOUBLE_EQ(*single.p99Ms, 1.234567);

    const auto none = turnaroundFigures({});
    EXPECT_EQ(none.samples, 0u);
    EXPECT_FALSE(none.medianMs);
}

ConversationSummary sample() {
    ConversationSummary summary;
    summary.number = 2;
    summary.end = ConversationEnd::Drop;
    summary.state = "awaiting flash record 3 (0 of 259 bytes)";
    summary.device = "ATmega32";
    summary.flash.requested = true;
    summary.flash.outcome = TransferOutcome::Open;
    summary.flash.records = 4;
    summary.flash.beyondMemory = 1;
    summary.lockReceived = {{0xEF, 0x11}};
    summary.lockOutcome = LockOutcome::Rejected;
    summary.lockByte = 0xFF;
    summary.bytesSent = 10;
    summary.bytesReceived = 950;
    summary.wireBaud = 9600;
    summary.totalTime = 1234567us;
    summary.turnarounds = {Nanos(1500us), Nanos(250us)};
    return summary;
}

TEST(SummaryText, PlainLinesBetweenTheMarkers) {
    const std::string text = summaryText(sample());
    EXPECT_EQ(text.substr(0, 10), "SUMMARY 2\n");
    EXPECT_EQ(text.substr(text.size() - 14), "END SUMMARY 2\n");
    for (const char* line :
         {"\nend: drop\n", "\nstate: awaiting flash record 3 (0 of 259 bytes)\n", "\nhost line: unknown\n",
          "\nflash records: 4\n", "\nlock bits received: 0xEF 0x11\n", "\nrecords received: 4\n", "\nerrors: 2\n",
          "\nlock byte: 0xFF\n", "\nwire time ms: 1000.000\n", "\ntotal time ms: 1234.567\n",
          "\nturnaround ms: median 0.250 p99 1.500 max 1.500 samples 2\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(SummaryJson, EveryConversationSoFar) {
    const std::vector<ConversationSummary> conversations{sample(), sample()};
    const std::string json = summaryJson("ATmega32", true, conversations);
    EXPECT_EQ(
        json.find("{\n  \"device\": \"ATmega32\",\n  \"real_time\": true,\n  \"conversations\": [\n    {\"number\": 2"),
        0u);
    for (const char* field : {"\"end\": \"drop\"", "\"errors\": 2", "\"received\": [239, 17]",
                              "\"wire_time_ms\": 1000.000", "\"turnaround_ms\": {\"samples\": 2, \"median\": 0.250",
                              "\"host_line\": null", "\"beyond_end\": 1, \"boot_section\": 0"}) {
        EXPECT_NE(json.find(field), std::string::npos) << field;
    }
    EXPECT_EQ(summaryJson("ATmega8", false, {}),
              "{\n  \"device\": \"ATmega8\",\n  \"real_time\": false,\n  \"conversations\": []\n}\n");
}

}  // namespace
}  // namespace corvexia::target
