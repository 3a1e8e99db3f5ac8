#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/wait.h>

#include <foundation/errors.h>

extern char** environ;

namespace shelfwise::browser {

namespace fs = std::filesystem;

// Nothing is tested for existence here; find_browser_executable takes the first hit, so the order
// of the list is the order of preference. An unset or empty ProgramFiles variable adds no entry,
// which leaves the fixed Unix paths at the front.
std::vector<fs::path> standard_browser_locations() {
    std::vector<fs::path> places;
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
        if (const char* base = std::getenv(variable); base && *base) {
            places.push_back(fs::path(base) / "Microsoft" / "Edge" / "Application" / "msedge.exe");
        }
    }
    for (const char* place : {"/opt/microsoft/msedge/msedge",
                              "/opt/google/chrome/chrome",
                              "/usr/bin/google-chrome",
                              "/usr/bin/google-chrome-stable",
                              "/usr/bin/chromium",
                              "/usr/bin/chromium-browser",
                              "/snap/bin/chromium"}) {
        places.emplace_back(place);
    }
    return places;
}

namespace {

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<fs::path> find_browser_executable(const std::string& configured) {
    if (!configured.empty()) {
        if (is_executable_file(configured)) {
            return fs::path(configured);
        }
    }
    for (const auto& place : standard_browser_locations()) {
        if (is_executable_file(place)) {
            return place;
        }
    }
    const char* path_variable = std::getenv("PATH");
    if (path_variable) {
        std::stringstream folders(path_variable);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            if (folder.empty()) {
                continue;
            }
            for (const char* name :
                 {"msedge", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
                const fs::path candidate = fs::path(folder) / name;
                if (is_executable_file(candidate)) {
                    return candidate;
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> browser_arguments(const LaunchOptions& options, const fs::path& profile) {
    std::vector<std::string> args = {
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile.string(),
        // The browser's own background traffic stays off: it only fails on locked-down machines
        // and the user gains privacy from it.
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-gpu",
        "--disable-dev-shm-usage",
        "--password-store=basic",
        "--use-mock-keychain",
    };
    if (options.headless) {
        args.push_back("--headless=new");
        args.push_back("--hide-scrollbars");
        args.push_back("--mute-audio");
    }
    if (::geteuid() == 0) {
        args.push_back("--no-sandbox"); // the sandbox refuses to run as root
    }
    for (const auto& extra : options.args) {
        args.push_back(extra);
    }
    args.push_back("about:blank");
    return args;
}

BrowserProcess::BrowserProcess(const LaunchOptions& options) {
    std::string executable = options.executable;
    if (executable.empty()) {
        auto found = find_browser_executable();
        if (!found) {
            throw AppError("No Chromium-family browser was found");
        }
        executable = found->string();
    }
    std::string pattern = (fs::temp_directory_path() / "shelfwise-browser-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw AppError("Cannot create a temporary browser profile folder: " + std::string(std::strerror(errno)));
    }
    root_dir_ = pattern;
    profile_dir_ = root_dir_ / "profile";
    std::error_code ec;
    fs::create_directory(profile_dir_, ec);

    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        fs::remove_all(root_dir_, ec);
        throw AppError("Cannot create the browser pipe: " + std::string(std::strerror(errno)));
    }
    // The child's end is moved above the standard descriptors first, so the dup2 to 3 and 4
    // cannot overwrite it.
    const int child_end = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, 10);
    ::close(sockets[1]);
    pipe_fd_ = sockets[0];

    const std::string stderr_path = (root_dir_ / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, child_end, 3);
    posix_spawn_file_actions_adddup2(&actions, child_end, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that ending the browser also ends its helper processes.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args = browser_arguments(options, profile_dir_);
    std::vector<char*> argv;
    argv.push_back(executable.data());
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(child_end);
    if (rc != 0) {
        pid_ = -1;
        ::close(pipe_fd_);
        pipe_fd_ = -1;
        fs::remove_all(root_dir_, ec);
        throw AppError("Cannot start the browser " + executable + ": " + std::strerror(rc));
    }
}

BrowserProcess::~BrowserProcess() {
    terminate(0);
    if (pipe_fd_ >= 0) {
        ::close(pipe_fd_);
    }
}

int BrowserProcess::take_pipe_fd() {
    const int fd = pipe_fd_;
    pipe_fd_ = -1;
    return fd;
}

std::string BrowserProcess::stderr_tail() const {
    std::ifstream in(root_dir_ / "stderr.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The limit counts bytes from the end: a log of 5000 bytes is returned from offset 3000 on. A
    // log that cannot be opened gives empty text.
    if (text.size() > 2000) {
        text = text.substr(text.size() - 2000);
    }
    return text;
}

bool BrowserProcess::reap_if_exited() {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
    }
    return reaped_;
}

void BrowserProcess::terminate(int grace_ms) {
    if (pid_ > 0 && !reaped_) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
        while (!reap_if_exited() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }
    if (pid_ > 0) {
        // Helpers of the browser (renderers, zygote) may outlive their parent for a moment and
        // still write into the profile; they are ended with the group before it is removed.
        ::kill(-pid_, SIGKILL);
    }
    if (!root_dir_.empty()) {
        std::error_code ec;
        for (int attempt = 0; attempt < 20; ++attempt) {
            fs::remove_all(root_dir_, ec);
            if (!fs::exists(root_dir_, ec)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        root_dir_.clear();
    }
}

} // namespace shelfwise::browser
