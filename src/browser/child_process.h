#pragma once

// Running a helper program (a browser installer) as a child process with a time limit, its
// standard output and standard error captured as text.

#include <string>
#include <vector>

namespace shelfwise::browser {

struct ChildResult {
    bool started = false;   // false: the program could not be started (start_error says why)
    bool timed_out = false; // the limit was reached and the child (with its process group) killed
    int exit_code = -1;     // exit status, or -1 when it ended by a signal or did not end
    std::string stdout_text;
    std::string stderr_text;
    std::string start_error;
};

// argv[0] is looked up on PATH. Blocks for at most timeout_ms (plus the time to reap the child).
ChildResult run_with_time_limit(const std::vector<std::string>& argv, int timeout_ms);

} // namespace shelfwise::browser
