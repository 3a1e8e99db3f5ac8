// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small loopback HTTP server for the driver tests: fixed pages, a page that never answers, a
// document cut off by a script redirect, cookies.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace shelfwise::browser::testing {

class TestServer {
public:
    // Serves the fixed routes and each (path, html) page given here.
    explicit TestServer(const std::vector<std::pair<std::string, std::string>>& pages = {});
    ~TestServer();
    std::string url(const std::string& path) const;
    // Lets the never-answering page go, so the server can stop.
    void release_hanging();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> release_{false};
};

} // namespace shelfwise::browser::testing
