// The hints in the operator's words, the same on every system that gives them.
#include "serial/open_hint.h"

#include <algorithm>

namespace corvexia {

namespace {

const std::string ModemManagerAdvice =
    "ModemManager opens new serial devices to look for modems. Stop it with\n"
    "    sudo systemctl stop ModemManager\n"
    "or keep it away from this device with a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\".";

std::string holderList(const std::vector<PortHolder>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
        text += holders[i].program + " (process " + std::to_string(holders[i].pid) + ")";
    }
    return text;
}

}  // namespace

std::string openHintText(const OpenHint& hint) {
    switch (hint.kind) {
        case OpenHint::Kind::None:
            return {};
        case OpenHint::Kind::PermissionDenied:
            if (hint.group.empty())
                return "Permission denied: " + hint.device + " may be opened by " +
                       (hint.owner.empty() ? std::string("its owner") : hint.owner) + " only.";
            return "Permission denied: " + hint.device + " may be opened by the members of the group " + hint.group +
                   ". Join it with\n    sudo usermod -aG " + hint.group + " $USER\nthen log in again.";
        case OpenHint::Kind::Busy: {
            const bool modemManagerHolds =
                std::any_of(hint.holders.begin(), hint.holders.end(),
                            [](const PortHolder& h) { return h.program == ModemManagerProgram; });
            if (hint.holders.empty())
                return "The port is busy: another program has it open." +
                       (hint.modemManagerRunning ? "\nModemManager is running and may be the one. " + ModemManagerAdvice
                                                 : std::string());
            return "The port is busy: " + holderList(hint.holders) + (hint.holders.size() == 1 ? " has" : " have") +
                   " it open." + (modemManagerHolds ? "\n" + ModemManagerAdvice : std::string());
        }
    }
    return {};
}

}  // namespace corvexia
