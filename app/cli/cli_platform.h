// What the command line needs of the system besides the serial port: Ctrl-C and whether
// standard error is a terminal. One file per system.
#pragma once

#include <cstddef>
#include <string>

namespace corvexia::cli {

// From here on Ctrl-C (SIGINT, SIGTERM, SIGHUP; the console's control events on Windows)
// only sets the flag that interruptRequested() reads; a second one ends the program at
// once, by that same signal.
void installInterruptHandler();
bool interruptRequested();

// The run's end, once its summary is out: a run ended by SIGTERM or SIGHUP ends the process
// by that signal, so that its caller sees what ended it; any other run (Ctrl-C included,
// which ends with ExitInterrupted) returns exitCode.
int endOfRun(int exitCode);

// This machine's name, a station's name in the board records by default.
std::string hostName();

// Standard error is a terminal that takes the cursor movements of the progress block (on
// Windows the console is switched to them where it can be); TERM=dumb is the caller's.
bool errorStreamIsTerminal();
// The width of that terminal in columns; 0 when the system does not tell.
std::size_t errorStreamColumns();

}  // namespace corvexia::cli
