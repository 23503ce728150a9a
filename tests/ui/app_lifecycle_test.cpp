// The real program, started as an operator starts it: a copy of the executable with a
// settings file beside it that names a pseudo-terminal, on the offscreen platform. The
// test plays the target over the terminal and ends the program with a signal.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/hex_image.h"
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
    // The runtime folder, where the window of a settings file meets later starts, is the
    // test's own.
    Program(const std::filesystem::path& executable, const std::filesystem::path& workingFolder,
            std::vector<std::string> arguments = {})
        : ChildProcess(
              withProgram(executable, std::move(arguments)),
              {workingFolder, {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + executable.parent_path().string()}}) {}

    // The exit status once the program has ended, or -1 when it is still running.
    int waitForExit(std::chrono::milliseconds limit) { return ChildProcess::waitForExit(limit).value_or(-1); }

private:
    static std::vector<std::string> withProgram(const std::filesystem::path& executable,
                                                std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), executable.string());
        return arguments;
    }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The auto-baud ping until the program answers: it has opened the port by then. The
// echoes of the pings still on their way are read off.
bool pingAnswered(const TargetLine& line) {
    const bool answered = waitUntil(
        [&] {
            line.send({0x55});
            return line.receive(1, 200ms) == Bytes{0x55};
        },
        20s);
    while (answered && !line.receive(1, 300ms).empty()) {
    }
    return answered;
}

// A Flash page record as it goes on the wire: page number, 256 data bytes (0xFF where the
// file gives nothing), checksum of the data.
Bytes pageRecord(std::uint8_t page, const Bytes& data) {
    Bytes record(259, 0xFF);
    record[0] = 0x00;
    record[1] = page;
    std::copy(data.begin(), data.end(), record.begin() + 2);
    std::uint8_t checksum = 0;
    for (int i = 0; i < 256; ++i) checksum = static_cast<std::uint8_t>(checksum + record[2 + i]);
    record[258] = checksum;
    return record;
}

// A Flash run of flash_two_pages.hex: both pages, then the end marker.
void expectTwoPagesProgrammed(const TargetLine& line) {
    line.send({0x28, 0x3F});
    EXPECT_EQ(line.receive(259), pageRecord(0, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
                                                0x1C, 0x1D, 0x1E, 0x1F}));
    line.send({0x7E});
    EXPECT_EQ(line.receive(259), pageRecord(1, {0xA5, 0x5A, 0x00, 0xFF, 0x12, 0x34, 0x56, 0x78}));
    line.send({0x7E});
    EXPECT_EQ(line.receive(2), (Bytes{0xFF, 0xFF}));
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
        ASSERT_TRUE(program.waitWhileRunning([&] { return program.catches(GetParam()); }, 20s)) << program.Ended();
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

    ASSERT_TRUE(pingAnswered(line));

    // Device code (no answer), query, then a Flash run of the one page the file holds.
    line.send({0x44, 0x5E});
    EXPECT_EQ(line.receive(1), Bytes{0x24});
    line.send({0x28, 0x3F});
    EXPECT_EQ(line.receive(259), pageRecord(0, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                                0x0C, 0x0D, 0x0E, 0x0F}));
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

// An installed copy whose folder this user can't write (a folder of root's, the test
// running the program as nobody; or one without write permission): the settings go to the
// user's configuration folder, made at the first save, and are read from there next time.
TEST(InstalledProgramTest, KeepsItsSettingsInTheUsersConfigurationFolder) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the shown window is painted in Qt's own threads";
#endif
    TempDir dir;
    const auto installed = dir.path() / "opt";
    const auto config = dir.path() / "config";
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(installed);
    std::filesystem::create_directories(home);
    const auto executable = installed / "corvexia";
    std::filesystem::copy_file(CORVEXIA_EXECUTABLE, executable);
    TargetLine line;

    ChildOptions options{dir.path(),
                         {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config.string(), "HOME=" + home.string()}};
    if (::geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        options.user = std::pair<uid_t, gid_t>{nobody, nobody};
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        for (const auto& own : {dir.path(), home}) ASSERT_EQ(::chown(own.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(line.name().c_str(), 0666), 0);
    } else {
        ASSERT_EQ(::chmod(installed.c_str(), 0555), 0);
    }
    const auto settings = config / "corvexia" / "corvexia.INI";
    const auto endWithSignal = [](ChildProcess& program) {
        ASSERT_TRUE(program.waitWhileRunning([&] { return program.catches(SIGTERM); }, 20s)) << program.Ended();
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.waitForExit(20s), 0) << program.errors();
    };

    {
        ChildProcess first({executable.string()}, options);
        endWithSignal(first);
    }
    EXPECT_FALSE(std::filesystem::exists(installed / "corvexia.INI"));
    const std::string written = readFile(settings);
    // Port= holds the machine's first serial port, if it has one, as on any first run.
    EXPECT_TRUE(std::regex_search(written, std::regex("\\[Comm\\]\nPort=[^\n]*\nBaudRate ItemIndex=4\n"))) << written;

    // The next run finds the port the operator set there.
    {
        std::ofstream(settings) << "[Comm]\nPort=" << line.name() << "\n";
        ChildProcess second({executable.string()}, options);
        Bytes echo;
        EXPECT_TRUE(waitUntil(
            [&] {
                line.send({0x55});
                echo = line.receive(1, 200ms);
                return echo == Bytes{0x55};
            },
            20s));
        endWithSignal(second);
    }
    EXPECT_NE(readFile(settings).find("Port=" + line.name() + "\n"), std::string::npos);
    if (::geteuid() != 0) ::chmod(installed.c_str(), 0755);
}

// A target that stops reading in the middle of a Flash run: the terminal's buffer fills
// and the program's write can't finish. One signal still ends the program normally, with
// its settings written.
TEST_P(ProgramTest, ATargetThatStopsReadingDoesNotHoldTheProgram) {
    const std::string flashFile = dir.write("big.hex", countingPagesHex(120));
    const std::string settings = "[Comm]\nPort=" + line.name() + "\n[File]\nFlash Dir=" + flashFile + "\n";
    dir.write("corvexia.INI", settings);
    Program program(executable, dir.path() / "elsewhere");
    ASSERT_TRUE(waitUntil(
        [&] {
            line.send({0x55});
            return line.receive(1, 200ms) == Bytes{0x55};
        },
        20s));
    while (!line.receive(1, 300ms).empty()) {
    }
    // The request and an acknowledgement for every page, none of whose records is read.
    Bytes run{0x28, 0x3F};
    run.insert(run.end(), 140, 0x7E);
    line.send(run);
    std::this_thread::sleep_for(300ms);
    endWithSignal(program);
    EXPECT_NE(readFile(dir.path() / "corvexia.INI").find("Caption=Corvexia V1.02"), std::string::npos);
}

// A FIFO or a folder where the settings file belongs: the start does not wait on it, and
// the settings that can't be written are told on standard error, so one signal ends the
// program.
TEST_P(ProgramTest, SettingsThatAreNoFileHoldNeitherTheStartNorTheEnd) {
    const auto settings = dir.path() / "corvexia.INI";
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        std::filesystem::remove_all(settings);
        if (fifo)
            ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(settings);
        Program program(executable, dir.path() / "elsewhere");
        endWithSignal(program);
        EXPECT_NE(program.errors().find("Unable to write to " + settings.string()), std::string::npos)
            << program.errors();
        EXPECT_EQ(std::filesystem::is_fifo(settings), fifo);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A HEX file named on the command line (relative to the folder the program starts in)
// replaces the saved one, as a file picked in the Flash row's dialog does: the target gets
// its two pages, and the settings keep its full path.
using CommandLineTest = ProgramTest;

TEST_P(CommandLineTest, HexFileArgumentIsTheFlashFile) {
    const std::string savedFile = std::string(CORVEXIA_TEST_DATA) + "/flash_lf.hex";
    const std::string namedFile =
        dir.write("two_pages.hex", readFile(std::string(CORVEXIA_TEST_DATA) + "/flash_two_pages.hex"));
    dir.write("corvexia.INI", "[Comm]\nPort=" + line.name() + "\n[File]\nFlash Dir=" + savedFile + "\n");
    Program program(executable, dir.path() / "elsewhere", {"../two_pages.hex"});
    ASSERT_TRUE(pingAnswered(line));

    expectTwoPagesProgrammed(line);

    endWithSignal(program);
    const std::string settings = readFile(dir.path() / "corvexia.INI");
    EXPECT_NE(settings.find("\nFlash Dir=" + namedFile + "\n"), std::string::npos) << settings;
}

// Ended while its start-up's "No fine port" message is open: the settings keep the file
// named on the command line.
TEST_P(CommandLineTest, AnEndDuringStartUpKeepsTheNamedFile) {
    const std::string namedFile =
        dir.write("two_pages.hex", readFile(std::string(CORVEXIA_TEST_DATA) + "/flash_two_pages.hex"));
    dir.write("corvexia.INI", "[File]\nFlash Dir=" + std::string(CORVEXIA_TEST_DATA) + "/flash_lf.hex\n");
    Program program(executable, dir.path() / "elsewhere", {"../two_pages.hex"});
    endWithSignal(program);
    const std::string settings = readFile(dir.path() / "corvexia.INI");
    EXPECT_NE(settings.find("\nFlash Dir=" + namedFile + "\n"), std::string::npos) << settings;
}

// --port opens a port in place of the saved one and keeps it in the settings.
TEST_P(CommandLineTest, PortOptionOpensThePortInPlaceOfTheSavedOne) {
    dir.write("corvexia.INI", "[Comm]\nPort=/dev/corvexia-no-such-port\n");
    Program program(executable, dir.path() / "elsewhere", {"--port", line.name()});
    ASSERT_TRUE(pingAnswered(line));
    endWithSignal(program);
    const std::string settings = readFile(dir.path() / "corvexia.INI");
    EXPECT_NE(settings.find("\nPort=" + line.name() + "\n"), std::string::npos) << settings;
}

// A second start of the same program hands its file to the window that runs and ends at
// once; the window reads it as a file dropped on the Flash row, and the target gets it.
// With --new-window the second start has a window of its own.
TEST_P(CommandLineTest, ASecondStartHandsItsFileToTheRunningWindow) {
    const std::string namedFile =
        dir.write("two_pages.hex", readFile(std::string(CORVEXIA_TEST_DATA) + "/flash_two_pages.hex"));
    dir.write("corvexia.INI", "[Comm]\nPort=" + line.name() + "\n[File]\nFlash Dir=" + std::string(CORVEXIA_TEST_DATA) +
                                  "/flash_lf.hex\n");
    Program first(executable, dir.path() / "elsewhere");
    ASSERT_TRUE(pingAnswered(line));

    Program second(executable, dir.path() / "elsewhere", {"../two_pages.hex"});
    EXPECT_EQ(second.waitForExit(20s), 0) << second.errors();
    expectTwoPagesProgrammed(line);

    {
        Program own(executable, dir.path() / "elsewhere", {"--new-window"});
        EXPECT_EQ(own.waitForExit(2s), -1) << "a window of its own runs";
        endWithSignal(own);
    }
    endWithSignal(first);
    const std::string settings = readFile(dir.path() / "corvexia.INI");
    EXPECT_NE(settings.find("\nFlash Dir=" + namedFile + "\n"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(Signals, CommandLineTest, ::testing::Values(SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace corvexia::testing
