// What the command line needs of the system besides the serial port: Ctrl-C, whether
// standard error is a terminal, and why a port could not be opened. One file per system.
#pragma once

#include <string>

namespace corvexia::cli {

// From here on Ctrl-C (SIGINT, SIGTERM; the console's control events on Windows) only
// sets the flag that interruptRequested() reads; a second one ends the program at once.
void installInterruptHandler();
bool interruptRequested();

// Standard error is a terminal that understands the cursor movements of the progress
// block (on Windows the console is switched to them where it can be).
bool errorStreamIsTerminal();

enum class PortProblem { Missing, NoPermission, Busy };

struct PortProblemReport {
    PortProblem problem = PortProblem::Busy;
    std::string text;  // for the operator: what is wrong and, where known, what to do
};

// Why name, which could not be opened, is not to be had.
PortProblemReport describePortProblem(const std::string& name);

}  // namespace corvexia::cli
