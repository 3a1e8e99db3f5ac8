// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_server.h"

#include <chrono>
#include <httplib.h>

namespace shelfwise::browser::testing {

// Serves fixed routes and the caller's pages over loopback from a background thread. The
// constructor registers every route before it binds a port and starts the thread, and it returns
// only once the server is running, so url() can be used at once. The handlers that hold back their
// answer poll release_, which release_hanging() and the destructor set from another thread.
TestServer::TestServer(const std::vector<std::pair<std::string, std::string>>& pages)
    : server_(std::make_unique<httplib::Server>()) {
    auto& s = *server_;
    for (const auto& [path, html] : pages) {
        // The handler keeps its own copy of the page, because requests arrive after the
        // constructor's argument may be gone.
        s.Get(path, [html = html](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html; charset=utf-8");
        });
    }
    s.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
        // release_ is never set back to false, so once it is set later requests to this route are
        // answered without waiting.
        while (!release_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        res.set_content("late", "text/plain");
    });
    s.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "card=A123; Path=/");
        res.set_content("<html><body>set</body></html>", "text/html");
    });
    s.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
        // The brackets make a request without a cookie visible as cookie=[].
        res.set_content("<html><body>cookie=[" + req.get_header_value("Cookie") + "]</body></html>", "text/html");
    });
    // The head carries a script that moves to /landed; the rest of the document arrives only
    // after a while, so the move cuts the first navigation off before its DOMContentLoaded.
    s.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
            const std::string head =
                "<html><head><script>location.replace('/landed');</script></head><body>" + std::string(2048, ' ');
            sink.write(head.data(), head.size());
            // Holds the rest of the document back for at most 150 x 20 ms, about 3 seconds, or
            // until release_ is set.
            for (int i = 0; i < 150 && !release_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const std::string tail = "first</body></html>";
            sink.write(tail.data(), tail.size());
            sink.done();
            return true;
        });
    });
    s.Get("/landed", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>Landed</title></head><body>landed here</body></html>", "text/html");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed"); });
    // The system picks a free port, so test programs can run side by side; url() builds its
    // addresses from it.
    port_ = s.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // listen_after_bind accepts once it runs; the port is bound already, so early connections
    // queue in the backlog.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestServer::~TestServer() {
    // Must come before stop() and join(): a handler still waiting in /hang would otherwise keep
    // the server's thread from ending.
    release_ = true;
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TestServer::release_hanging() {
    release_ = true;
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace shelfwise::browser::testing
