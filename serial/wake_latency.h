// A thread that only wakes to answer a byte asks the scheduler to run it soon after it
// wakes rather than to give it long turns: on Linux a short time slice (EEVDF's custom
// slice), at the thread's own priority. A thread outside the ordinary class (real-time,
// batch, idle) is left as it is. Where the system has no such request it does nothing.
// One implementation per operating system.
#pragma once

namespace corvexia {

void requestShortWakeLatency();

}  // namespace corvexia
