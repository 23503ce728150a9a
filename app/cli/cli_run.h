// A whole run of the command line once its options are parsed: the files checked, every
// port opened, the boards served, the summary. Its result is the exit code.
#pragma once

#include "app/cli/cli_options.h"
#include "serial/port_connection.h"

namespace corvexia::cli {

// The system's ports unless backend says otherwise (the tests put pseudo-terminals and
// failing ports in their place).
int RunCli(CliOptions& options, const PortBackend& backend = PortBackend::System());

}  // namespace corvexia::cli
