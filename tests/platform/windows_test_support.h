// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the Windows platform tests share: a throw-away folder, environment variables set for one
// test, and the child program (windows_test_child.cpp) started over the debugging pipe.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <platform/platform.h>
#include <platform/process.h>

namespace shelfwise::platform::testing {

namespace fs = std::filesystem;

inline fs::path child_program() {
    return executable_folder() / "platform_windows_test_child.exe";
}

// True under Wine, whose answers differ from Windows' in a few places the tests name.
inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class TemporaryFolder {
public:
    TemporaryFolder() : path_(create_temporary_folder("shelfwise-windows-test-")) {}
    ~TemporaryFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets (or, with nullopt, removes) a variable of the C runtime's environment, wide, for one scope.
class EnvVar {
public:
    EnvVar(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
        if (const wchar_t* old = _wgetenv(name))
            old_ = old;
        set(value);
    }
    ~EnvVar() { set(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    void set(const std::optional<std::wstring>& value) {
        // An empty value removes the variable.
        _wputenv_s(name_.c_str(), value ? value->c_str() : L"");
    }
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Splits what the child sends into its NUL-ended messages.
class MessageReader {
public:
    explicit MessageReader(PipeChannel& pipe) : pipe_(pipe) {}
    // The next message; nullopt when the pipe ends first.
    std::optional<std::string> next() {
        char buffer[65536];
        while (true) {
            if (const auto end = pending_.find('\0'); end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return text;
            }
            const std::ptrdiff_t n = pipe_.read_some(buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    PipeChannel& pipe_;
    std::string pending_;
};

inline bool send_message(PipeChannel& pipe, const std::string& text) {
    return pipe.write_all(text + std::string(1, '\0'));
}

// Starts a child, retrying one failure of Wine's own. Now and then Wine 8's CreateProcessW fails
// with ERROR_INTERNAL_ERROR: the new process's loader could not map the page of shared user data
// at its fixed address (with Wine's errors shown, it prints "virtual_alloc_first_teb wine: failed
// to map the shared user data: c0000018", an address conflict) and ends before it has started,
// which NtCreateUserProcess reports as STATUS_INTERNAL_ERROR. Nothing of ours has touched it then:
// it is created suspended and joins its job only once CreateProcessW has returned. It came about
// once in 8,000 starts on a loaded machine; only that call's failure is retried, a few times,
// each retry told on standard error.
inline std::unique_ptr<ChildProcess> start_child(const SpawnOptions& options) {
    for (int attempt = 1;; ++attempt) {
        try {
            return std::make_unique<ChildProcess>(options);
        } catch (const std::system_error& e) {
            const bool wine_start_failed = running_under_wine() && e.code().value() == ERROR_INTERNAL_ERROR &&
                                           std::string(e.what()).find("CreateProcessW") != std::string::npos;
            if (!wine_start_failed || attempt == 3)
                throw;
            std::fprintf(stderr, "start of the child retried: %s\n", e.what());
        }
    }
}

// run_with_time_limit with the same retry of Wine's start failure as start_child.
inline CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms) {
    for (int attempt = 1;; ++attempt) {
        CommandResult result = run_with_time_limit(argv, timeout_ms);
        const bool wine_start_failed =
            !result.started && running_under_wine() &&
            result.start_error.find("CreateProcessW failed with error " + std::to_string(ERROR_INTERNAL_ERROR)) !=
                std::string::npos;
        if (!wine_start_failed || attempt == 3)
            return result;
        std::fprintf(stderr, "start of the command retried: %s\n", result.start_error.c_str());
    }
}

// The child program in one of its modes, with the debugging pipe.
struct Child {
    explicit Child(std::vector<std::string> args, const fs::path& stderr_file = {})
        : owned(start_child(SpawnOptions{child_program(), std::move(args), stderr_file, true})), process(*owned),
          pipe(process.take_pipe()) {}
    std::unique_ptr<ChildProcess> owned;
    ChildProcess& process;
    PipeChannel pipe;
};

// The SIDs an access list grants anything to.
inline std::vector<std::string> granted_sids(const fs::path& p) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<std::string> out;
    if (GetNamedSecurityInfoW(
            p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
        ERROR_SUCCESS) {
        out.push_back("<no security information>");
        return out;
    }
    if (!dacl) {
        out.push_back("<no access list: everyone>");
    } else {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            LPSTR text = nullptr;
            if (ConvertSidToStringSidA(&allowed->SidStart, &text)) {
                out.emplace_back(text);
                LocalFree(text);
            }
        }
    }
    LocalFree(sd);
    return out;
}

inline std::string current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    LPSTR text = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::string sid(text);
    LocalFree(text);
    return sid;
}

// Granted to the user, and to nobody else but SYSTEM, which Wine names in every list it derives.
inline void expect_owner_only(const fs::path& p) {
    const std::vector<std::string> sids = granted_sids(p);
    const std::string user = current_user_sid();
    EXPECT_NE(std::find(sids.begin(), sids.end(), user), sids.end()) << path_to_utf8(p);
    for (const std::string& sid : sids)
        EXPECT_TRUE(sid == user || sid == "S-1-5-18") << path_to_utf8(p) << " grants " << sid;
}

inline std::string utf8(const fs::path& p) {
    return path_to_utf8(p);
}

} // namespace shelfwise::platform::testing
