/*
 * Turns the outcome of opening a port into the message boxes to show, as plain data in display
 * order, without showing them. A port that cannot be opened or set up gives a box with the cause
 * and then the "in use" box; having no port, or hearing no pings, gives a single box.
 */
#include "ui/display/port_messages.h"

#include <algorithm>

namespace corvexia {

namespace {

constexpr const char* Caption = "Corvexia";
constexpr const char* NoPortText = "No fine port...... Please check port!";
constexpr const char* PortInUseText = "Port already in use!";
constexpr const char* ErrorOpeningText = "Error Opening ";
constexpr const char* GetStateErrorText = "Get COMM Port Status ERROR!";
constexpr const char* SetStateErrorText = "Set COMM Port Status ERROR!";

// What the system can tell about a failed open, set off from the design's text before it.
std::string hintAfter(const OpenHint& hint) {
    // An empty hint adds nothing, so no blank lines trail the text.
    const std::string text = openHintText(hint);
    return text.empty() ? text : "\n\n" + text;
}

}  // namespace

std::vector<PortMessage> PortMessages(const OpenOutcome& outcome) {
    const PortMessage inUse{PortMessage::Captioned, PortInUseText, Caption};
    switch (outcome.failure) {
        case OpenOutcome::Failure::None:
            return {};
        case OpenOutcome::Failure::NoPort: {
            std::string text = NoPortText;
            // All the unavailable ports share one box, each hint in a paragraph of its own.
            for (const OpenHint& hint : outcome.unavailable) text += hintAfter(hint);
            return {{PortMessage::Captioned, text, Caption}};
        }
        case OpenOutcome::Failure::CannotOpen:
            return {{PortMessage::ErrorDialog, ErrorOpeningText + outcome.port + hintAfter(outcome.hint), ""}, inUse};
        case OpenOutcome::Failure::CannotGetState:
            return {{PortMessage::Plain, GetStateErrorText, ""}, inUse};
        case OpenOutcome::Failure::CannotSetState:
            return {{PortMessage::Plain, SetStateErrorText, ""}, inUse};
        case OpenOutcome::Failure::SpeedRefused:
            // The std::string is needed: two C strings cannot be joined with +.
            return {{PortMessage::Plain, std::string(SetStateErrorText) + "\n\n" + SpeedRefusedText(outcome), ""},
                    inUse};
        case OpenOutcome::Failure::NoPings:
            return {{PortMessage::Plain, NoPingsText(outcome), ""}};
    }
    // Reached only by a value that is none of the cases above; it shows no box.
    return {};
}

std::string SpeedRefusedText(const OpenOutcome& outcome) {
    return outcome.port + " does not take " + std::to_string(outcome.baudRate) +
           " bit/s: the system or the adapter's driver refuses that speed";
}

std::string NoPingsText(const OpenOutcome& outcome) {
    // The extremes are looked up, so the speeds may stand in any order, but the list must not be
    // empty, as the results are dereferenced.
    return "no boot loader's pings heard on " + outcome.port + " at any speed from " +
           std::to_string(*std::min_element(PingSearchSpeeds.begin(), PingSearchSpeeds.end())) + " to " +
           std::to_string(*std::max_element(PingSearchSpeeds.begin(), PingSearchSpeeds.end())) + " bit/s";
}

std::string PortLostText(const std::string& port, const std::string& reason) {
    return "Port " + port + " lost: " + reason;
}

}  // namespace corvexia
