#include "busy_wait.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace corvexia::target {

Nanos sleepBeforeLooking(Nanos now, Nanos wake, std::optional<Nanos> answerDueFrom, bool spin, const BusyWait& busy) {
    const Nanos untilWake = std::max(wake - now, Nanos{0});
    if (!spin) return untilWake;
    Nanos wakeAt = wake;
    if (answerDueFrom) {
        if (now >= *answerDueFrom - busy.lead && now < *answerDueFrom + busy.answerWindow) return Nanos{0};
        // The answer window comes first: wake before it.
        if (now < *answerDueFrom) wakeAt = std::min(wakeAt, *answerDueFrom);
    }
    const Nanos sleep = wakeAt - busy.lead - now;
    return std::max(sleep, Nanos{0});
}

bool spareCores(std::string_view loadavg, unsigned cores) {
    // "0.52 0.58 0.59 3/221 15679": the fourth field is runnable/all threads.
    std::size_t field = 0;
    std::size_t at = 0;
    while (field < 3) {
        at = loadavg.find(' ', at);
        if (at == std::string_view::npos) return false;
        ++at;
        ++field;
    }
    unsigned runnable = 0;
    const char* begin = loadavg.data() + at;
    const char* end = loadavg.data() + loadavg.size();
    const auto [stop, error] = std::from_chars(begin, end, runnable);
    if (error != std::errc{} || stop == end || *stop != '/') return false;
    return cores > 1 && runnable * 2 <= cores;
}

bool spareCoresNow() {
    std::ifstream file("/proc/loadavg");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return spareCores(text, std::thread::hardware_concurrency());
}

}  // namespace corvexia::target
