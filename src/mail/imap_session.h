// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One IMAP connection over implicit TLS (libcurl underneath). Each operation is one command; the
// connection, the sign-in and the mailbox selection are kept between them. Failures throw
// MailError: the transport's failures with a text naming the cause, a refused command with the
// text the caller gives for it.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <mail/endpoint.h>
#include <mail/imap_response.h>

namespace shelfwise::mail {

class ImapSession {
public:
    // The limit applies to every exchange with the server (connecting included).
    static constexpr long DEFAULT_TIMEOUT_SECONDS = 30;
    // The largest response of one command that is kept.
    static constexpr std::size_t MAX_RESPONSE_BYTES = 1024 * 1024;
    // The transport's line buffer. It is larger than the 300 KB the transport accepts for one
    // response (about 40,000 UIDs in a SEARCH answer), so a line is read whole or the command fails.
    static constexpr std::size_t MAX_LINE_BYTES = 512 * 1024;

    // A stop request ends the exchange under way within about a second (libcurl's progress
    // callback runs at least that often) with an error; the time limit bounds it in any case.
    explicit ImapSession(Endpoint endpoint, long timeout_seconds = DEFAULT_TIMEOUT_SECONDS, std::stop_token stop = {});
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Connects and signs in. A refused sign-in throws a MailError whose text contains
    // "authentication" and the server's reply.
    void login(const std::string& user, const std::string& password);
    // Selects the inbox and gives its UIDVALIDITY as sent (nullopt when the server sent none).
    // A refusal throws MailError("受信トレイを開けませんでした").
    std::optional<std::string> select_inbox();
    // UID SEARCH with the given criteria; a refusal throws MailError(refusal_message).
    std::vector<std::uint64_t> uid_search(const std::string& criteria, const std::string& refusal_message);
    // UID FETCH of the subject header (BODY.PEEK, so nothing is marked as seen). A response too
    // large for the transport is fetched again one message at a time, and a single message whose
    // header alone is too large is read up to its first 64 KB, so one huge header cannot stop every
    // check. A refusal throws MailError(refusal_message).
    std::vector<FetchResponse> uid_fetch_subject_headers(const std::vector<std::uint64_t>& uids,
                                                         const std::string& refusal_message);
    // UID STORE uid +FLAGS.SILENT (\Seen); false when the server refused it.
    bool uid_store_seen(std::uint64_t uid);
    // STATUS of a mailbox; gives the server's untagged STATUS line.
    std::string status(const std::string& mailbox, const std::string& items);
    // LOGOUT; the connection is closed afterwards in any case.
    void logout();
    // Closes the connection without a word to the server (errors ignored).
    void close() noexcept;

    // The raw response stream of the last command (for diagnostics and tests).
    const std::string& last_response() const { return response_; }

private:
    enum class Outcome { OK, REFUSED };
    Outcome perform(const std::string& path, const std::string& command, const std::string& operation);
    void ensure_handle();

    Endpoint endpoint_;
    long timeout_seconds_;
    std::stop_token stop_;
    void* curl_ = nullptr; // CURL*, kept opaque here
    std::string user_;
    std::string password_;
    std::string response_;
    bool overflow_ = false;
    bool clipped_ = false; // the transport cut a line of the last response short
    char error_buffer_[256] = {};
};

} // namespace shelfwise::mail
