// The report of a conversation: plain "key: value" lines for people and scripts, and JSON.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "boot_loader.h"

namespace corvexia::target {

struct TurnaroundFigures {
    std::size_t samples = 0;
    // Nearest-rank percentiles, in milliseconds; empty without samples.
    std::optional<double> medianMs;
    std::optional<double> p99Ms;
    std::optional<double> maxMs;
};

TurnaroundFigures turnaroundFigures(std::span<const Nanos> turnarounds);

std::string summaryText(const ConversationSummary& summary);
// `realTime`: whether the target's waits ran at real-time priority at any time of the run.
std::string summaryJson(std::string_view device, bool realTime, std::span<const ConversationSummary> conversations);

}  // namespace corvexia::target
