// SPDX-License-Identifier: GPL-3.0-or-later
// demo-opac: the bundled demo library site. Prints "READY port=<N>" once it listens.
#include "dates.h"
#include "server.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using shelfwise::demo_opac::Date;
using shelfwise::demo_opac::DemoServer;

// Starts the demo site from the command line and keeps it running until it is told to stop.
// Arguments, fixture and date are checked first, then signals are blocked, the server is built and
// bound, and only then is the READY line printed and serving begun. One detached thread waits for
// SIGTERM or SIGINT and another, on request, for the end of standard input; both call stop() on
// the same server. The exit status is 2 for bad arguments or fixture, 1 when listening or serving
// fails and 0 otherwise.
constexpr const char* USAGE =
    "usage: demo-opac [--port N] [--fixture FILE] [--today YYYY-MM-DD] [--exit-on-stdin-eof] [--log]\n"
    "  --port N              port on 127.0.0.1 (0, the default, picks a free one)\n"
    "  --fixture FILE        JSON fixture with cards, loans, reservations and scenario switches\n"
    "  --today DATE          the day relative fixture dates count from (default: today)\n"
    "  --exit-on-stdin-eof   stop when standard input reaches its end (the parent went away)\n"
    "  --log                 one line per request on standard error\n";

struct Options {
    int port = 0;
    std::string fixture;
    std::string today;
    bool exit_on_eof = false;
    bool log = false;
};

// False makes main print the usage text. When an option is repeated, the last value counts.
bool parse_args(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it. With nothing left it returns false, the
        // option's condition fails and the chain falls through to the final else, so a trailing
        // "--port" is refused.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--port" && value(v)) {
            try {
                o.port = std::stoi(v);
            } catch (const std::exception&) {
                return false;
            }
            if (o.port < 0 || o.port > 65535) {
                return false;
            }
        } else if (a == "--fixture" && value(v)) {
            o.fixture = v;
        } else if (a == "--today" && value(v)) {
            o.today = v;
        } else if (a == "--exit-on-stdin-eof") {
            o.exit_on_eof = true;
        } else if (a == "--log") {
            o.log = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_args(argc, argv, options)) {
        std::cerr << USAGE;
        return 2;
    }
    // Without a fixture file the server is built from an empty object.
    nlohmann::json fixture = nlohmann::json::object();
    if (!options.fixture.empty()) {
        std::ifstream in(options.fixture);
        if (!in) {
            std::cerr << "demo-opac: cannot open fixture " << options.fixture << "\n";
            return 2;
        }
        try {
            fixture = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& e) {
            std::cerr << "demo-opac: fixture is not JSON: " << e.what() << "\n";
            return 2;
        }
    }
    Date today = shelfwise::demo_opac::local_today();
    if (!options.today.empty()) {
        // This is the parser for fixture dates, so relative forms work as well: "+3d" sets the
        // date three days after the local one.
        const auto d = shelfwise::demo_opac::parse_fixture_date(options.today, today);
        if (!d) {
            std::cerr << "demo-opac: bad --today " << options.today << "\n";
            return 2;
        }
        today = *d;
    }

    // Signals are taken by one thread with sigwait, so the server threads never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // New threads inherit the signal mask, so the block has to come before the server and the
    // watcher threads are made. In a thread without it, SIGTERM would take its default action and
    // end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed then returns an error and does not kill the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<DemoServer> server;
    try {
        server = std::make_unique<DemoServer>(fixture, today);
    } catch (const std::exception& e) {
        std::cerr << "demo-opac: " << e.what() << "\n";
        return 2;
    }
    server->set_request_logging(options.log);
    // With port 0 the returned number is the one really taken, so it and not options.port goes
    // into the READY line.
    const int port = server->bind("127.0.0.1", options.port);
    if (port <= 0) {
        std::cerr << "demo-opac: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }

    DemoServer* raw = server.get();
    // The signal set is copied into the lambda, as the detached thread must not depend on main's
    // locals.
    std::thread([raw, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        raw->stop();
    }).detach();
    if (options.exit_on_eof) {
        std::thread([raw] {
            char buffer[256];
            // The input is read and thrown away; fread returns 0 once the parent has closed its
            // end of the pipe.
            while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
            }
            raw->stop();
        }).detach();
    }

    // std::endl flushes, which matters when standard output is a pipe: a line left in the buffer
    // would keep the parent waiting until its start limit.
    std::cout << "READY port=" << port << std::endl;
    const bool ok = server->serve();
    // The watcher threads may still hold the pointer; leave without destroying the server.
    std::fflush(stdout);
    // _Exit runs no destructors or exit handlers and does not promise to flush streams, hence the
    // fflush before it.
    std::_Exit(ok ? 0 : 1);
}
