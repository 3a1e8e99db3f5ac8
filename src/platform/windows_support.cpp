// SPDX-License-Identifier: GPL-3.0-or-later
#ifdef _WIN32

#include "platform/windows_support.h"

#include <cstring>
#include <vector>

#include <platform/platform.h>

// clang-format off
#include <sddl.h>
// clang-format on

namespace shelfwise::platform::windows {

namespace fs = std::filesystem;

namespace {

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return std::system_category().message(code); }
    std::error_condition default_error_condition(int code) const noexcept override {
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED)
            return std::errc::permission_denied;
        return std::system_category().default_error_condition(code);
    }
};

// Built once: the process's user does not change.
struct OwnerOnlyDescriptor {
    OwnerOnlyDescriptor() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
        CloseHandle(token);
        LPWSTR sid = nullptr;
        if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
            return;
        // P: protected from the parent's entries; OICI: files and folders inside inherit it.
        const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            descriptor = nullptr;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = FALSE;
    }
    ~OwnerOnlyDescriptor() {
        if (descriptor)
            LocalFree(descriptor);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
};

// FILE_RENAME_INFO as Windows 10 lays it out (Flags in place of ReplaceIfExists).
struct RenameInfo {
    DWORD flags;
    HANDLE root;
    DWORD name_length;
    WCHAR name[1];
};
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22); // FileRenameInfoEx

// True when the rename with POSIX semantics was done; false when the system or file system does
// not offer it, or refused it (then MoveFileExW decides).
bool posix_rename(const fs::path& source, const fs::path& target) {
    HANDLE h = CreateFileW(source.c_str(),
                           DELETE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr,
                           OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring name = target.wstring();
    std::vector<unsigned char> buffer(sizeof(RenameInfo) + name.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
    info->root = nullptr;
    info->name_length = static_cast<DWORD>(name.size() * sizeof(WCHAR));
    std::memcpy(info->name, name.data(), name.size() * sizeof(WCHAR));
    const BOOL ok = SetFileInformationByHandle(h, FILE_RENAME_INFO_EX, info, static_cast<DWORD>(buffer.size()));
    CloseHandle(h);
    return ok != FALSE;
}

} // namespace

const std::error_category& error_category() {
    static const Category category;
    return category;
}

void fail(DWORD code, const std::string& what, const fs::path& p) {
    throw std::system_error(static_cast<int>(code), error_category(), what + ": " + path_to_utf8(p));
}

SECURITY_ATTRIBUTES* owner_only() {
    static OwnerOnlyDescriptor descriptor;
    return descriptor.descriptor ? &descriptor.attributes : nullptr;
}

std::string environment_variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? path_to_utf8(fs::path(value)) : std::string();
}

void replace_file(const fs::path& source, const fs::path& target) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    const DWORD error = GetLastError();
    // MoveFileExW refuses a target that is open at all; one held with delete sharing (a reader of
    // ours) can still be replaced under POSIX semantics, while one held without it stays refused.
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && posix_rename(source, target))
        return;
    fail(error, "cannot replace file", target);
}

} // namespace shelfwise::platform::windows

#endif // _WIN32
