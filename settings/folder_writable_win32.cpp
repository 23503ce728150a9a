#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "settings/settings_path.h"

namespace corvexia {

namespace {

class OwnedHandle {
public:
    OwnedHandle() = default;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (handle_) ::CloseHandle(handle_);
    }
    HANDLE* out() { return &handle_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Whether the folder's or file's access list grants this process access. Where the system
// can't tell (no access list to read), yes: the write itself will then say.
bool accessGranted(const std::string& path, DWORD access) {
    constexpr SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    ::GetFileSecurityA(path.c_str(), parts, nullptr, 0, &size);
    if (size == 0) return true;
    std::vector<unsigned char> descriptor(size);
    if (!::GetFileSecurityA(path.c_str(), parts, descriptor.data(), size, &size)) return true;

    // AccessCheck wants an impersonation token: this process's own, duplicated.
    OwnedHandle process, impersonation;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process.out()) ||
        !::DuplicateToken(process.get(), SecurityImpersonation, impersonation.out()))
        return true;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    ::MapGenericMask(&access, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (!::AccessCheck(descriptor.data(), impersonation.get(), access, &mapping, &privileges, &privilegesSize, &granted,
                       &allowed))
        return true;
    return allowed != FALSE;
}

}  // namespace

// A folder's read-only attribute keeps nothing out on Windows: its access list decides.
bool FolderWritable(const std::string& folder) {
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return accessGranted(folder, FILE_ADD_FILE);
}

// A read-only file would otherwise be replaced by the new one without a word.
bool FileWritable(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    return accessGranted(path, FILE_GENERIC_WRITE);
}

}  // namespace corvexia
