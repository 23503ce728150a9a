// The texts the core shows in the status line, where more than one of its units shows
// the same one.
#pragma once

namespace corvexia {

constexpr const char* ProgrammingText = "Programming...... Please wait.";
constexpr const char* FinishedText = "Succesful finished, Waiting for next target";
constexpr const char* ReadyText = "Ready, Waiting for target";
constexpr const char* NoFileText = "No File...... Open file first!";

}  // namespace corvexia
