// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <foundation/config_manager.h>

namespace shelfwise::testing {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, with no error raised.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

CliChild start_cli(const std::vector<std::string>& args) {
    // The process id keeps parallel test programs apart and the counter keeps calls apart: process
    // 4242 uses cli-out-4242-0, then cli-out-4242-1.
    static int started = 0;
    const std::string exe = SHELFWISE_CLI_EXECUTABLE;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(started++);
    const fs::path out_path = fs::temp_directory_path() / ("cli-out-" + tag);
    const fs::path err_path = fs::temp_directory_path() / ("cli-err-" + tag);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Output goes to files, not pipes, so the child can write any amount before wait_cli runs
        // without blocking on a full pipe.
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard input is at its end from the start, so a prompt cannot leave the test waiting
        // for a key.
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(in, 0);
        // execv wants a null-terminated array of char pointers; these point into exe and args,
        // which stay alive until the program is replaced.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return CliChild{pid, out_path, err_path};
}

CliRun wait_cli(const CliChild& child) {
    CliRun run;
    int status = 0;
    // A failed fork leaves pid at -1, which waitpid would take as "any child", hence the test
    // first. A failed execv shows up as status 127.
    if (child.pid > 0 && ::waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = read_all(child.out_path);
    run.err = read_all(child.err_path);
    // With an error code, removing a file the child never created does not throw.
    std::error_code ec;
    fs::remove(child.out_path, ec);
    fs::remove(child.err_path, ec);
    return run;
}

CliRun run_cli(const std::vector<std::string>& args) {
    return wait_cli(start_cli(args));
}

std::map<std::string, std::string> snapshot_files(const fs::path& folder, const std::string& skip) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = fs::relative(it->path(), folder);
        // Only the first path component counts: skip "work" leaves out work/a.txt but keeps
        // sub/work/a.txt.
        if (!skip.empty() && *relative.begin() == skip)
            continue;
        if (it->is_regular_file())
            files[relative.string()] = read_all(it->path());
    }
    return files;
}

void write_demo_config(const std::string& library,
                       const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& cards) {
    ConfigManager manager;
    Config config = manager.load_config();
    // The first stored profile is the template, so settings not overwritten here keep their loaded
    // values.
    Config profile = config["libraries"][0];
    profile["name"] = library;
    profile["target_url"] = url;
    profile["users"] = Config::array();
    // The replacing profile has an empty user list, so the cards are added after this step.
    manager.replace_library_profile(config, config.value("library_name", std::string()), profile);
    for (const auto& [number, password] : cards)
        manager.add_user(config, number, password);
    ASSERT_TRUE(manager.save_config(config));
}

nlohmann::json read_stored_config() {
    ConfigManager manager;
    return nlohmann::json::parse(read_all(manager.config_path()));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines inside stay: "a\n\nb\n" gives "a", "",
    // "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

RefusingPort::RefusingPort() {
    // No SO_REUSEADDR: while this socket holds the port, nothing else can bind it.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one and getsockname reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("no loopback port to hold");
    }
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

} // namespace shelfwise::testing
