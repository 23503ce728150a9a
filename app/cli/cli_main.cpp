// corvexia-cli: the command-line face of Corvexia. The same core, link and receive loop as
// the window; each port's receive thread owns its core, so no event loop is needed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "app/cli/cli_options.h"
#include "app/cli/cli_platform.h"
#include "app/cli/port_session.h"
#include "protocol/programmer.h"
#include "protocol/stand_ins.h"
#include "serial/port_list.h"

namespace corvexia::cli {
namespace {

constexpr auto EndWait = std::chrono::seconds(5);
constexpr auto PollInterval = std::chrono::milliseconds(20);

// Reads a HEX file through a core of its own, as a port's core will, and keeps what the
// window would have shown about a failure.
class CheckDisplay final : public OperatorDisplay {
public:
    explicit CheckDisplay(std::string path) : path_(std::move(path)) {}
    void AddMessage(const std::string& text) override { lastMessage = text; }
    void ClearMessages() override {}
    void SetStatusText(const std::string& text) override { status = text; }
    void SetStatusColor(StatusColor) override {}
    void SetGaugeShowText(bool) override {}
    void SetGaugeProgress(int) override {}
    void SetGaugeMaxValue(int) override {}
    void SetTargetInfo(TargetField, const std::string&) override {}
    std::string FileBoxText(FileBox) const override { return path_; }
    void ReportError(const std::string& text) override { error = text; }

    std::string lastMessage, status, error;

private:
    std::string path_;
};

bool checkImageFile(FileBox box, const std::string& path, CliOutput& output) {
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
    CheckDisplay display(path);
    SilentLink link;
    SteadyTickClock clock;
    DefaultLockBits lockBits;
    Programmer core(display, link, clock, lockBits);
    const bool flash = box == FileBox::Flash;
    core.SetFlashEnabled(flash);
    core.SetEepromEnabled(!flash);
    core.SetFileName(box, path);
    const bool ok = flash ? core.LoadFlashHex(false) : core.LoadEepromHex(false);
    if (!ok) return fail(path + ": " + (!display.error.empty() ? display.error : display.lastMessage));
    if (flash && core.State().FlashPageCount == 0) return fail(path + ": no data for the Flash");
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

int run(CliOptions& options) {
    if (options.listPorts) return listPorts(options.output.json);
    // A dumb terminal (an editor's shell buffer, or the terminal of a program under Wine,
    // whose console passes the movements on mangled) shows the cursor movements as text.
    const char* terminalType = std::getenv("TERM");
    const bool dumbTerminal = terminalType != nullptr && std::string_view(terminalType) == "dumb";
    options.output.terminal = !dumbTerminal && errorStreamIsTerminal();
    options.output.columns = options.output.terminal ? errorStreamColumns() : 0;
    CliOutput output(options.output, stdout, stderr);
    if (!options.flashFile.empty() && !checkImageFile(FileBox::Flash, options.flashFile, output)) return ExitBadFile;
    if (!options.eepromFile.empty() && !checkImageFile(FileBox::Eeprom, options.eepromFile, output)) return ExitBadFile;

    installInterruptHandler();
    const int baudIndex =
        static_cast<int>(std::find(BaudRateTable.begin(), BaudRateTable.end(), options.baud) - BaudRateTable.begin());
    std::vector<std::unique_ptr<PortSession>> sessions;
    for (const std::string& port : options.ports) {
        SessionSettings settings{
            port,           baudIndex,     options.flashFile, options.eepromFile, options.lockItems, options.resetText,
            options.boards, options.limits};
        sessions.push_back(std::make_unique<PortSession>(std::move(settings), output));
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

    std::vector<std::pair<std::string, BoardReport>> boards;
    bool failed = false;
    for (auto& session : sessions)
        for (BoardReport& board : session->Boards()) {
            failed = failed || board.result != BoardResult::Programmed;
            boards.emplace_back(session->Port(), std::move(board));
        }
    const bool interrupted = interruptRequested();
    // A board whose line is missing from the log or from the JSON events is not reported as
    // done; nor is a run whose summary event was lost.
    failed = failed || output.OutputLost();
    const int code = interrupted ? ExitInterrupted : failed ? ExitBoardFailed : ExitProgrammed;
    output.Summary(boards, Clock::now() - start, interrupted, code);
    return code == ExitProgrammed && output.OutputLost() ? ExitBoardFailed : code;
}

}  // namespace
}  // namespace corvexia::cli

int main(int argc, char** argv) {
    corvexia::cli::ParseOutcome parsed = corvexia::cli::parseCommandLine(argc, argv);
    if (!parsed.options) return parsed.exitCode;
    return corvexia::cli::run(*parsed.options);
}
