// The fonts of the operator interface. Each names the Windows face first and then the
// closest faces a Linux desktop has (metric-compatible where there is one), so the
// window keeps its proportions wherever it runs.
#pragma once

#include <QFont>

namespace corvexia {

// "MS Sans Serif", the window's own font.
QFont windowFont(int pixelSize);
// "Arial": group captions and the controls in the groups.
QFont arialFont(int pixelSize, bool bold = false);
// "굴림" (Gulim): the About box.
QFont gulimFont(int pixelSize, bool bold = false);
// "Courier New": the About box's contact lines.
QFont courierFont(int pixelSize);

}  // namespace corvexia
