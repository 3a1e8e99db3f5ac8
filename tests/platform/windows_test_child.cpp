// SPDX-License-Identifier: GPL-3.0-or-later
// The other process of the Windows platform tests: it holds a file the way a spreadsheet program
// does, talks over the debugging pipe's descriptors 3 and 4 the way the browser does, starts a
// helper of its own, and tries the single-instance guard and the file lock from outside.
//
//   hold PATH none|read|all   open PATH with that sharing, say "ready" on 4, hold until 3 ends
//   echo                      answer every NUL-ended message on 3 with "echo:" + it on 4
//   args ...                  send back every argument as the runtime split them, NUL-ended
//   spawn                     start "sleep" as a second process, send its id, then sleep
//   handles                   send the handles of descriptors 3 and 4 (as numbers), then sleep
//   sleep                     sleep for five minutes
//   mutex NAME                exit 0 when the single-instance guard NAME was acquired, else 1
//   lock PATH                 exit 0 when the file lock on PATH was taken, 1 when held, 2 on error
//   print                     "out" on standard output, "err" on standard error, exit 7

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <io.h>
// clang-format on

#include <platform/platform.h>

namespace {

using shelfwise::platform::path_to_utf8;

bool send(std::string_view message) {
    std::string framed(message);
    framed += '\0';
    return _write(4, framed.data(), static_cast<unsigned>(framed.size())) == static_cast<int>(framed.size());
}

// The next NUL-ended message on descriptor 3; false at the end of the pipe.
bool receive(std::string& message) {
    static std::string pending;
    char buffer[65536];
    while (true) {
        if (const auto end = pending.find('\0'); end != std::string::npos) {
            message = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const int n = _read(3, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::wstring> wide_arguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(argv[i]);
    LocalFree(argv);
    return out;
}

std::string utf8(const std::wstring& w) {
    return path_to_utf8(std::filesystem::path(w));
}

int hold(const std::wstring& path, const std::wstring& sharing) {
    const DWORD share = sharing == L"none"   ? 0
                        : sharing == L"read" ? FILE_SHARE_READ
                                             : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        send("open failed " + std::to_string(GetLastError()));
        return 2;
    }
    send("ready");
    std::string message;
    while (receive(message)) {
    }
    CloseHandle(h);
    return 0;
}

int echo() {
    std::fputs("echo started\n", stderr);
    std::fflush(stderr);
    // Standard input is the null device: it ends at once.
    char c = 0;
    const int from_stdin = _read(0, &c, 1);
    std::string message;
    while (receive(message)) {
        if (message == "stdin")
            send("stdin:" + std::to_string(from_stdin));
        else if (!send("echo:" + message))
            return 1;
    }
    return 0;
}

int spawn() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring line = L"\"" + self + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        send("spawn failed " + std::to_string(GetLastError()));
        return 2;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    send(std::to_string(info.dwProcessId));
    Sleep(300000);
    return 0;
}

} // namespace

int main() {
    const std::vector<std::wstring> args = wide_arguments();
    if (args.size() < 2)
        return 64;
    const std::wstring& mode = args[1];
    if (mode == L"hold" && args.size() == 4)
        return hold(args[2], args[3]);
    if (mode == L"echo")
        return echo();
    if (mode == L"args") {
        for (std::size_t i = 2; i < args.size(); ++i)
            send(utf8(args[i]));
        return 0;
    }
    if (mode == L"spawn")
        return spawn();
    if (mode == L"handles") {
        send(std::to_string(_get_osfhandle(3)) + " " + std::to_string(_get_osfhandle(4)));
        Sleep(300000);
        return 0;
    }
    if (mode == L"sleep") {
        Sleep(300000);
        return 0;
    }
    if (mode == L"mutex" && args.size() == 3) {
        shelfwise::platform::SingleInstanceGuard guard(utf8(args[2]));
        return guard.acquired() ? 0 : 1;
    }
    if (mode == L"lock" && args.size() == 3) {
        try {
            return shelfwise::platform::ExclusiveFileLock::try_acquire(std::filesystem::path(args[2])) ? 0 : 1;
        } catch (const std::system_error&) {
            return 2;
        }
    }
    if (mode == L"print") {
        std::fputs("out", stdout);
        std::fputs("err", stderr);
        return 7;
    }
    return 64;
}
