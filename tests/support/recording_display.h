// The window's display elements as a recorder, and a core whose events it shows through
// the window's view of the conversation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/recording_core.h"
#include "ui/display/conversation_view.h"
#include "ui/display/gauge_model.h"

namespace corvexia::testing {

class RecordingDisplay final : public OperatorDisplay {
public:
    void AddMessage(const std::string& text) override { messages.push_back(text); }
    void ClearMessages() override { messages.clear(); }
    void SetStatus(const std::string& text, StatusColor color) override {
        status = text;
        statusColor = color;
    }
    void SetGaugeShowText(bool show) override { gauge.SetShowText(show); }
    void SetGaugeProgress(int position) override { gauge.SetProgress(position); }
    void SetGaugeMaxValue(int maximum) override { gauge.SetMaxValue(maximum); }
    void SetTargetInfo(TargetField field, const std::string& text) override { targetInfo[field] = text; }
    void ReportError(const std::string& text) override { errors.push_back(text); }

    std::vector<std::string> messages;
    std::string status;
    std::optional<StatusColor> statusColor;
    GaugeModel gauge;
    std::map<TargetField, std::string> targetInfo;
    std::vector<std::string> errors;
};

// The core's events, shown as the window shows them.
class ShownConversation final : public ConversationListener {
public:
    void Notify(const ConversationEvent& event) override { view.Notify(event); }
    RecordingDisplay display;
    ConversationView view{display};
};

using ShowingCore = CoreRig<ShownConversation>;

}  // namespace corvexia::testing
