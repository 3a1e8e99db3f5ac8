// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the tests that talk to the real mail servers started by scripts/mail-servers
// (Dovecot and aiosmtpd on loopback), and small loopback servers of our own for behaviour a real
// server cannot be made to show.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <mail/endpoint.h>
#include <mail/monitor_clock.h>

namespace shelfwise::mail::test {

// What scripts/mail-servers wrote into DIR/env; DIR comes from SHELFWISE_MAIL_SERVERS_DIR.
struct MailServers {
    std::map<std::string, std::string> env;

    static const MailServers& get(); // fails the test (and throws) when the servers are missing
    std::string operator[](const std::string& key) const;
    Endpoint imap() const;
    Endpoint smtp() const;
    std::string user() const { return (*this)["MAIL_USER"]; }
    std::string password() const { return (*this)["MAIL_PASSWORD"]; }
};

// A mailbox of its own for one test: a fresh Dovecot user with an empty maildir.
struct Mailbox {
    std::string user;
    std::string password;
    std::string maildir;

    static Mailbox create(const std::string& hint = "t", const std::string& domain = "example.com");
    // Puts a message into the maildir (as a delivery agent does); age_days moves its receive date
    // back. Gives the file's base name.
    std::string deliver(const std::string& raw_message, int age_days = 0) const;
    // Whether the message containing marker carries the seen flag.
    bool is_seen(const std::string& marker) const;
    // Gives the mailbox a new UIDVALIDITY (the next SELECT renumbers every message).
    void renumber() const;
};

// A message with the given raw Subject value and a marker in its body.
std::string message_with_subject(const std::string& raw_subject, const std::string& marker);

// A clock whose sleep only advances its own time (and yields briefly so a loop thread can be
// watched). Local time follows the real calendar shifted by the slept time.
class FakeClock : public MonitorClock {
public:
    double monotonic_seconds() override { return now_; }
    std::tm local_time() override;
    void sleep_seconds(double seconds, std::stop_token stop) override;
    void advance(double seconds) { now_ = now_ + seconds; }
    double slept() const { return slept_; }
    std::function<void(double)> on_sleep; // called before each sleep returns
    // While set, a sleep also blocks until its stop is requested, as a real wait between checks
    // would; held() counts the sleeps that began so, woken_by_stop() those the stop ended.
    std::atomic<bool> hold_until_stopped{false};
    int held() const { return held_; }
    int woken_by_stop() const { return woken_by_stop_; }

private:
    std::atomic<int> held_{0};
    std::atomic<int> woken_by_stop_{0};
    std::atomic<double> now_{1000.0};
    std::atomic<double> slept_{0};
};

// Collects log lines and status reports from any thread.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> states;

    std::function<void(const std::string&)> log();
    std::function<void(const std::string&, const std::string&)> status();
    std::vector<std::string> snapshot();
    std::vector<std::string> state_snapshot();
    int count_containing(const std::string& needle);
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(60));
};

// A TCP forwarder on 127.0.0.1 to another local port that can be switched off (connections then
// are refused) and on again, on the same port.
class TcpProxy {
public:
    explicit TcpProxy(int target_port, std::string bind_address = "127.0.0.1");
    ~TcpProxy();
    int port() const { return port_; }
    void set_down(bool down);

private:
    void listen_on(int port);
    void accept_loop();
    int target_port_;
    std::string bind_address_;
    int port_ = 0;
    std::atomic<int> listen_fd_{-1};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> open_fds_;
    std::thread thread_;
    std::vector<std::thread> pumps_;
};

// A TLS server on 127.0.0.1 with the test certificate that runs a script per connection.
class ScriptedTlsServer {
public:
    class Connection {
    public:
        virtual ~Connection() = default;
        // One line without its CRLF; false when the peer closed.
        virtual bool read_line(std::string& line) = 0;
        virtual void write(const std::string& data) = 0;
        // Writes one byte at a time with a pause between bytes; stops early when the server stops.
        virtual void trickle(const std::string& data, std::chrono::milliseconds pause) = 0;
        virtual bool stopping() const = 0;
    };
    using Script = std::function<void(Connection&)>;

    explicit ScriptedTlsServer(Script script);
    ~ScriptedTlsServer();
    Endpoint endpoint() const;
    int connections() const { return connections_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<int> connections_{0};
};

// An IMAP conversation for ScriptedTlsServer: answers the greeting, CAPABILITY, sign-in, SELECT
// (with the given UIDVALIDITY text), NOOP and LOGOUT by itself and hands every other command to
// respond(tag, command, connection), which writes the reply.
ScriptedTlsServer::Script
imap_script(std::string uidvalidity,
            std::function<void(const std::string&, const std::string&, ScriptedTlsServer::Connection&)> respond);

} // namespace shelfwise::mail::test
