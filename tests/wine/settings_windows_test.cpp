// The settings file on Windows, run under Wine: whether a file or folder may be written
// (its read-only attribute, its access list), the line breaks of a new file, and where an
// installed copy keeps its settings.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/settings_path.h"

namespace corvexia {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own under the user's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        char base[MAX_PATH + 1] = {};
        ::GetTempPathA(sizeof base, base);
        for (unsigned attempt = ::GetTickCount();; ++attempt) {
            path_ = std::string(base) + "corvexia-test-" + std::to_string(attempt);
            if (::CreateDirectoryA(path_.c_str(), nullptr)) break;
            if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temporary folder");
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives the file or folder the access list of the SDDL text, as an administrator would
// with icacls; false when the system keeps none there.
bool setAccessList(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const bool set = ::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != FALSE;
    ::LocalFree(descriptor);
    return set;
}

// Everyone may read and look into it, nobody may write or add to it; and everything again.
constexpr const char* ReadOnlyAccess = "D:P(A;;FRFX;;;WD)";
constexpr const char* FullAccess = "D:P(A;;FA;;;WD)";

TEST(FileWritableTest, ReadOnlyAttributeAndAccessListRefuseTheWrite) {
    TempFolder folder;
    const std::string plain = folder / "plain.INI";
    const std::string readOnly = folder / "read-only.INI";
    const std::string locked = folder / "locked.INI";
    for (const std::string& file : {plain, readOnly, locked}) writeFile(file, "[Comm]\r\nPort=COM3\r\n");
    ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(setAccessList(locked, ReadOnlyAccess)) << "the file's access list could not be set";

    EXPECT_TRUE(FileWritable(plain));
    EXPECT_FALSE(FileWritable(readOnly));
    EXPECT_FALSE(FileWritable(folder / "missing.INI"));
    EXPECT_FALSE(FileWritable(locked));

    // The write is refused and the file keeps its bytes, where the folder would let a new
    // file take its place.
    IniFile ini(readOnly);
    EXPECT_FALSE(ini.WriteString("Comm", "Port", "COM4"));
    EXPECT_EQ(readFile(readOnly), "[Comm]\r\nPort=COM3\r\n");
    IniFile written(plain);
    EXPECT_TRUE(written.WriteString("Comm", "Port", "COM4"));
    EXPECT_EQ(readFile(plain), "[Comm]\r\nPort=COM4\r\n");

    ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    setAccessList(locked, FullAccess);
}

TEST(FolderWritableTest, TheAccessListDecidesNotTheAttribute) {
    TempFolder folder;
    const std::string open = folder / "open";
    const std::string markedReadOnly = folder / "marked-read-only";
    const std::string locked = folder / "locked";
    for (const std::string& path : {open, markedReadOnly, locked})
        ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr));
    // On a folder the attribute only marks it for Explorer: files may still be made in it.
    ASSERT_TRUE(::SetFileAttributesA(markedReadOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(setAccessList(locked, ReadOnlyAccess)) << "the folder's access list could not be set";

    EXPECT_TRUE(FolderWritable(open));
    EXPECT_TRUE(FolderWritable(markedReadOnly));
    EXPECT_FALSE(FolderWritable(locked));
    EXPECT_FALSE(FolderWritable(folder / "missing"));

    ::SetFileAttributesA(markedReadOnly.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    setAccessList(locked, FullAccess);
}

TEST(SettingsLineBreakTest, ANewFileIsCrLfAnExistingOneKeepsItsBreaks) {
    TempFolder folder;
    IniFile made(folder / "new.INI");
    ASSERT_TRUE(made.WriteString("Form", "Top", "10"));
    ASSERT_TRUE(made.WriteString("Comm", "Port", "COM3"));
    EXPECT_EQ(readFile(folder / "new.INI"), "[Form]\r\nTop=10\r\n[Comm]\r\nPort=COM3\r\n");

    writeFile(folder / "unix.INI", "[Form]\nTop=10\n");
    IniFile kept(folder / "unix.INI");
    ASSERT_TRUE(kept.WriteString("Comm", "Port", "COM3"));
    EXPECT_EQ(readFile(folder / "unix.INI"), "[Form]\nTop=10\n[Comm]\nPort=COM3\n");
}

// A copy installed under Program Files keeps its settings in the user's profile; an
// unpacked one beside itself, unless its folder can't be written.
TEST(WindowsSettingsLocationTest, InstalledCopiesUseTheProfile) {
    TempFolder folder;
    const std::string programFiles = folder / "Program Files";
    const std::string appData = folder / "AppData\\Roaming";
    const std::string portable = folder / "corvexia-win64";
    const std::string locked = folder / "locked";
    const std::string lockedWithFile = folder / "locked-with-file";
    const std::string lookAlike = folder / "Program Files Tools";
    for (const std::string& path : {programFiles, portable, locked, lockedWithFile, lookAlike})
        ASSERT_TRUE(::CreateDirectoryA(path.c_str(), nullptr));
    writeFile(lockedWithFile + "\\corvexia.INI", "[Comm]\r\n");
    ASSERT_TRUE(setAccessList(locked, ReadOnlyAccess));
    ASSERT_TRUE(setAccessList(lockedWithFile, ReadOnlyAccess));
    const std::vector<std::string> programFolders{"C:\\Program Files (x86)", programFiles};
    const std::string profile = appData + "\\Corvexia";

    struct Case {
        std::string executable;
        std::string appData;
        std::string fileName;
        std::string folderToMake;
    };
    const Case cases[] = {
        {portable + "\\corvexia.exe", appData, portable + "\\corvexia.INI", ""},
        // Under Program Files, in any spelling, whoever may write there.
        {programFiles + "\\Corvexia\\corvexia.exe", appData, profile + "\\corvexia.INI", profile},
        {programFiles + "\\Corvexia\\corvexia.exe", appData + "\\", profile + "\\corvexia.INI", profile},
        {"c:\\PROGRAM FILES (X86)/Corvexia/corvexia.exe", appData, profile + "\\corvexia.INI", profile},
        {lookAlike + "\\corvexia.exe", appData, lookAlike + "\\corvexia.INI", ""},
        {locked + "\\corvexia.exe", appData, profile + "\\corvexia.INI", profile},
        {lockedWithFile + "\\corvexia.exe", appData, lockedWithFile + "\\corvexia.INI", ""},
        // No profile to go to: beside the executable, where the write will be refused.
        {programFiles + "\\Corvexia\\corvexia.exe", "", programFiles + "\\Corvexia\\corvexia.INI", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        const SettingsLocation location = ChooseWindowsSettingsLocation(c.executable, c.appData, programFolders);
        EXPECT_EQ(location.fileName, c.fileName);
        EXPECT_EQ(location.folderToMake, c.folderToMake);
    }
    for (const std::string& path : {locked, lockedWithFile}) setAccessList(path, FullAccess);
}

}  // namespace
}  // namespace corvexia
