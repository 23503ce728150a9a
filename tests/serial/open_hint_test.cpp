// What the operator is told when a port will not open: the device's group for a
// permission problem, the programs that hold it for a busy one.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>

#include "serial/open_hint.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/without_file_override.h"
#include "tests/serial/serial_support.h"

namespace corvexia::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string groupOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return ::getgrgid(status.st_gid)->gr_name;
}

std::string ownerOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return ::getpwuid(status.st_uid)->pw_name;
}

// The device is reached through a link, as /dev/serial/by-id names are: the hint names
// the device itself.
TEST(OpenHintTest, PermissionDeniedNamesTheDevicesGroupWhenItsMembersMayOpenIt) {
    struct Case {
        mode_t mode;
        bool groupMayOpen;
    };
    for (const Case c : {Case{0060, true}, Case{0000, false}, Case{0040, false}}) {
        SCOPED_TRACE(c.mode);
        Pty pty;
        TempDir dir;
        const auto link = dir.path() / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        std::filesystem::create_symlink(pty.name(), link);
        ASSERT_EQ(::chmod(pty.name().c_str(), c.mode), 0);
        PortOpenResult opened;
        {
            const WithoutFileOverride asAnOrdinaryUser;
            opened = openSerialPort(link.string(), OpenPurpose::Use);
        }
        ASSERT_EQ(opened.port, nullptr);
        EXPECT_EQ(opened.error, EACCES);

        const OpenHint hint = explainOpenFailure(link.string(), opened.error);
        EXPECT_EQ(hint.kind, OpenHint::Kind::PermissionDenied);
        EXPECT_EQ(hint.device, pty.name());
        const std::string text = openHintText(hint);
        if (c.groupMayOpen) {
            const std::string group = groupOf(pty.name());
            EXPECT_EQ(hint.group, group);
            EXPECT_EQ(text, "Permission denied: " + pty.name() + " may be opened by the members of the group " + group +
                                ". Join it with\n    sudo usermod -aG " + group + " $USER\nthen log in again.");
        } else {
            EXPECT_EQ(hint.group, "");
            EXPECT_EQ(text, "Permission denied: " + pty.name() + " may be opened by " + ownerOf(pty.name()) + " only.");
        }
    }
}

// Another process locks the port: flock takes the lock and becomes a program (a copy of
// sleep) under a terminal program's name or under ModemManager's. The hint names it, and
// for ModemManager says how to keep it away.
TEST(OpenHintTest, BusyNamesTheProgramThatHoldsThePort) {
    for (const std::string program : {"picocom", "ModemManager"}) {
        SCOPED_TRACE(program);
        Pty pty;
        TempDir dir;
        const auto holder = dir.path() / program;
        std::filesystem::copy_file("/bin/sleep", holder);
        ChildProcess child({"/usr/bin/flock", "--no-fork", pty.name(), holder.string(), "30"});
        ASSERT_TRUE(child.started());
        // Locked, and the locking process has become the program.
        const auto comm = "/proc/" + std::to_string(child.pid()) + "/comm";
        PortOpenResult probe;
        ASSERT_TRUE(pumpUntil([&] {
            probe = openSerialPort(pty.name(), OpenPurpose::Probe);
            return !probe && readFile(comm) == program + "\n";
        }));
        EXPECT_EQ(probe.error, EBUSY);

        const OpenHint hint = explainOpenFailure(pty.name(), probe.error);
        EXPECT_EQ(hint.kind, OpenHint::Kind::Busy);
        EXPECT_NE(std::find(hint.holders.begin(), hint.holders.end(), PortHolder{child.pid(), program}),
                  hint.holders.end())
            << openHintText(hint);
        const std::string text = openHintText(hint);
        EXPECT_TRUE(contains(text, "The port is busy: " + program + " (process " + std::to_string(child.pid()) + ")"))
            << text;
        EXPECT_EQ(contains(text, "sudo systemctl stop ModemManager"), program == "ModemManager") << text;
    }
}

// A pseudo-terminal made by another program (as socat or the simulated target make
// theirs): that program holds the master side and this side too, and is the line's far
// end, not a rival. Only the program that locks the port is named.
TEST(OpenHintTest, BusyLeavesOutTheProgramThatHoldsAPseudoTerminalsMasterSide) {
    TempDir dir;
    const auto nameFile = dir.path() / "name";
    ChildProcess owner({"/usr/bin/python3", "-c",
                        "import os, sys, time\n"
                        "master, slave = os.openpty()\n"
                        "open(sys.argv[1] + '.tmp', 'w').write(os.ttyname(slave))\n"
                        "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                        "time.sleep(30)\n",
                        nameFile.string()});
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(nameFile); }));
    const std::string device = readFile(nameFile);
    const auto holder = dir.path() / "picocom";
    std::filesystem::copy_file("/bin/sleep", holder);
    ChildProcess rival({"/usr/bin/flock", "--no-fork", device, holder.string(), "30"});
    ASSERT_TRUE(rival.started());
    const auto comm = "/proc/" + std::to_string(rival.pid()) + "/comm";
    PortOpenResult probe;
    ASSERT_TRUE(pumpUntil([&] {
        probe = openSerialPort(device, OpenPurpose::Probe);
        return !probe.port && readFile(comm) == "picocom\n";
    }));

    const OpenHint hint = explainOpenFailure(device, probe.error);
    EXPECT_EQ(hint.kind, OpenHint::Kind::Busy);
    EXPECT_EQ(hint.holders, (std::vector<PortHolder>{{rival.pid(), "picocom"}})) << openHintText(hint);
}

TEST(OpenHintTest, TextsForWhatTheSystemCanTell) {
    using Kind = OpenHint::Kind;
    struct Case {
        OpenHint hint;
        std::string text;
    };
    const std::string advice =
        "ModemManager opens new serial devices to look for modems. Stop it with\n"
        "    sudo systemctl stop ModemManager\n"
        "or keep it away from this device with a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\".";
    const Case cases[] = {
        {{Kind::None, "/dev/ttyUSB0", "", "", {}, false}, ""},
        {{Kind::Busy, "/dev/ttyUSB0", "", "", {}, false}, "The port is busy: another program has it open."},
        {{Kind::Busy, "/dev/ttyUSB0", "", "", {}, true},
         "The port is busy: another program has it open.\nModemManager is running and may be the one. " + advice},
        {{Kind::Busy, "/dev/ttyUSB0", "", "", {{812, "ModemManager"}}, true},
         "The port is busy: ModemManager (process 812) has it open.\n" + advice},
        // Someone else holds it: ModemManager running beside is no matter.
        {{Kind::Busy, "/dev/ttyUSB0", "", "", {{4100, "minicom"}, {4101, "screen"}, {4102, "picocom"}}, true},
         "The port is busy: minicom (process 4100), screen (process 4101) and picocom (process 4102) have it open."},
        {{Kind::PermissionDenied, "/dev/ttyACM0", "uucp", "root", {}, false},
         "Permission denied: /dev/ttyACM0 may be opened by the members of the group uucp. Join it with\n"
         "    sudo usermod -aG uucp $USER\nthen log in again."},
    };
    for (const Case& c : cases) EXPECT_EQ(openHintText(c.hint), c.text);
}

}  // namespace
}  // namespace corvexia::testing
