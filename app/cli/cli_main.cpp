// corvexia-cli: the command-line face of Corvexia. The same core, link and receive loop as
// the window; each port's receive thread owns its core, so no event loop is needed.
#include "app/cli/cli_options.h"
#include "app/cli/cli_platform.h"
#include "app/cli/cli_run.h"

int main(int argc, char** argv) {
    corvexia::cli::ParseOutcome parsed = corvexia::cli::parseCommandLine(argc, argv);
    if (!parsed.options) return parsed.exitCode;
    return corvexia::cli::endOfRun(corvexia::cli::RunCli(*parsed.options));
}
