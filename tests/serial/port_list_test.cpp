// The other names of a serial device: the links udev keeps for it under /dev/serial.
#include <filesystem>

#include "serial/port_list.h"
#include "support/temp_dir.h"
#include "tests/serial/serial_support.h"

namespace corvexia::testing {
namespace {

namespace fs = std::filesystem;

TEST(PortListTest, LinksToADeviceAreFoundFolderByFolderInNameOrder) {
    Pty device, other;
    TempDir dir;
    fs::create_directories(dir.path() / "by-id");
    fs::create_directories(dir.path() / "by-path");
    const auto byId = dir.path() / "by-id";
    const auto byPath = dir.path() / "by-path";
    fs::create_symlink(device.name(), byId / "usb-FTDI_FT232R_USB_UART_B-if00-port0");
    fs::create_symlink(device.name(), byId / "usb-FTDI_FT232R_USB_UART_A-if00-port0");
    fs::create_symlink(other.name(), byId / "usb-Prolific_PL2303-if00-port0");
    fs::create_symlink("/dev/corvexia-no-such-device", byId / "usb-gone-if00-port0");
    dir.write("by-id/not-a-link", "");
    // A relative link, as udev makes them.
    fs::create_symlink(fs::relative(device.name(), byPath), byPath / "pci-0000:00:14.0-usb-0:2:1.0-port0");
    const std::vector<std::string> folders{byId.string(), byPath.string(), (dir.path() / "missing").string()};

    const std::vector<std::string> expected{(byId / "usb-FTDI_FT232R_USB_UART_A-if00-port0").string(),
                                            (byId / "usb-FTDI_FT232R_USB_UART_B-if00-port0").string(),
                                            (byPath / "pci-0000:00:14.0-usb-0:2:1.0-port0").string()};
    EXPECT_EQ(linksTo(device.name(), folders), expected);
    // The device named by one of its links has the same links.
    EXPECT_EQ(linksTo(expected[0], folders), expected);
    EXPECT_EQ(linksTo("/dev/corvexia-no-such-device", folders), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvexia::testing
