#include "settings/ini_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "settings/settings_path.h"
#include "support/temp_dir.h"
#include "support/without_file_override.h"

namespace corvexia {
namespace {

using testing::TempDir;
using testing::WithoutFileOverride;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Reading --------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, FindsTheValueAsTheFileGivesIt) {
    TempDir dir;
    const ReadCase& c = GetParam();
    const IniFile ini(dir.write("s.INI", c.file));
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        ReadCase{"SectionAndKeyInAnyCase", "[comm]\nbaudrate itemindex=2\n", "Comm", "BaudRate ItemIndex", "2"},
        ReadCase{"EmptyValueIsEmptyText", "[Protocol]\nReset=\n", "Protocol", "Reset", ""},
        ReadCase{"MissingKeyGivesDefault", "[Protocol]\nResetText=X\n", "Protocol", "Reset", "<default>"},
        ReadCase{"KeyOfAnotherSectionDoesNotCount", "[Form]\nReset=X\n[Protocol]\n", "Protocol", "Reset", "<default>"},
        ReadCase{"BlanksAroundNameAndValue", "  [ File ]  \n  Flash Dir  =  /a b/c.hex  \n", "File", "Flash Dir",
                 "/a b/c.hex"},
        ReadCase{"CrLfLines", "[Comm]\r\nPort=/dev/ttyUSB0\r\n", "Comm", "Port", "/dev/ttyUSB0"},
        ReadCase{"FirstSectionOfANameWins", "[Comm]\nPort=A\n[Comm]\nPort=B\n", "Comm", "Port", "A"},
        ReadCase{"FirstKeyOfANameWins", "[Comm]\nPort=A\nPORT=B\n", "Comm", "Port", "A"},
        ReadCase{"CommentIsNoKey", "[Comm]\n;Port=A\n#Port=B\n", "Comm", "Port", "<default>"},
        ReadCase{"ValueMayHoldEquals", "[Protocol]\nReset=A=B\n", "Protocol", "Reset", "A=B"},
        ReadCase{"ByteOrderMarkBeforeFirstSection", "\xEF\xBB\xBF[Form]\nTop=5\n", "Form", "Top", "5"},
        ReadCase{"LastLineWithoutBreak", "[Form]\nTop=5", "Form", "Top", "5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFileTest, MissingFileGivesEveryDefault) {
    TempDir dir;
    const IniFile ini((dir.path() / "none.INI").string());
    EXPECT_EQ(ini.ReadString("Protocol", "Reset", "RESET"), "RESET");
    EXPECT_EQ(ini.ReadInteger("Form", "Top", -50), -50);
}

struct IntegerCase {
    const char* text;
    bool valid;
    std::int32_t value;
};

class IniIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IniIntegerTest, ParsesDecimalAndHexadecimal) {
    const IntegerCase& c = GetParam();
    std::int32_t value = 12345;
    ASSERT_EQ(ParseIniInteger(c.text, value), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(value, c.value) << c.text;
    }

    TempDir dir;
    const IniFile ini(dir.write("s.INI", std::string("[Form]\nTop=") + c.text + "\n"));
    EXPECT_EQ(ini.ReadInteger("Form", "Top", 777), c.valid ? c.value : 777) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniIntegerTest,
    ::testing::Values(IntegerCase{"34", true, 34}, IntegerCase{"-50", true, -50}, IntegerCase{"+7", true, 7},
                      IntegerCase{"007", true, 7}, IntegerCase{"$1F", true, 31}, IntegerCase{"0x1f", true, 31},
                      IntegerCase{"0X1F", true, 31}, IntegerCase{"-$10", true, -16}, IntegerCase{"$FFFFFFFF", true, -1},
                      IntegerCase{"2147483647", true, 2147483647}, IntegerCase{"-2147483648", true, -2147483647 - 1},
                      IntegerCase{"2147483648", false, 0}, IntegerCase{"$100000000", false, 0},
                      IntegerCase{"", false, 0}, IntegerCase{"-", false, 0}, IntegerCase{"$", false, 0},
                      IntegerCase{"0x", false, 0}, IntegerCase{"12abc", false, 0}, IntegerCase{"1e3", false, 0},
                      IntegerCase{"1 2", false, 0}, IntegerCase{"$G1", false, 0}));

// ---- Writing --------------------------------------------------------------------------

TEST(IniFileTest, NewFileGetsSectionsInTheOrderOfTheirFirstKey) {
    TempDir dir;
    const std::string path = (dir.path() / "new.INI").string();
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("Form", "Top", 34));
    ASSERT_TRUE(ini.WriteInteger("Form", "Left", -154));
    ASSERT_TRUE(ini.WriteString("Comm", "Port", "/dev/ttyUSB0"));
    ASSERT_TRUE(ini.WriteString("Protocol", "Reset", ""));
    EXPECT_EQ(readFile(path), "[Form]\nTop=34\nLeft=-154\n[Comm]\nPort=/dev/ttyUSB0\n[Protocol]\nReset=\n");
}

TEST(IniFileTest, ExistingFileKeepsEveryOtherLineByteForByte) {
    TempDir dir;
    const std::string before =
        "; Corvexia settings, edited by hand\r\n"
        "[Form]\r\n"
        "top = 10\r\n"
        "Colour=Blue\r\n"
        "\r\n"
        "; the serial link\r\n"
        "[Comm]\r\n"
        "Port=/dev/ttyS0\r\n"
        "Parity=None\r\n"
        "\r\n"
        "[Foreign]\r\n"
        "Port=untouched\r\n"
        "[File]";
    const std::string path = dir.write("s.INI", before);
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("Form", "Top", 34));                   // present: its line changes
    ASSERT_TRUE(ini.WriteInteger("Comm", "BaudRate", 38400));           // missing: after the last key
    ASSERT_TRUE(ini.WriteString("File", "Flash Dir", "/fw/main.hex"));  // section last, no final break
    ASSERT_TRUE(ini.WriteString("Protocol", "Reset", "RESET"));         // missing section: at the end
    EXPECT_EQ(readFile(path),
              "; Corvexia settings, edited by hand\r\n"
              "[Form]\r\n"
              "top=34\r\n"
              "Colour=Blue\r\n"
              "\r\n"
              "; the serial link\r\n"
              "[Comm]\r\n"
              "Port=/dev/ttyS0\r\n"
              "Parity=None\r\n"
              "BaudRate=38400\r\n"
              "\r\n"
              "[Foreign]\r\n"
              "Port=untouched\r\n"
              "[File]\r\n"
              "Flash Dir=/fw/main.hex\r\n"
              "[Protocol]\r\n"
              "Reset=RESET\r\n");
}

TEST(IniFileTest, AnEmptyLineAfterAnInsertedKeyStaysWhenTheFileBreaksWithALoneCr) {
    TempDir dir;
    // The first break is a lone CR, so new lines take it; the blank line after the
    // section is a foreign LF line.
    const std::string before = "[Comm]\rPort=A\n\n[File]\r";
    const std::string path = dir.write("s.INI", before);
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("Comm", "BaudRate", 9600));
    EXPECT_EQ(readFile(path), "[Comm]\rPort=A\nBaudRate=9600\r\n\n[File]\r");
    const IniFile again(path);
    EXPECT_EQ(again.ReadString("Comm", "BaudRate", ""), "9600");
    EXPECT_EQ(again.ReadString("Comm", "Port", ""), "A");
}

TEST(IniFileTest, AFifoInThePlaceOfTheFileIsNeitherWaitedForNorWritten) {
    TempDir dir;
    const std::string path = (dir.path() / "s.INI").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Comm", "Port", "<default>"), "<default>");
    EXPECT_FALSE(ini.WriteString("Comm", "Port", "/dev/ttyS0"));
}

TEST(IniFileTest, RewritingTheSameValueChangesNothing) {
    TempDir dir;
    const std::string before = "[Comm]\nPort=/dev/ttyUSB0\n# keep\n";
    const std::string path = dir.write("s.INI", before);
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("Comm", "Port", "/dev/ttyUSB0"));
    EXPECT_EQ(readFile(path), before);
}

TEST(IniFileTest, LineBreaksInAValueDoNotMakeLinesOfTheirOwn) {
    TempDir dir;
    const std::string path = (dir.path() / "s.INI").string();
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("File", "Flash Dir", "/tmp/a\n[Protocol]\nReset=EVIL"));
    ASSERT_TRUE(ini.WriteString("Protocol", "Reset", "RESET"));
    EXPECT_EQ(ini.ReadString("Protocol", "Reset", ""), "RESET");
    EXPECT_EQ(ini.ReadString("File", "Flash Dir", ""), "/tmp/a[Protocol]Reset=EVIL");
}

TEST(IniFileTest, FailedWriteLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string before = "[Form]\nTop=10\n";
    const std::string path = dir.write("s.INI", before);
    IniFile ini(path, [](const std::string&, const std::string&) { return false; });
    EXPECT_FALSE(ini.WriteInteger("Form", "Top", 34));
    EXPECT_EQ(readFile(path), before);
}

TEST(IniFileTest, WriteIntoAMissingFolderFails) {
    TempDir dir;
    IniFile ini((dir.path() / "no-such-folder" / "s.INI").string());
    EXPECT_FALSE(ini.WriteInteger("Form", "Top", 34));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

TEST(ReplaceFileContentTest, KeepsPermissionsAndLinksAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string target = dir.write("real.INI", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const auto link = dir.path() / "link.INI";
    std::filesystem::create_symlink(target, link);

    ASSERT_TRUE(ReplaceFileContent(link.string(), "new content"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(target), "new content");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "a temporary file was left";
}

// A settings file made read-only (a production line pinning its port) stays as it is,
// although its folder would let a new file take its place.
TEST(ReplaceFileContentTest, RefusesAFileThisUserMayNotWrite) {
    TempDir dir;
    const std::string before = "[Comm]\nPort=/dev/ttyUSB3\n";
    const std::string path = dir.write("s.INI", before);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        const WithoutFileOverride asAnOrdinaryUser;
        EXPECT_FALSE(ReplaceFileContent(path, "new content"));
        IniFile ini(path);
        EXPECT_FALSE(ini.WriteString("Comm", "Port", "/dev/ttyS0"));
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST(ReplaceFileContentTest, RefusesAFolderInThePlaceOfTheFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "s.INI");
    EXPECT_FALSE(ReplaceFileContent((dir.path() / "s.INI").string(), "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "s.INI"));
}

// ---- The file's name ------------------------------------------------------------------

TEST(SettingsFileNameTest, ReplacesTheExtensionOfTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/corvexia/corvexia", "/opt/corvexia/corvexia.INI"},
        {"/opt/corvexia/Corvexia.exe", "/opt/corvexia/Corvexia.INI"},
        {"/opt/corvexia-1.02/corvexia", "/opt/corvexia-1.02/corvexia.INI"},
        {"/opt/tools/corvexia.v1.bin", "/opt/tools/corvexia.v1.INI"},
        {"C:/Program Files/Corvexia/Corvexia.exe", "C:/Program Files/Corvexia/Corvexia.INI"},
        {"C:\\Tools.d\\Corvexia", "C:\\Tools.d\\Corvexia.INI"},
    };
    for (const auto& [executable, settings] : cases) EXPECT_EQ(SettingsFileName(executable), settings) << executable;
}

TEST(SettingsFileNameTest, InstalledCopyKeepsItsSettingsInTheUsersConfigurationFolder) {
    struct Case {
        const char* executable;
        const char* xdgConfigHome;
        const char* home;
        const char* settings;
    };
    const Case cases[] = {
        {"/usr/bin/corvexia", nullptr, "/home/ann", "/home/ann/.config/corvexia/corvexia.INI"},
        {"/usr/local/bin/corvexia", nullptr, "/home/ann", "/home/ann/.config/corvexia/corvexia.INI"},
        {"/usr/bin/corvexia", "/home/ann/cfg/", "/home/ann", "/home/ann/cfg/corvexia/corvexia.INI"},
        // A relative $XDG_CONFIG_HOME is not to be used; an empty one counts as unset.
        {"/usr/bin/corvexia", "cfg", "/home/ann", "/home/ann/.config/corvexia/corvexia.INI"},
        {"/usr/bin/corvexia", "", "/home/ann", "/home/ann/.config/corvexia/corvexia.INI"},
        {"/usr/bin/corvexia", nullptr, nullptr, "/usr/bin/corvexia.INI"},
        {"/usr/bin/corvexia", nullptr, "", "/usr/bin/corvexia.INI"},
        // Anywhere else the settings stay beside the executable.
        {"/opt/corvexia/corvexia", "/home/ann/cfg", "/home/ann", "/opt/corvexia/corvexia.INI"},
        {"/home/ann/src/corvexia/build/app/corvexia", nullptr, "/home/ann",
         "/home/ann/src/corvexia/build/app/corvexia.INI"},
        {"/usrlocal/corvexia", nullptr, "/home/ann", "/usrlocal/corvexia.INI"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsFileFor(c.executable, c.xdgConfigHome, c.home), c.settings) << c.executable;
}

// A portable copy keeps its settings beside it; an installed one, whose folder this user
// can't write, in the user's configuration folder.
TEST(SettingsLocationTest, BesideTheExecutableOrInTheUsersConfigurationFolder) {
    TempDir dir;
    const auto portable = dir.path() / "portable";
    const auto installed = dir.path() / "installed";
    const auto installedWithFile = dir.path() / "installed-with-file";
    for (const auto& folder : {portable, installed, installedWithFile}) std::filesystem::create_directory(folder);
    std::ofstream(installedWithFile / "corvexia.INI") << "[Comm]\n";
    for (const auto& folder : {installed, installedWithFile}) ::chmod(folder.c_str(), 0555);
    const std::string config = (dir.path() / "config").string();
    const std::string home = (dir.path() / "home").string();

    struct Case {
        std::filesystem::path folder;
        const char* xdgConfigHome;
        const char* home;
        std::string fileName;
        std::string folderToMake;
    };
    const Case cases[] = {
        {portable, config.c_str(), home.c_str(), (portable / "corvexia.INI").string(), ""},
        {installedWithFile, config.c_str(), home.c_str(), (installedWithFile / "corvexia.INI").string(), ""},
        {installed, config.c_str(), home.c_str(), config + "/corvexia/corvexia.INI", config + "/corvexia"},
        // Unset, empty or relative: the default under the home folder.
        {installed, nullptr, home.c_str(), home + "/.config/corvexia/corvexia.INI", home + "/.config/corvexia"},
        {installed, "", home.c_str(), home + "/.config/corvexia/corvexia.INI", home + "/.config/corvexia"},
        {installed, "config", home.c_str(), home + "/.config/corvexia/corvexia.INI", home + "/.config/corvexia"},
        // Nowhere else to go: beside the executable, where the write will be refused.
        {installed, nullptr, nullptr, (installed / "corvexia.INI").string(), ""},
        // Among the system's programs, also for whoever may write there.
        {"/usr/bin", config.c_str(), home.c_str(), config + "/corvexia/corvexia.INI", config + "/corvexia"},
    };
    {
        const WithoutFileOverride asAnOrdinaryUser;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder.string() + " " + (c.xdgConfigHome ? c.xdgConfigHome : "(unset)"));
            const SettingsLocation location =
                ChooseSettingsLocation((c.folder / "corvexia").string(), c.xdgConfigHome, c.home);
            EXPECT_EQ(location.fileName, c.fileName);
            EXPECT_EQ(location.folderToMake, c.folderToMake);
        }
    }
    for (const auto& folder : {installed, installedWithFile}) ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace corvexia
