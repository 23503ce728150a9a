#include "app/cli/cli_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "app/cli/cli_platform.h"
#include "app/cli/port_session.h"
#include "images/hex_file.h"
#include "serial/port_list.h"
#include "ui/display/conversation_view.h"

namespace corvexia::cli {
namespace {

constexpr auto EndWait = std::chrono::seconds(5);
constexpr auto PollInterval = std::chrono::milliseconds(20);

// Reads a HEX file as a port's core will, before any port is opened.
bool checkImageFile(HexFileKind kind, const std::string& path, CliOutput& output) {
    auto fail = [&](const std::string& text) {
        output.Plain("corvexia-cli: " + text);
        output.JsonEvent(nlohmann::json{{"event", "error"}, {"file", path}, {"message", text}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace));
        return false;
    };
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return fail(path + ": no such file");
    // Each port's core reads the file again: a pipe or a device would give its bytes once.
    if (!std::filesystem::is_regular_file(status)) return fail(path + ": not a regular file");
    const bool flash = kind == HexFileKind::Flash;
    const HexFileOutcome outcome = flash ? ReadFlashFile(path, *std::make_unique<FlashImage>())
                                         : ReadEepromFile(path, *std::make_unique<EepromRecords>());
    if (!outcome.ok()) return fail(path + ": " + HexFileFailureText(outcome));
    if (flash && outcome.count == 0) return fail(path + ": no data for the Flash");
    return true;
}

int listPorts(bool json) {
    for (const PortInfo& port : systemPorts()) {
        if (json) {
            std::printf("%s\n", nlohmann::json{{"event", "port"},
                                               {"name", port.name},
                                               {"description", port.description},
                                               {"serial_number", port.serialNumber}}
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                    .c_str());
        } else {
            std::printf("%s\t%s\t%s\n", port.name.c_str(), port.description.c_str(), port.serialNumber.c_str());
        }
    }
    return ExitProgrammed;
}

void stopAll(std::vector<std::unique_ptr<PortSession>>& sessions) {
    for (auto& session : sessions) session->Stop();
    for (auto& session : sessions) session->WaitForEnd(EndWait);
}

}  // namespace

int RunCli(CliOptions& options, const PortBackend& backend) {
    if (options.listPorts) return listPorts(options.output.json);
    // A dumb terminal (an editor's shell buffer, or the terminal of a program under Wine,
    // whose console passes the movements on mangled) shows the cursor movements as text.
    const char* terminalType = std::getenv("TERM");
    const bool dumbTerminal = terminalType != nullptr && std::string_view(terminalType) == "dumb";
    options.output.terminal = !dumbTerminal && errorStreamIsTerminal();
    options.output.columns = options.output.terminal ? errorStreamColumns() : 0;
    CliOutput output(options.output, stdout, stderr);
    if (!options.flashFile.empty() && !checkImageFile(HexFileKind::Flash, options.flashFile, output))
        return ExitBadFile;
    if (!options.eepromFile.empty() && !checkImageFile(HexFileKind::Eeprom, options.eepromFile, output))
        return ExitBadFile;

    installInterruptHandler();
    std::vector<std::unique_ptr<PortSession>> sessions;
    for (const std::string& port : options.ports) {
        SessionSettings settings{
            port,           options.baud,  options.flashFile, options.eepromFile, options.lockItems, options.resetText,
            options.boards, options.limits};
        sessions.push_back(std::make_unique<PortSession>(std::move(settings), output, backend));
        if (!sessions.back()->LoadImages()) return ExitBadFile;
    }
    // Opened once the files have been read, so that a run that ends at a bad file leaves no
    // empty log behind.
    std::string error;
    if (!output.LogOpen(error)) {
        std::fprintf(stderr, "corvexia-cli: %s\n", error.c_str());
        return ExitUsage;
    }
    output.SetPorts(options.ports);

    // Every port is opened before any reset text goes out, so a port that cannot be had
    // stops the run before a single board has begun.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        PortSession& session = *sessions[i];
        if (!session.Open()) {
            output.Error(session.Port(), session.OpenProblem());
            sessions.resize(i + 1);
            stopAll(sessions);
            return ExitPortUnavailable;
        }
    }
    const Clock::time_point start = Clock::now();
    for (auto& session : sessions) output.PortOpened(session->Port(), options.baud);
    for (auto& session : sessions) session->Begin();

    auto allEnded = [&] {
        return std::all_of(sessions.begin(), sessions.end(), [](const auto& session) { return session->Ended(); });
    };
    while (!allEnded()) std::this_thread::sleep_for(PollInterval);
    for (auto& session : sessions) session->WaitForEnd(EndWait);

    BoardCounts counts;
    for (auto& session : sessions) counts += session->Counts();
    bool failed = counts.failed > 0 || counts.interrupted > 0;
    const bool interrupted = interruptRequested();
    // A board whose line is missing from the log or from the JSON events is not reported as
    // done; nor is a run whose summary event was lost.
    failed = failed || output.OutputLost();
    const int code = interrupted ? ExitInterrupted : failed ? ExitBoardFailed : ExitProgrammed;
    output.Summary(counts, Clock::now() - start, interrupted, code);
    return code == ExitProgrammed && output.OutputLost() ? ExitBoardFailed : code;
}

}  // namespace corvexia::cli
