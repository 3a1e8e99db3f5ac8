// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail_test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <utime.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace shelfwise::mail::test {
namespace {

// A file that cannot be opened yields an empty string and no error, so callers have to notice
// missing content themselves, as MailServers::get does.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces any earlier content. A path that cannot be opened leaves the stream in a failed state,
// which is turned into an exception here.
void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
}

void chown_tree(const fs::path& p, uid_t uid, gid_t gid) {
    // The root is changed separately because the recursive iterator lists what lies below it but
    // not the root itself.
    if (::chown(p.c_str(), uid, gid) != 0) {
        throw std::runtime_error("chown failed: " + p.string());
    }
    if (fs::is_directory(p)) {
        for (const auto& e : fs::recursive_directory_iterator(p)) {
            if (::chown(e.path().c_str(), uid, gid) != 0) {
                throw std::runtime_error("chown failed: " + e.path().string());
            }
        }
    }
}

std::string random_hex(std::size_t n) {
    static std::mutex mutex;
    static std::mt19937_64 rng(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    // The generator is shared by all threads of the process and changes with each number drawn,
    // hence the lock. The process id is mixed into its seed to help parallel test processes draw
    // different names.
    std::lock_guard lock(mutex);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += HEX[rng() % 16];
    }
    return s;
}

} // namespace

const MailServers& MailServers::get() {
    // The settings are read once, on first use, and shared from then on. If reading throws, the
    // static stays uninitialised and the next call tries again, so each test that needs the
    // servers fails with the reason.
    static const MailServers servers = [] {
        const char* dir = std::getenv("SHELFWISE_MAIL_SERVERS_DIR");
        if (!dir || !*dir) {
            throw std::runtime_error("SHELFWISE_MAIL_SERVERS_DIR is not set (run the tests through ctest)");
        }
        MailServers s;
        std::istringstream in(read_file(fs::path(dir) / "env"));
        std::string line;
        while (std::getline(in, line)) {
            // Splits at the first equals sign, so a value may contain more of them: "A=b=c" stores
            // "b=c" under "A". Lines without one are ignored, and a repeated key keeps its last
            // value.
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                s.env[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        // read_file returns an empty string for a missing env file, so the absence of this key is
        // what reveals it.
        if (!s.env.count("IMAP_PORT")) {
            throw std::runtime_error(std::string("no mail servers described in ") + dir + "/env");
        }
        return s;
    }();
    return servers;
}

std::string MailServers::operator[](const std::string& key) const {
    auto it = env.find(key);
    // Throws instead of returning an empty value, so that a missing setting is named where it is
    // first needed and not seen later as an odd path or port.
    if (it == env.end()) {
        throw std::runtime_error("mail server setting missing: " + key);
    }
    return it->second;
}

Endpoint MailServers::imap() const {
    return Endpoint{"127.0.0.1", std::stoi((*this)["IMAP_PORT"]), (*this)["CA_FILE"]};
}
Endpoint MailServers::smtp() const {
    return Endpoint{"127.0.0.1", std::stoi((*this)["SMTP_PORT"]), (*this)["CA_FILE"]};
}

// Makes a fresh account on the running Dovecot. The Maildir is created and handed to the mail user
// before the account enters the user list, so a sign-in that succeeds finds its mailbox in place.
// Names carry the process id and random digits, so tests do not share mailboxes.
Mailbox Mailbox::create(const std::string& hint, const std::string& domain) {
    const auto& servers = MailServers::get();
    Mailbox box;
    box.user = hint + "-" + std::to_string(::getpid()) + "-" + random_hex(6) + "@" + domain;
    box.password = "pw-" + random_hex(12);
    const uid_t uid = static_cast<uid_t>(std::stoi(servers["MAIL_UID"]));
    const gid_t gid = static_cast<gid_t>(std::stoi(servers["MAIL_GID"]));
    const fs::path home = fs::path(servers["MAIL_ROOT"]) / box.user;
    box.maildir = (home / "Maildir").string();
    // The three folders of the Maildir format: deliver writes in tmp and moves the finished mail
    // to new, and seen mail is kept in cur.
    for (const char* sub : {"cur", "new", "tmp"}) {
        fs::create_directories(fs::path(box.maildir) / sub);
    }
    chown_tree(home, uid, gid);
    // Tests run in parallel processes: extend the user list under a lock and replace it whole, so
    // Dovecot never reads a half-written list.
    const fs::path passwd = servers["PASSWD_FILE"];
    // The lock sits on a file of its own because the user list is replaced by a rename. A lock on
    // the list would stay with the old file, and the next process would lock the new one without
    // waiting.
    const int lock_fd = ::open((passwd.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0) {
        throw std::runtime_error("cannot lock the user list");
    }
    // The list must be read while the lock is held; an earlier copy could lack an account added by
    // another process, and writing it back would remove that account. The fields after the
    // password are left empty.
    const std::string content = read_file(passwd) + box.user + ":{PLAIN}" + box.password + "::::::\n";
    const fs::path tmp = passwd.string() + ".tmp" + std::to_string(::getpid());
    write_file(tmp, content);
    ::chmod(tmp.c_str(), 0644);
    // The temporary file lies in the same folder, so the rename swaps the list in a single step.
    fs::rename(tmp, passwd);
    ::flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
    // Dovecot looks at the user list again at most once a second: let that second pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    return box;
}

// Puts a mail straight into the Maildir, without SMTP. It is written in tmp and renamed into new
// when finished, so Dovecot does not pick up a partial mail. The returned name is the one in new;
// Dovecot may later move the file to cur and add flags to its name.
std::string Mailbox::deliver(const std::string& raw, int age_days) const {
    static std::atomic<int> counter{0};
    const auto& servers = MailServers::get();
    // Time, counter, process id and random digits together keep names apart, also for mails
    // delivered within the same second.
    const std::string name = std::to_string(std::time(nullptr)) + ".M" + std::to_string(++counter) + "P" +
                             std::to_string(::getpid()) + "_" + random_hex(8) + ".shelfwise";
    const fs::path tmp = fs::path(maildir) / "tmp" / name;
    write_file(tmp, raw);
    if (age_days > 0) {
        // An age of 40 days moves the file time back by 3,456,000 seconds. An age of zero or less
        // leaves the time of writing.
        const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(age_days) * 86400;
        utimbuf times{t, t};
        ::utime(tmp.c_str(), &times);
    }
    // Ownership is settled before the rename, so the mail can be read and moved by the mail user
    // as soon as it shows up in new.
    if (::chown(tmp.c_str(),
                static_cast<uid_t>(std::stoi(servers["MAIL_UID"])),
                static_cast<gid_t>(std::stoi(servers["MAIL_GID"]))) != 0) {
        throw std::runtime_error("chown failed");
    }
    fs::rename(tmp, fs::path(maildir) / "new" / name);
    return name;
}

// Finds the mail by its raw content and reads the flag from its file name. The first file
// containing the marker decides, so a marker must not be part of another in the same mailbox: "s1"
// would also match "s10".
bool Mailbox::is_seen(const std::string& marker) const {
    for (const char* sub : {"new", "cur"}) {
        for (const auto& e : fs::directory_iterator(fs::path(maildir) / sub)) {
            if (read_file(e.path()).find(marker) == std::string::npos) {
                continue;
            }
            const std::string name = e.path().filename().string();
            // Maildir flags follow ":2,": a name ending in ":2,FS" is flagged and seen. The search
            // for S starts behind those three characters, so a capital S earlier in the name does
            // not count. A name without that suffix has no flags yet.
            const auto info = name.find(":2,");
            return info != std::string::npos && name.find('S', info + 3) != std::string::npos;
        }
    }
    // A lost mail must not pass for an unseen one, so it is an error instead of false.
    throw std::runtime_error("no message with marker " + marker);
}

// Gives the mailbox a new UIDVALIDITY, as if it had been rebuilt, which tells clients that UIDs
// they remember no longer hold. Dovecot must have opened the mailbox before, as it is Dovecot that
// writes the list edited here.
void Mailbox::renumber() const {
    const fs::path dir(maildir);
    const fs::path uidlist = dir / "dovecot-uidlist";
    std::string content = read_file(uidlist);
    // First line: "3 V<uidvalidity> N<next uid> G<guid>".
    const auto v = content.find(" V");
    const auto end = content.find(' ', v + 2);
    // The number begins two characters after the match of " V" and runs to the next space. In "3
    // V1700 N5" the match is at 1 and the space at 7, so four characters are taken, and 1700
    // becomes 2700.
    const unsigned long old_value = std::stoul(content.substr(v + 2, end - v - 2));
    content.replace(v + 2, end - v - 2, std::to_string(old_value + 1000));
    write_file(uidlist, content);
    for (const auto& e : fs::directory_iterator(dir)) {
        // The index files hold the old number as well. With them gone, Dovecot has to build them
        // again from the edited list. The prefix also covers the log and cache files that start
        // with the same name.
        if (e.path().filename().string().rfind("dovecot.index", 0) == 0) {
            fs::remove(e.path());
        }
    }
}

// The subject goes in exactly as given, so any encoding is up to the caller. The marker appears in
// the Message-ID and in the body, where is_seen can find it.
std::string message_with_subject(const std::string& raw_subject, const std::string& marker) {
    return "From: notice@library.example.jp\r\n"
           "To: reader@example.com\r\n"
           "Subject: " +
           raw_subject +
           "\r\n"
           "Message-ID: <" +
           marker +
           "@library.example.jp>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\n"
           "\r\n"
           "marker " +
           marker + "\r\n";
}

std::tm FakeClock::local_time() {
    // Real time plus all the time slept so far: after a sleep of 3600 seconds the clock shows one
    // hour later, though hardly any time has passed.
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(slept_.load());
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// Moves the clock forward and returns almost at once, so code that waits for hours can be tested
// in moments. The time is advanced before on_sleep runs, so the hook already sees the clock after
// the sleep.
void FakeClock::sleep_seconds(double seconds, std::stop_token stop) {
    now_ = now_ + seconds;
    slept_ = slept_ + seconds;
    if (on_sleep) {
        on_sleep(seconds);
    }
    if (hold_until_stopped) {
        // Counted before the wait begins, so that a test can tell when a sleeper has arrived here.
        ++held_;
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The bound only keeps a stop that never arrives from hanging the test run.
        woken.wait_for(lock, stop, std::chrono::seconds(120), [] { return false; });
        // Separates a wait ended by the stop from one that ran into the bound; the latter is not
        // counted.
        if (stop.stop_requested()) {
            ++woken_by_stop_;
        }
        return;
    }
    // A short real pause, so that a loop sleeping on this clock does not take up a whole
    // processor.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The returned function holds a pointer to this Recorder, which must therefore outlive whoever may
// still call it. The lock allows calls from other threads while a test reads.
std::function<void(const std::string&)> Recorder::log() {
    return [this](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
}

std::function<void(const std::string&, const std::string&)> Recorder::status() {
    // The second argument is dropped; the sequence of states is what gets recorded.
    return [this](const std::string& state, const std::string&) {
        std::lock_guard lock(mutex);
        states.push_back(state);
    };
}

std::vector<std::string> Recorder::snapshot() {
    std::lock_guard lock(mutex);
    // The copy is made under the lock, so the caller can walk through it while further lines are
    // being logged.
    return lines;
}

std::vector<std::string> Recorder::state_snapshot() {
    std::lock_guard lock(mutex);
    return states;
}

int Recorder::count_containing(const std::string& needle) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& l : lines) {
        // The comparison adds 0 or 1, so a line that contains the text twice still counts once.
        n += l.find(needle) != std::string::npos;
    }
    return n;
}

// Looks every 5 ms and also accepts a line logged before the call. It measures real time on the
// steady clock, so sleeps on a FakeClock do not use up the limit. With a limit of zero it returns
// false without looking.
bool Recorder::wait_for(const std::string& needle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_containing(needle) > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// ---- TcpProxy ----

TcpProxy::TcpProxy(int target_port, std::string bind_address)
    : target_port_(target_port), bind_address_(std::move(bind_address)) {
    // Port 0 lets the system choose a free port. Listening starts before the thread does, so the
    // port is known and clients can connect as soon as the constructor returns.
    listen_on(0);
    thread_ = std::thread([this] { accept_loop(); });
}

TcpProxy::~TcpProxy() {
    // The order matters. The flag ends the accept loop, set_down breaks the connections so that
    // the pumps can finish, and the accept thread is joined before pumps_ is walked, because that
    // thread adds to it.
    stopping_ = true;
    set_down(true);
    thread_.join();
    for (auto& t : pumps_) {
        t.join();
    }
}

void TcpProxy::listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets set_down(false) bind the same port again while connections from before are still
    // winding down in the system.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, bind_address_.c_str(), &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("proxy cannot listen");
    }
    // Asks for the port really bound, which matters when 0 was passed in.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Stored last, because accept_loop starts using the socket as soon as it sees a value here
    // that is not negative.
    listen_fd_ = fd;
}

// Plays an outage and its end. Going down closes the listener and breaks open connections; coming
// back listens on the same port, so clients can keep their endpoint. Asking for the state it is
// already in does not open or close a listener.
void TcpProxy::set_down(bool down) {
    std::lock_guard lock(mutex_);
    if (down) {
        const int fd = listen_fd_.exchange(-1);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        // These sockets are shut down but not closed, since pump threads still use their numbers,
        // and a closed number could be given to another socket. The shutdown makes the pumps'
        // reads return, which ends them.
        for (int c : open_fds_) {
            ::shutdown(c, SHUT_RDWR);
        }
    } else if (listen_fd_ < 0) {
        listen_on(port_);
    }
}

void TcpProxy::accept_loop() {
    while (!stopping_) {
        // Read once per round, so that the check, the poll and the accept work with the same value
        // even if set_down changes it meanwhile. A negative value means the proxy is down.
        const int fd = listen_fd_;
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // The wait of 20 ms bounds how long a stop or an outage can go unnoticed.
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
            continue;
        }
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(target_port_));
        // With the target unreachable, the client is accepted and then closed at once, and the
        // proxy goes on serving others.
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(client);
            ::close(upstream);
            continue;
        }
        // set_down walks open_fds_ from another thread, so the new pair is added under the same
        // lock.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(client);
        open_fds_.push_back(upstream);
        pumps_.emplace_back([client, upstream] {
            pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            char buf[16384];
            for (;;) {
                if (::poll(fds, 2, 200) < 0) {
                    break;
                }
                bool done = false;
                for (int i = 0; i < 2 && !done; ++i) {
                    // Hang-ups and errors are read as well, because it is the read that reports
                    // the end of the connection.
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                        // The index 1 - i is the opposite side: bytes from the client go upstream
                        // and the other way round. End of data, a read error or an incomplete
                        // write ends the pair, and both sockets are then shut down so that each
                        // peer notices.
                        if (n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) {
                            done = true;
                        }
                    }
                }
                if (done) {
                    break;
                }
            }
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(upstream, SHUT_RDWR);
        });
    }
    // A connection may have been accepted after the destructor's set_down went through the list.
    // Without this last pass its pump could wait on, and the destructor would hang in join.
    std::lock_guard lock(mutex_);
    for (int c : open_fds_) {
        ::shutdown(c, SHUT_RDWR);
    }
}

// ---- ScriptedTlsServer ----

struct ScriptedTlsServer::Impl {
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    int port = 0;
    // Set by the destructor and watched by both the accept loop and a running trickle.
    std::atomic<bool> stopping{false};
    std::thread thread;
    Script script;
};

namespace {

// The connection handed to a script. It borrows the SSL object, which the accept loop creates and
// frees, and refers to the server's stop flag, so it must not outlive the script's call.
class TlsConnection : public ScriptedTlsServer::Connection {
public:
    TlsConnection(SSL* ssl, const std::atomic<bool>& stopping) : ssl_(ssl), stopping_(stopping) {}
    // Returns one line without its CRLF and keeps the rest, since one read may bring several
    // lines: from "a\r\nb" it returns "a" and holds "b" for the next call. False means the
    // connection ended or failed; an unfinished last line is not handed out. The read blocks and
    // does not look at the stop flag.
    bool read_line(std::string& line) override {
        line.clear();
        for (;;) {
            const auto eol = buffer_.find("\r\n");
            if (eol != std::string::npos) {
                line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 2);
                return true;
            }
            char buf[4096];
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void write(const std::string& data) override {
        std::size_t off = 0;
        while (off < data.size()) {
            // SSL_write takes its length as an int, so large data goes out in pieces of at most
            // 1,048,576 bytes.
            const int n =
                SSL_write(ssl_, data.data() + off, static_cast<int>(std::min<std::size_t>(data.size() - off, 1 << 20)));
            // A failed write ends quietly, because some tests expect the client to hang up in the
            // middle of an answer.
            if (n <= 0) {
                return;
            }
            off += static_cast<std::size_t>(n);
        }
    }
    void trickle(const std::string& data, std::chrono::milliseconds pause) override {
        for (char c : data) {
            if (stopping_) {
                return;
            }
            if (SSL_write(ssl_, &c, 1) <= 0) {
                return;
            }
            const auto until = std::chrono::steady_clock::now() + pause;
            // The pause is slept in steps of 20 ms, so a stop does not have to wait for a long
            // pause to run out.
            while (!stopping_ && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    bool stopping() const override { return stopping_; }

private:
    SSL* ssl_;
    const std::atomic<bool>& stopping_;
    std::string buffer_;
};

} // namespace

// Everything that can fail for lack of a certificate or a port happens before the thread starts.
// The address leaves the port at 0, so the system picks one, and a client may connect as soon as
// the constructor returns.
ScriptedTlsServer::ScriptedTlsServer(Script script) : impl_(std::make_unique<Impl>()) {
    const auto& servers = MailServers::get();
    impl_->script = std::move(script);
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(impl_->ctx, servers["TLS_CERT"].c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx, servers["TLS_KEY"].c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("scripted server: cannot load the test certificate");
    }
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 8) != 0) {
        throw std::runtime_error("scripted server cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);
    // One thread serves the clients in turn: a second one waits in the listen queue until the
    // script for the first has returned.
    impl_->thread = std::thread([this] {
        while (!impl_->stopping) {
            pollfd p{impl_->listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(impl_->listen_fd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // Counted before the handshake, so a client that turns down the certificate is counted
            // too.
            ++connections_;
            SSL* ssl = SSL_new(impl_->ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                TlsConnection conn(ssl, impl_->stopping);
                try {
                    // A script may throw to break off its connection. The exception has to stop
                    // here, since leaving the thread's function with it would terminate the test
                    // process.
                    impl_->script(conn);
                } catch (...) {
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    });
}

ScriptedTlsServer::~ScriptedTlsServer() {
    impl_->stopping = true;
    // The thread uses the listening socket and the TLS context, so both are released after it has
    // ended. A script blocked in read_line holds up this join until its client disconnects.
    impl_->thread.join();
    ::close(impl_->listen_fd);
    SSL_CTX_free(impl_->ctx);
}

Endpoint ScriptedTlsServer::endpoint() const {
    return Endpoint{"127.0.0.1", impl_->port, MailServers::get()["CA_FILE"]};
}

// Builds a script that handles the routine part of an IMAP session itself and leaves the rest,
// such as UID SEARCH and UID FETCH, to respond.
ScriptedTlsServer::Script
imap_script(std::string uidvalidity,
            std::function<void(const std::string&, const std::string&, ScriptedTlsServer::Connection&)> respond) {
    // Both values are captured by copy, because the script runs on the server's thread after this
    // function has returned.
    return [uidvalidity, respond](ScriptedTlsServer::Connection& c) {
        // In IMAP the server speaks first; the client waits for this greeting before it sends a
        // command.
        c.write("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] scripted server ready\r\n");
        std::string line;
        while (!c.stopping() && c.read_line(line)) {
            const auto space = line.find(' ');
            // "A3 UID SEARCH ALL" splits into the tag "A3" and the command "UID SEARCH ALL". A
            // line without a space becomes a tag with an empty command and ends up in respond.
            const std::string tag = line.substr(0, space);
            const std::string command = space == std::string::npos ? "" : line.substr(space + 1);
            auto starts = [&](const char* p) { return command.rfind(p, 0) == 0; };
            if (starts("CAPABILITY")) {
                c.write("* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\n" + tag + " OK done\r\n");
            } else if (starts("AUTHENTICATE") || starts("LOGIN")) {
                // Any name and password are accepted. SASL-IR in the capabilities lets the client
                // send its credentials along with AUTHENTICATE, so one reply can finish the
                // sign-in.
                c.write(tag + " OK signed in\r\n");
            } else if (starts("SELECT") || starts("EXAMINE")) {
                // The message count is fixed at 3 and has no link to what respond returns for a
                // search.
                c.write("* 3 EXISTS\r\n* OK [UIDVALIDITY " + uidvalidity + "] UIDs valid\r\n" + tag +
                        " OK [READ-WRITE] selected\r\n");
            } else if (starts("NOOP")) {
                c.write(tag + " OK nothing\r\n");
            } else if (starts("LOGOUT")) {
                c.write("* BYE bye\r\n" + tag + " OK bye\r\n");
                // Returning ends the script, and the server then closes the connection, as is
                // expected after BYE.
                return;
            } else {
                // The handler must write the closing line with this tag itself, or the client goes
                // on waiting for it.
                respond(tag, command, c);
            }
        }
    };
}

} // namespace shelfwise::mail::test
