// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Child processes: finding a program, starting one with an extra two-way pipe (the browser's
// debugging pipe), ending it with all its helpers, and running a command with a time limit and its
// output captured.
//
// The pipe reaches the child as descriptors 3 (the child reads) and 4 (the child writes). On POSIX
// both are one end of a socket pair. On Windows they are two pipes handed over in the C runtime's
// handle table (STARTUPINFO lpReserved2), where the child's runtime finds them as descriptors 3
// and 4; the child's ends are plain handles, ours are opened for overlapped I/O, so that a read or
// write waiting on them can always be ended. A child runs in its own process group (a job object on Windows), so ending
// it also ends the helper processes it started.
//
// Texts (paths, arguments) are UTF-8.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace shelfwise::platform {

#ifdef _WIN32
using ProcessId = unsigned long; // DWORD
using NativeHandle = void*;      // HANDLE
inline constexpr NativeHandle NO_HANDLE = nullptr;
#else
using ProcessId = pid_t;
using NativeHandle = int; // file descriptor
inline constexpr NativeHandle NO_HANDLE = -1;
#endif

// Both directions of a pipe to a child, owned: bytes written reach the child, bytes read come from
// it. The two handles may be one and the same (a socket).
class PipeChannel {
public:
    PipeChannel() = default;
    // Takes ownership of both handles. On Windows both must be open for overlapped I/O
    // (FILE_FLAG_OVERLAPPED).
    PipeChannel(NativeHandle read_end, NativeHandle write_end);
    ~PipeChannel();
    PipeChannel(PipeChannel&& other) noexcept;
    PipeChannel& operator=(PipeChannel&& other) noexcept;
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    bool is_open() const;
    // Blocks until some bytes arrive. The count read; 0 when the other side closed the pipe (on
    // Windows also: the child of a ChildProcess has ended and all it wrote was read) or shutdown()
    // was called; -1 on an error. Interrupted reads are retried.
    std::ptrdiff_t read_some(char* buffer, std::size_t size);
    // Writes all of data, blocking while the pipe is full; false on any error, and when the other
    // side closed (or, on Windows, the child ended) while it blocked. A closed other side raises
    // no signal.
    bool write_all(std::string_view data);
    // Ends both directions at once: a read blocked on another thread returns 0 and later writes
    // fail. The handles stay open until close() or the destructor.
    void shutdown();
    void close();

private:
    void open_events();
    void take_events(PipeChannel& other);

    NativeHandle read_ = NO_HANDLE;
    NativeHandle write_ = NO_HANDLE;
    std::atomic<bool> shut_{false};
#ifdef _WIN32
    // Events (manual reset) of the overlapped read and write, and the one shutdown() sets, which
    // stays set: a read or write that starts after it sees it at once.
    NativeHandle read_done_ = NO_HANDLE;
    NativeHandle write_done_ = NO_HANDLE;
    NativeHandle shut_event_ = NO_HANDLE;
    // The child at the other end (a process handle, signalled when it has ended), when the channel
    // is a child's. A pipe ends only when every copy of its other end is closed, and processes the
    // child started may hold copies it handed down to them; so its end is the child's end too.
    NativeHandle peer_ = NO_HANDLE;
    friend class ChildProcess;
#endif
};

struct SpawnOptions {
    std::filesystem::path executable; // started as it is, not looked up on PATH
    std::vector<std::string> args;    // the arguments after the executable
    // Standard error goes to this file (created or truncated, owner-only); empty: the null device.
    // Standard input and output are always the null device.
    std::filesystem::path stderr_file;
    bool debugging_pipe = false; // hand the child descriptors 3 and 4 of a two-way pipe
};

// A started child in its own process group. The destructor kills the group and reaps the child
// unless that has happened already.
class ChildProcess {
public:
    // Fails with std::system_error naming the executable when it cannot be started.
    explicit ChildProcess(const SpawnOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ProcessId id() const { return id_; }
    // Our end of the debugging pipe (empty when none was asked for, or when taken already).
    PipeChannel take_pipe();

    // Reaps the child when it has ended; true when it is gone.
    bool has_exited();
    // Waits up to timeout_ms for the child to end by itself; true when it has.
    bool wait_for_exit(int timeout_ms);
    // Kills the whole group, helpers that outlived the child included, and reaps the child.
    // Returns once no process of the group runs any more (bounded by a few seconds). Safe to call
    // more than once.
    void kill_group();

private:
    ProcessId id_ = 0;
    bool reaped_ = false;
    PipeChannel pipe_;
#ifdef _WIN32
    void* process_ = nullptr; // HANDLE
    void* job_ = nullptr;     // HANDLE of the job object holding the child and its helpers
#endif
};

// Outcome of run_with_time_limit.
struct CommandResult {
    bool started = false;   // false: the program could not be started (start_error says why)
    bool timed_out = false; // the limit was reached and the child (with its process group) killed
    int exit_code = -1;     // exit status, or -1 when it ended by a signal or did not end
    std::string stdout_text;
    std::string stderr_text;
    std::string start_error;
};

// Runs argv (argv[0] looked up on PATH) with standard input from the null device and standard
// output and error captured. Blocks for at most timeout_ms, plus the time to reap the child: at
// the limit the child's whole process group is killed.
CommandResult run_with_time_limit(const std::vector<std::string>& argv, int timeout_ms);

// Whether a regular file at path may be run (the execute permission on POSIX).
bool is_executable_file(const std::filesystem::path& path);
// The name of a program's file: "msedge" on POSIX, "msedge.exe" on Windows.
std::filesystem::path executable_file_name(std::string_view name);
// The folders of the PATH variable in their order, empty entries left out.
std::vector<std::filesystem::path> program_search_folders();

// Whether this process runs with the rights of the superuser (never on Windows).
bool is_running_as_root();

// argv as one Windows command line, quoted so that the child's runtime (CommandLineToArgvW rules)
// splits it back into the same arguments. Portable, so that it is tested everywhere.
std::string windows_command_line(const std::vector<std::string>& argv);

} // namespace shelfwise::platform
