// The command line's options from arbitrary arguments: no crash, no hang, and what a parse
// that succeeds gives holds what the run relies on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "tests/fuzz/fuzz_check.h"

using namespace corvexia::cli;

namespace {

// Usage messages and help go to the null device while the options are parsed, so that they
// do not flood the fuzzer's own output, which it writes on the same streams.
class Muted {
public:
    Muted() {
        std::fflush(nullptr);
        ::dup2(null(), STDOUT_FILENO);
        ::dup2(null(), STDERR_FILENO);
    }
    ~Muted() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::dup2(saved().first, STDOUT_FILENO);
        ::dup2(saved().second, STDERR_FILENO);
    }

private:
    static int null() {
        static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return fd;
    }
    static std::pair<int, int> saved() {
        static const std::pair<int, int> fds{::dup(STDOUT_FILENO), ::dup(STDERR_FILENO)};
        return fds;
    }
    const std::pair<int, int> keep_ = saved();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The arguments: the input split at NUL bytes.
    std::vector<std::string> arguments{"corvexia-cli"};
    std::string current;
    for (std::size_t i = 0; i < size && arguments.size() < 24; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) arguments.push_back(current);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Built once: the option set costs far more than a parse.
    static CommandLineParser parser;
    const ParseOutcome outcome = [&] {
        const Muted muted;
        return parser.Parse(static_cast<int>(arguments.size()), argv.data());
    }();
    if (!outcome.options) {
        FUZZ_CHECK(outcome.exitCode == ExitProgrammed || outcome.exitCode == ExitUsage);
        return 0;
    }
    const CliOptions& options = *outcome.options;
    if (options.listPorts) return 0;
    FUZZ_CHECK(!options.ports.empty());
    for (const std::string& port : options.ports) FUZZ_CHECK(!port.empty());
    FUZZ_CHECK(!options.flashFile.empty() || !options.eepromFile.empty() || options.lockItems);
    if (options.lockItems) {
        FUZZ_CHECK(options.lockItems->first >= 0 && options.lockItems->first <= 3);
        FUZZ_CHECK(options.lockItems->second >= 0 && options.lockItems->second <= 3);
    }
    FUZZ_CHECK(options.baud > 0);
    FUZZ_CHECK(options.limits.beforeConversation >= Clock::duration::zero());
    FUZZ_CHECK(options.limits.inConversation > Clock::duration::zero());
    return 0;
}
