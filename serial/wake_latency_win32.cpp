#include "serial/wake_latency.h"

namespace corvexia {

// Windows boosts a thread that a completed read wakes; there is nothing to ask for.
void requestShortWakeLatency() {}

}  // namespace corvexia
