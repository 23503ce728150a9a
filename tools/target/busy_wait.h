// How long the target's loop may sleep before it looks at the line and the clock again.
//
// A chip polls its UART and counts its own cycles: it is never late for a due time and sees
// the host's answer as it arrives. A process that sleeps wakes tens of microseconds after
// its time on an idle machine (longer in a virtual one), and every such wake-up would be
// counted against the host. With busy waiting on, the loop sleeps only until shortly before
// the next due time, and from then on, and while the host's answer is due, it looks without
// sleeping. Spinning is worth its core only while the machine has idle ones: on a busy
// machine a spinner gives its turns away and answers later than a sleeper.
#pragma once

#include <optional>
#include <string_view>

#include "boot_loader.h"

namespace corvexia::target {

struct BusyWait {
    // How long before a due time the loop stops sleeping.
    Nanos lead;
    // How long after its command's last bit the target keeps looking for the host's answer.
    Nanos answerWindow;
};

constexpr BusyWait DefaultBusyWait{Nanos{300'000}, Nanos{1'000'000}};

// The sleep before the next look: 0 means look again at once (after giving the core to
// anything else that is waiting for it). `wake` is the next due time, `answerDueFrom` when
// the host's answer may begin (the command's last bit), if the target awaits one.
Nanos sleepBeforeLooking(Nanos now, Nanos wake, std::optional<Nanos> answerDueFrom, bool spin,
                         const BusyWait& busy = DefaultBusyWait);

// Whether the machine has cores to spare for spinning, from the text of /proc/loadavg (its
// fourth field counts the runnable threads) and the number of cores: at most half of them
// busy. Unreadable text counts as a busy machine.
bool spareCores(std::string_view loadavg, unsigned cores);

// The same, read from this machine now.
bool spareCoresNow();

}  // namespace corvexia::target
