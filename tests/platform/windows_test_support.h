#pragma once

// What the Windows platform tests share: a throw-away folder, environment variables set for one
// test, and the child program (windows_test_child.cpp) started over the debugging pipe.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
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

// The child program in one of its modes, with the debugging pipe.
struct Child {
    explicit Child(std::vector<std::string> args, const fs::path& stderr_file = {})
        : process(SpawnOptions{child_program(), std::move(args), stderr_file, true}), pipe(process.take_pipe()) {}
    ChildProcess process;
    PipeChannel pipe;
};

inline std::string utf8(const fs::path& p) {
    return path_to_utf8(p);
}

} // namespace shelfwise::platform::testing
