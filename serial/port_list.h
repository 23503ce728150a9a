// The system's list of serial ports, one implementation per operating system.
#pragma once

#include <string>
#include <vector>

namespace corvexia {

// The serial ports the system knows, in the order in which it gives them, each a name the
// port's open call accepts.
std::vector<std::string> systemPortNames();

// Whether a saved port name that the system's list lacks may still be offered: where
// virtual ports (pseudo-terminals, their links) never appear in that list, a saved name
// that opens as a terminal joins it, or the operator could never choose one.
bool unlistedPortJoinsList(const std::string& name);

}  // namespace corvexia
