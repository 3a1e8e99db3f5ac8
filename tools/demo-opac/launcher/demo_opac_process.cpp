// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo_opac_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <sys/wait.h>

// Runs the demo site as a child process and ties its life to one object. The constructor spawns it
// with pipes on standard input and output, then reads the output until a READY line tells which
// port it took; the URL methods build on that port. Closing the input pipe asks the child to end
// by itself, while stop() also signals it and reaps it. Both paths set the stored pid and
// descriptors to -1 once they are done with them, so stop() can be called again and from the
// destructor.
extern char** environ;

namespace shelfwise::demo_opac {

namespace {

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that had been given the same number.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

DemoOpacProcess::DemoOpacProcess(const DemoOpacOptions& options) {
    const std::string exe = options.executable.empty() ? SHELFWISE_DEMO_OPAC_EXECUTABLE : options.executable;
    // Port 0 lets the child pick a free port, which is why it has to be read back from the READY
    // line.
    std::vector<std::string> args{exe, "--port", "0", "--exit-on-stdin-eof"};
    if (!options.fixture_path.empty()) {
        args.insert(args.end(), {"--fixture", options.fixture_path});
    }
    if (!options.today.empty()) {
        args.insert(args.end(), {"--today", options.today});
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    // argv points into the strings of args, so args must not be changed or destroyed before the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the child. If the child inherited the write
    // end of its own standard input, it would never see end of file. The copies made by dup2 on 0
    // and 1 do not carry the flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("demo-opac: pipe: ") + std::strerror(errno));
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error(std::string("demo-opac: pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The parent keeps only its own two ends. With its copy of the child's output end closed, a
    // child that exits shows up as end of file in the read below.
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    // posix_spawn returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0) {
        pid_ = -1;
        close_fd(stdin_fd_);
        close_fd(stdout_fd_);
        throw std::runtime_error("demo-opac: cannot start " + exe + ": " + std::strerror(rc));
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.start_timeout_ms);
    // The line may arrive in pieces, so they are collected up to a newline. The deadline covers
    // the whole wait and not each read.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{stdout_fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            // A constructor that throws gets no destructor call, so the child must be stopped and
            // the pipes closed here.
            stop();
            throw std::runtime_error("demo-opac: no READY line within the start limit");
        }
        char buffer[256];
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            stop();
            throw std::runtime_error("demo-opac: exited before it was ready (see its standard error)");
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string prefix = "READY port=";
    const auto at = line.find(prefix);
    if (at == std::string::npos) {
        stop();
        throw std::runtime_error("demo-opac: unexpected first line: " + line);
    }
    // std::stoi stops at the first character that is not a digit, so the newline does no harm:
    // "READY port=43121\n" gives 43121.
    port_ = std::stoi(line.substr(at + prefix.size()));
}

DemoOpacProcess::~DemoOpacProcess() {
    stop();
}

std::string DemoOpacProcess::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string DemoOpacProcess::base_url() const {
    return origin() + "/licsxp-opac/";
}

std::string DemoOpacProcess::login_url() const {
    return base_url() + "OpacInitLoginAction.do";
}

int DemoOpacProcess::close_input_and_wait(int timeout_ms) {
    close_fd(stdin_fd_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped now and its pid may be reused, so a later stop() must not signal
            // it.
            pid_ = -1;
            close_fd(stdout_fd_);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout pid_ is kept, so stop() can still end the child. The same -1 comes back when
    // there was no child to wait for.
    return -1;
}

int DemoOpacProcess::stop() {
    close_fd(stdin_fd_);
    int status = -1;
    // The check matters beyond saving work: kill() with pid -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // An error other than EINTR means there is nothing left to wait for, and status stays
            // -1.
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    close_fd(stdout_fd_);
    return status;
}

std::string DemoOpacProcess::fixture(const std::string& name) {
    return std::string(SHELFWISE_DEMO_OPAC_FIXTURES) + "/" + name;
}

} // namespace shelfwise::demo_opac
