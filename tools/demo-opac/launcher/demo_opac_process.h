// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace shelfwise::demo_opac {

struct DemoOpacOptions {
    std::string fixture_path;            // empty: a site without cards
    std::string today;                   // "YYYY-MM-DD" anchors relative fixture dates; empty: today
    std::vector<std::string> extra_args; // passed on as they are
    std::string executable;              // empty: the demo-opac built with this tree
    int start_timeout_ms = 10000;
};

// The demo site as a child process on a free loopback port, for tests. The child stops when
// this object is destroyed (SIGTERM, then SIGKILL after a grace period) and also by itself when
// the test process dies, since its standard input is a pipe held by this object.
class DemoOpacProcess {
public:
    // Starts the site and waits for its READY line; throws std::runtime_error on failure.
    explicit DemoOpacProcess(const DemoOpacOptions& options = {});
    ~DemoOpacProcess();
    DemoOpacProcess(const DemoOpacProcess&) = delete;
    DemoOpacProcess& operator=(const DemoOpacProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // "http://127.0.0.1:<port>/licsxp-opac/"
    std::string base_url() const;
    // The LICS-XP login address, base_url() + "OpacInitLoginAction.do".
    std::string login_url() const;

    // Closes the child's standard input, as the death of the test process would; the child
    // then stops by itself. Returns the exit status within `timeout_ms`, or -1 if it still runs.
    int close_input_and_wait(int timeout_ms);

    // Stops the child and reaps it; returns its exit status as waitpid gives it (-1 if gone).
    int stop();

    // A fixture shipped in tools/demo-opac/fixtures.
    static std::string fixture(const std::string& name);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
};

} // namespace shelfwise::demo_opac
