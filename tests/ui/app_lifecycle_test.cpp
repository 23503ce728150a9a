// The real program, started as an operator starts it: a copy of the executable with a
// settings file beside it that names a pseudo-terminal, on the offscreen platform. The
// test plays the target over the terminal and ends the program with a signal.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The target's side of the line.
class TargetLine : public TestPty {
public:
    TargetLine() : TestPty(true) {}
    void send(const Bytes& bytes) const { ASSERT_TRUE(TestPty::send(bytes)); }
    Bytes receive(std::size_t count, std::chrono::milliseconds limit = 5s) const {
        return TestPty::receive(count, limit);
    }
};

// One run of the program from another folder: its settings are found beside the
// executable, whatever the current folder.
class Program : public ChildProcess {
public:
    Program(const std::filesystem::path& executable, const std::filesystem::path& workingFolder)
        : ChildProcess({executable.string()}, {workingFolder, {"QT_QPA_PLATFORM=offscreen"}}) {}

    // The exit status once the program has ended, or -1 when it is still running.
    int waitForExit(std::chrono::milliseconds limit) { return ChildProcess::waitForExit(limit).value_or(-1); }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ProgramTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // The program shows its window, which Qt paints in threads of its own that the
        // race detector reports on (Qt is not built for it); the window tests cover the
        // program's own threads.
        GTEST_SKIP() << "the shown window is painted in Qt's own threads";
#endif
        executable = dir.path() / "corvexia";
        std::filesystem::copy_file(CORVEXIA_EXECUTABLE, executable);
        std::filesystem::create_directory(dir.path() / "elsewhere");
    }

    // Ends the program with the test's signal, once it has its handler on it.
    void endWithSignal(Program& program) {
        ASSERT_TRUE(waitUntil([&] { return program.catches(GetParam()); }, 20s));
        ASSERT_EQ(::kill(program.pid(), GetParam()), 0);
        EXPECT_EQ(program.waitForExit(20s), 0) << "the program ends normally";
    }

    TempDir dir;
    std::filesystem::path executable;
    TargetLine line;
};

TEST_P(ProgramTest, ProgramsTheTargetAndKeepsTheSettingsWhenEndedBySignal) {
    const std::string flashFile = std::string(CORVEXIA_TEST_DATA) + "/flash_lf.hex";
    dir.write("corvexia.INI", "; operator's notes\n[Form]\nTop=40\nLeft=60\n[Comm]\nPort=" + line.name() +
                                  "\nBaudRate ItemIndex=3\n[File]\nFlash Dir=" + flashFile + "\n[Extra]\nKeep=this\n");
    Program program(executable, dir.path() / "elsewhere");

    // The auto-baud ping until the program answers: it has opened the port by then.
    Bytes echo;
    ASSERT_TRUE(waitUntil(
        [&] {
            line.send({0x55});
            echo = line.receive(1, 200ms);
            return echo == Bytes{0x55};
        },
        20s));
    while (!line.receive(1, 300ms).empty()) {
    }

    // Device code (no answer), query, then a Flash run of the one page the file holds.
    line.send({0x44, 0x5E});
    EXPECT_EQ(line.receive(1), Bytes{0x24});
    line.send({0x28, 0x3F});
    Bytes expectedPage(259, 0xFF);
    expectedPage[0] = 0x00;
    expectedPage[1] = 0x00;
    std::uint8_t checksum = 0;
    for (int i = 0; i < 256; ++i) {
        if (i < 16) expectedPage[2 + i] = static_cast<std::uint8_t>(i);
        checksum = static_cast<std::uint8_t>(checksum + expectedPage[2 + i]);
    }
    expectedPage[258] = checksum;
    EXPECT_EQ(line.receive(259), expectedPage);
    line.send({0x7E});
    EXPECT_EQ(line.receive(2), (Bytes{0xFF, 0xFF}));
    line.send({0x7E});
    EXPECT_TRUE(line.receive(1, 300ms).empty()) << "the transfer has ended";

    endWithSignal(program);

    EXPECT_EQ(readFile(dir.path() / "corvexia.INI"),
              "; operator's notes\n[Form]\nTop=40\nLeft=60\nCaption=Corvexia V1.02\n[Comm]\nPort=" + line.name() +
                  "\nBaudRate ItemIndex=3\nBaudRate=57600\n[File]\nFlash Dir=" + flashFile +
                  "\nEEprom Dir=\n[Extra]\nKeep=this\n[Protocol]\nReset=RESET\n");
}

// Without a settings file and a port the program stops in its "No fine port" message; the
// signal closes that and the window, and the new file holds the nine keys.
TEST_P(ProgramTest, FirstRunEndedBySignalWritesANewSettingsFile) {
    Program program(executable, dir.path() / "elsewhere");
    endWithSignal(program);
    const std::string settings = readFile(dir.path() / "corvexia.INI");
    for (const char* line : {"[Form]\nTop=", "\nLeft=", "\nCaption=Corvexia V1.02\n[Comm]\nPort=",
                             "\nBaudRate ItemIndex=4\nBaudRate=115200\n[File]\nFlash Dir=\nEEprom Dir=\n"
                             "[Protocol]\nReset=RESET\n"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << "\nin:\n" << settings;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere" / "corvexia.INI"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace corvexia::testing
