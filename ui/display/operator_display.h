// The window's four display elements as the operator sees them: the message list, the
// status line, the progress gauge and the Target Information fields, and the message box
// for an error. The window implements it with widgets; tests record it.
#pragma once

#include <string>

#include "protocol/commands.h"

namespace corvexia {

// The status line's text colour: the one it has when the window is made, or the colour
// that tells the operator something went wrong.
enum class StatusColor { Default, Error };

class OperatorDisplay {
public:
    virtual ~OperatorDisplay() = default;

    // Appends a line to the message list and makes it the selected, visible line.
    virtual void AddMessage(const std::string& text) = 0;
    // Empties the message list (only the Reset button does this).
    virtual void ClearMessages() = 0;
    virtual void SetStatus(const std::string& text, StatusColor color) = 0;
    virtual void SetGaugeShowText(bool show) = 0;
    // Clamped by the gauge to its minimum and maximum.
    virtual void SetGaugeProgress(int position) = 0;
    // 0 is ignored; a maximum below the position pulls the position down.
    virtual void SetGaugeMaxValue(int maximum) = 0;
    virtual void SetTargetInfo(TargetField field, const std::string& text) = 0;
    // An error shown in a message box. It may be called from inside the dispatcher, so it
    // must not hold up the caller until the operator answers.
    virtual void ReportError(const std::string& text) = 0;
};

}  // namespace corvexia
