// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the window program: each run is a fresh process (this program started again with
// "--child") that builds the QApplication and the main window over a configuration of 5 library
// profiles with 3 cards each and reports the moment its window is exposed; the parent times that
// from just before it started the process. The child then idles 2 s and reports its resident
// memory. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/wait.h>

#include <app/main_window.h>
#include <foundation/config_manager.h>

namespace {

using Clock = std::chrono::steady_clock;

// Builds on what load_config returns, replacing only its list of libraries and then filling the
// root from the first of them. main has to set LOCALAPPDATA before calling this, since the child
// processes inherit that same environment and are meant to meet this configuration. A failed save
// ends the whole benchmark with status 1.
void write_five_profiles() {
    shelfwise::ConfigManager store;
    shelfwise::Config config = store.load_config();
    shelfwise::Config libraries = shelfwise::Config::array();
    for (int p = 0; p < 5; ++p) {
        shelfwise::Config users = shelfwise::Config::array();
        // Profile and card index are each one digit, which keeps the numbers distinct and ten
        // characters long: p = 2 and c = 1 give 1000200021.
        for (int c = 0; c < 3; ++c)
            users.push_back({{"card_number", "10002000" + std::to_string(p) + std::to_string(c)},
                             {"password", store.get_encrypted_password("pass-" + std::to_string(c))},
                             {"connection_status", "verified"},
                             {"last_status", "success"}});
        libraries.push_back({{"name", "図書館" + std::to_string(p + 1)},
                             {"target_url", "https://opac" + std::to_string(p) + ".example.lg.jp/licsxp-opac/"},
                             {"users", users},
                             {"monitor_enabled", false},
                             {"subject_keyword", std::string(shelfwise::DEFAULT_SUBJECT_KEYWORD)},
                             {"wait_time_minutes", 0}});
    }
    config["libraries"] = libraries;
    // The name has to match one built in the loop above; 図書館1 is the profile made with p = 0.
    store.hydrate_root_from_active_library(config, std::string("図書館1"));
    if (!store.save_config(config)) {
        std::fprintf(stderr, "could not write the configuration\n");
        std::exit(1);
    }
}

// Scans the kernel's status text line by line up to the VmRSS entry. Gives -1 if the file cannot
// be opened or has no such line.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    // substr(6) drops the six characters of "VmRSS:"; stol then skips the blanks before the number
    // and stops at the unit after it.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Talks to run_child through standard output alone: the line SHOWN, then a line "RSS n". Changing
// either text means changing the search for it in run_child.
int child(int argc, char** argv) {
    QApplication app(argc, argv);
    shelfwise::app::ShelfwiseApp window;
    window.show();
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    // Events must be processed here because exec() has not started and the expose event would
    // otherwise not be delivered.
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("SHOWN\n");
    // Standard output is a pipe here and so fully buffered. Without this flush the parent would
    // see SHOWN only with the later output, and the 2 s of idling would count as start-up time.
    std::fflush(stdout);
    QTimer::singleShot(2000, &app, [] { QCoreApplication::quit(); });
    QApplication::exec();
    std::printf("RSS %ld\n", resident_kb());
    // std::_Exit neither flushes stdio buffers nor runs destructors, so the RSS line would be lost
    // without this.
    std::fflush(stdout);
    std::_Exit(0); // as the program itself ends
}

struct RunResult {
    // -1 means "not reported"; run_child also uses the negative value to record only the first
    // sighting of SHOWN.
    double shown_ms = -1;
    long rss_kb = -1;
};

RunResult run_child(const char* self) {
    int out[2];
    if (::pipe(out) != 0)
        std::exit(1);
    // Taken before fork, so process creation, program loading and library start-up are all part of
    // the figure.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(self, self, "--child", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    RunResult result;
    std::string buffer;
    char chunk[256];
    // read returns 0 only once every write end of the pipe is closed. That is why the parent
    // closed its own copy above: with it open, this loop would block even after the child had
    // ended.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        // The whole buffer is searched, not just the new chunk, because a read may end in the
        // middle of "SHOWN\n".
        if (result.shown_ms < 0 && buffer.find("SHOWN\n") != std::string::npos)
            result.shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    if (const auto pos = buffer.find("RSS "); pos != std::string::npos)
        result.rss_kb = std::stol(buffer.substr(pos + 4));
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the set-up below; otherwise every child would write a configuration and
    // start children of its own.
    if (argc > 1 && std::string(argv[1]) == "--child")
        return child(argc, argv);

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto root = std::filesystem::temp_directory_path() / ("shelfwise-app-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    write_five_profiles();

    constexpr int RUNS = 7;
    std::vector<double> shown;
    std::vector<long> rss;
    run_child(argv[0]); // warms the file cache
    for (int i = 0; i < RUNS; ++i) {
        const RunResult r = run_child(argv[0]);
        shown.push_back(r.shown_ms);
        rss.push_back(r.rss_kb);
    }
    // The two lists are sorted separately, so figures at the same index may belong to different
    // runs. With 7 runs, index 3 is the true median. A run that reported nothing holds -1 and
    // sorts to the front.
    std::sort(shown.begin(), shown.end());
    std::sort(rss.begin(), rss.end());
    std::printf(
        "start to window shown (5 profiles, %d runs): median %.1f ms, min %.1f ms, max %.1f ms (target < 1000 ms)\n",
        RUNS,
        shown[RUNS / 2],
        shown.front(),
        shown.back());
    std::printf("resident memory idle 2 s after shown: median %.1f MB, max %.1f MB (target < 120 MB)\n",
                static_cast<double>(rss[RUNS / 2]) / 1024.0,
                static_cast<double>(rss.back()) / 1024.0);
    // With an error code remove_all reports a failure instead of throwing, so a failed clean-up
    // does not change the exit status.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
