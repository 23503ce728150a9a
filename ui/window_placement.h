// Dialogs of the operator interface open centred on the main window.
#pragma once

class QWidget;

namespace corvexia {

// Moves window so that its middle lies on the middle of owner; with no owner, on the
// middle of the screen.
void placeCentredOn(QWidget& window, const QWidget* owner);

}  // namespace corvexia
