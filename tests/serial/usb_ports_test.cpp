// Adapters by their USB identity, read from a fake sysfs tree laid out as Linux lays out
// an FTDI adapter (usb-serial), a CDC ACM board without a serial number and a built-in
// port; and the port patterns that pick them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serial/usb_ports.h"
#include "support/temp_dir.h"

namespace corvexia::testing {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent directories first, because an ofstream does not make them and would
// fail without a word. The text gets a line end, yet the tests expect values such as "2341" bare,
// so the reader has to strip it.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// The paths are built from dir, so dir must stay declared ahead of sys and dev: members are
// initialised in that order. Fill the tree first and call ports() afterwards.
struct FakeSystem {
    TempDir dir;
    fs::path sys = dir.path() / "sys";
    fs::path dev = dir.path() / "dev";

    // A USB device at sys/devices/usb1/BUS with the tty below its first interface.
    void usbAdapter(const std::string& bus, const std::string& tty, const std::string& vid, const std::string& pid,
                    const std::string& serial, bool interfaceHasTty = true) {
        const fs::path usb = sys / "devices" / "pci0000:00" / "usb1" / bus;
        write(usb / "idVendor", vid);
        write(usb / "idProduct", pid);
        // An adapter without a serial number has no serial file at all, rather than an empty one,
        // and its serialNumber is expected to read as "".
        if (!serial.empty()) write(usb / "serial", serial);
        write(usb / "manufacturer", "Maker");
        write(usb / "product", "Adapter " + bus);
        const fs::path interface = usb / (bus + ":1.0");
        // The two layouts put the device link at different depths. With a tty directory it ends at
        // 1-1/1-1:1.0/ttyUSB0, two levels below idVendor; without one it ends at 1-2/1-2:1.0, one
        // level below. The lookup has to climb to the identity files from either.
        const fs::path device = interfaceHasTty ? interface / tty : interface;
        fs::create_directories(device);
        tty_(tty, device);
    }
    // This tty has a device link like an adapter's, but no directory of the fake tree above its
    // target holds an idVendor, so the link alone must not make it a USB port.
    void builtIn(const std::string& tty) {
        const fs::path device = sys / "devices" / "platform" / "serial8250";
        fs::create_directories(device);
        tty_(tty, device);
    }
    void tty_(const std::string& tty, const fs::path& device) {
        const fs::path entry = sys / "class" / "tty" / tty;
        fs::create_directories(entry);
        // The target is relative to the entry directory, where the link lies: for ttyS0 it is
        // ../../../devices/platform/serial8250. An existing link makes create_symlink throw, so
        // each tty name can be added once per tree.
        fs::create_symlink(fs::relative(device, entry), entry / "device");
        write(dev / tty, "");
    }
    void byId(const std::string& name, const std::string& tty) {
        fs::create_directories(dev / "serial" / "by-id");
        // Two levels up from serial/by-id is dev itself, so the link resolves to dev/ttyUSB0 or
        // the like. It may be made before or after the tty, since a symlink's target need not
        // exist yet.
        fs::create_symlink("../../" + tty, dev / "serial" / "by-id" / name);
    }
    std::vector<UsbSerialPort> ports() const { return usbSerialPorts({sys.string(), dev.string()}); }
};

TEST(UsbPorts, EachAdapterIsFoundWithItsIdentityAndStableNames) {
    FakeSystem system;
    system.usbAdapter("1-1", "ttyUSB0", "0403", "6001", "A50285BI");
    system.usbAdapter("1-2", "ttyACM0", "2341", "0043", "", false);
    system.builtIn("ttyS0");
    // Unlike the entries tty_ makes, this one has no device link at all.
    fs::create_directories(system.sys / "class" / "tty" / "tty0");  // a virtual terminal
    system.byId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    system.byId("usb-Arduino_Uno-if00", "ttyACM0");

    const std::vector<UsbSerialPort> ports = system.ports();
    ASSERT_EQ(ports.size(), 2u);
    // ttyACM0 was added second but is expected first: the order goes by device name, not by
    // creation.
    EXPECT_EQ(ports[0].device, (system.dev / "ttyACM0").string());
    EXPECT_EQ(ports[0].vendorId, "2341");
    EXPECT_EQ(ports[0].productId, "0043");
    EXPECT_EQ(ports[0].serialNumber, "");
    EXPECT_EQ(ports[0].stableNames,
              std::vector<std::string>{(system.dev / "serial/by-id/usb-Arduino_Uno-if00").string()});
    EXPECT_EQ(ports[1].device, (system.dev / "ttyUSB0").string());
    EXPECT_EQ(UsbIdentityText(ports[1]), "0403:6001 A50285BI");
    EXPECT_EQ(ports[1].product, "Adapter 1-1");
    EXPECT_EQ(ports[1].stableNames.size(), 1u);
}

TEST(UsbPorts, PatternsPickTheirAdapters) {
    // Three adapters share vendor 0403 and two of them also product 6001, so patterns of different
    // width match three, two or one.
    FakeSystem system;
    system.usbAdapter("1-1", "ttyUSB0", "0403", "6001", "A50285BI");
    system.usbAdapter("1-2", "ttyUSB1", "0403", "6001", "A7001XYZ");
    system.usbAdapter("1-3", "ttyUSB2", "0403", "6015", "DN01");
    system.usbAdapter("1-4", "ttyACM0", "2341", "0043", "", false);
    const std::vector<UsbSerialPort> ports = system.ports();
    auto device = [&](const char* tty) { return (system.dev / tty).string(); };

    const struct Case {
        std::string pattern;
        std::vector<std::string> devices;  // empty: an error
    } cases[] = {
        {"usb:0403:6001:A50285BI", {device("ttyUSB0")}},
        {"usb:0403:6001:*", {device("ttyUSB0"), device("ttyUSB1")}},
        {"usb:0403:*", {device("ttyUSB0"), device("ttyUSB1"), device("ttyUSB2")}},
        {"USB:0403:6001:*", {}},  // not a pattern: a path, which no adapter is
        {"usb:0403:6015", {device("ttyUSB2")}},
        {"usb:0403:6001", {}},  // two adapters: which one?
        {"usb:0403:6001:A7*", {device("ttyUSB1")}},
        {"usb-serial:DN01", {device("ttyUSB2")}},
        {"usb-serial:*", {device("ttyUSB0"), device("ttyUSB1"), device("ttyUSB2")}},
        {"usb:2341:0043", {device("ttyACM0")}},
        {"usb:2341:0043:X", {}},
        {"usb:1234:5678:*", {}},  // every one of none is none, but no error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A fresh string for each case, so that a message left by an earlier one cannot satisfy
        // the check below.
        std::string error;
        const auto pattern = ParsePortPattern(c.pattern, error);
        ASSERT_TRUE(pattern) << error;
        std::vector<std::string> found;
        for (const UsbSerialPort& port : ResolvePortPattern(*pattern, ports, error)) found.push_back(port.device);
        // Vectors compare in order, so the matches must also come in the order of ports.
        EXPECT_EQ(found, c.devices);
        // Only a USB pattern meant for a single adapter must explain an empty result:
        // usb:0403:6001 matches two, and usb:2341:0043:X none. A pattern that takes every match,
        // or a plain path, may come back empty without a message.
        if (c.devices.empty() && !pattern->takesEvery() && pattern->byUsb()) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// The window's settings file may name its port by the adapter: Port=usb:0403:6001:A50285BI.
TEST(UsbPorts, ASavedUsbNameStandsForItsAdaptersStableName) {
    FakeSystem system;
    system.usbAdapter("1-1", "ttyUSB0", "0403", "6001", "A50285BI");
    system.usbAdapter("1-2", "ttyUSB1", "0403", "6001", "A7001XYZ");
    // Only the first adapter gets a by-id link, so the second has to fall back to its device path.
    system.byId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    const std::vector<UsbSerialPort> ports = system.ports();
    const std::string byId = (system.dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    EXPECT_EQ(PortNameForSaved("usb:0403:6001:A50285BI", ports), byId);
    EXPECT_EQ(PortNameForSaved("usb-serial:A7001XYZ", ports), (system.dev / "ttyUSB1").string()) << "no by-id name";
    // A name that does not lead to exactly one adapter comes back as it was saved: two match,
    // every match is asked for, no serial number fits, or it is no USB pattern.
    for (const char* unchanged : {"usb:0403:6001", "usb:0403:6001:*", "usb:0403:6001:NONE", "/dev/ttyS0", "COM5"})
        EXPECT_EQ(PortNameForSaved(unchanged, ports), unchanged);
}

TEST(UsbPorts, MalformedPatternsSayWhatIsExpected) {
    for (const char* text :
         {"usb:", "usb:0403", "usb:403:6001", "usb:0403:60016", "usb:04g3:6001", "usb:0403:6001:", "usb-serial:"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParsePortPattern(text, error));
        // The message must quote the rejected pattern.
        EXPECT_NE(error.find(text), std::string::npos) << error;
    }
    std::string error;
    // A plain path parses successfully, so a result alone does not mean a USB pattern; byUsb()
    // tells them apart.
    const auto path = ParsePortPattern("/dev/ttyUSB0", error);
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->byUsb());
}

}  // namespace
}  // namespace corvexia::testing
