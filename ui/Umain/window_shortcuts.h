// Keys for the window's commands, beside the mouse: they press the buttons, whose
// captions stay as they are.
//   Ctrl+O  the Flash row's Open    Ctrl+E  the EEPROM row's Open
//   Ctrl+R  Reset                   Ctrl+L  LockBit
//   F1      About                   Ctrl+Q  Exit
#pragma once

namespace corvexia {

class TDizoMain;

void AddWindowShortcuts(TDizoMain& window);

}  // namespace corvexia
