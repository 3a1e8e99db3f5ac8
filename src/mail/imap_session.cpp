// SPDX-License-Identifier: GPL-3.0-or-later
#include "imap_session.h"

#include "curl_support.h"
#include "mail_text.h"

#include <set>

#include <curl/curl.h>

namespace shelfwise::mail {
namespace {

constexpr const char* SUBJECT_ITEM = "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])";
// The transport keeps only the start of a line longer than its buffer (MAX_LINE_BYTES), so a
// subject written on one huge line is read in part: its first 8 KB.
constexpr const char* PARTIAL_SUBJECT_ITEM = "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)]<0.8192>)";

struct Sink {
    std::string* out;
    bool* overflow;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->out->size() + n > ImapSession::MAX_RESPONSE_BYTES) {
        *sink->overflow = true;
        return 0; // ends the transfer
    }
    sink->out->append(data, n);
    return n;
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The transport keeps only the start of a server line longer than its buffer and says so in its
// diagnostics; this notes that it happened. Nothing the client sends is looked at.
int watch_transport(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    static constexpr std::string_view CLIPPED = "Excessive server response line";
    if (type == CURLINFO_TEXT && std::string_view(data, size).substr(0, CLIPPED.size()) == CLIPPED) {
        *static_cast<bool*>(user) = true;
    }
    return 0;
}

// The text of the last tagged NO or BAD reply in a response stream ("A003 NO [...] text").
std::string last_refusal(const std::string& stream) {
    std::string found;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        std::size_t eol = stream.find('\n', pos);
        if (eol == std::string::npos) {
            eol = stream.size();
        }
        std::string line = stream.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t space = line.find(' ');
        if (!line.empty() && line[0] != '*' && line[0] != '+' && space != std::string::npos) {
            const std::string rest = detail::ascii_upper(line.substr(space + 1, 4));
            if (rest.rfind("NO ", 0) == 0 || rest.rfind("BAD ", 0) == 0 || rest == "NO" || rest == "BAD") {
                found = line.size() > 300 ? line.substr(0, 300) : line;
            }
        }
        pos = eol + 1;
    }
    return found;
}

int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

std::string join_uids(const std::vector<std::uint64_t>& uids, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) {
        if (!s.empty()) {
            s += ',';
        }
        s += std::to_string(uids[i]);
    }
    return s;
}

} // namespace

ImapSession::ImapSession(Endpoint endpoint, long timeout_seconds, std::stop_token stop)
    : endpoint_(std::move(endpoint)), timeout_seconds_(timeout_seconds), stop_(std::move(stop)) {
    detail::ensure_curl_ready();
}

ImapSession::~ImapSession() {
    close();
}

void ImapSession::ensure_handle() {
    if (curl_) {
        return;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        throw MailError("IMAP: could not create a connection handle");
    }
    detail::apply_common_options(curl, endpoint_, "imaps", timeout_seconds_, error_buffer_);
    curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
    // One server line must fit the transport's buffer whole: a SEARCH answer is a single line, and
    // its newest UIDs come last.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(MAX_LINE_BYTES));
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch_transport);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &clipped_);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L); // feeds watch_transport only; nothing is printed
    if (stop_.stop_possible()) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop_);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    curl_ = curl;
}

ImapSession::Outcome
ImapSession::perform(const std::string& path, const std::string& command, const std::string& operation) {
    ensure_handle();
    CURL* curl = static_cast<CURL*>(curl_);
    const std::string url = detail::endpoint_url("imaps", endpoint_, path);
    response_.clear();
    overflow_ = false;
    clipped_ = false;
    error_buffer_[0] = '\0';
    // Every line the server writes reaches the header callback (FETCH literals included); the
    // write callback sees only some untagged lines again, so only the header stream is read.
    Sink sink{&response_, &overflow_};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    if (rc == CURLE_OK) {
        return Outcome::OK;
    }
    if (overflow_) {
        throw MailError(operation + ": socket error: response too large (more than " +
                            std::to_string(MAX_RESPONSE_BYTES) + " bytes)",
                        static_cast<int>(CURLE_WRITE_ERROR));
    }
    if (rc == CURLE_QUOTE_ERROR) {
        return Outcome::REFUSED;
    }
    long os_errno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    throw detail::transport_error(rc, error_buffer_, operation, last_refusal(response_), os_errno);
}

void ImapSession::login(const std::string& user, const std::string& password) {
    close();
    user_ = user;
    password_ = password;
    if (perform("", "NOOP", "IMAP sign-in") != Outcome::OK) {
        throw MailError("IMAP sign-in: " + last_refusal(response_), static_cast<int>(CURLE_QUOTE_ERROR));
    }
}

std::optional<std::string> ImapSession::select_inbox() {
    // The first command on a mailbox address makes the transport SELECT it; NOOP then does nothing.
    try {
        if (perform("INBOX", "NOOP", "SELECT") != Outcome::OK) {
            throw MailError("受信トレイを開けませんでした", static_cast<int>(CURLE_QUOTE_ERROR));
        }
    } catch (const MailError& e) {
        // libcurl reports a refused SELECT as a denied login; the sign-in itself succeeded before.
        if (e.code() == CURLE_LOGIN_DENIED || e.code() == CURLE_REMOTE_FILE_NOT_FOUND ||
            e.code() == CURLE_REMOTE_ACCESS_DENIED) {
            throw MailError("受信トレイを開けませんでした", e.code());
        }
        throw;
    }
    return find_uidvalidity(response_);
}

std::vector<std::uint64_t> ImapSession::uid_search(const std::string& criteria, const std::string& refusal_message) {
    if (perform("INBOX", "UID SEARCH " + criteria, "UID SEARCH") != Outcome::OK) {
        throw MailError(refusal_message, static_cast<int>(CURLE_QUOTE_ERROR));
    }
    if (clipped_) {
        // Part of the answer was cut away: going on would quietly miss the newest mails.
        throw MailError("UID SEARCH: the answer is longer than " + std::to_string(MAX_LINE_BYTES) + " bytes",
                        static_cast<int>(CURLE_WRITE_ERROR));
    }
    return parse_search_response(response_);
}

std::vector<FetchResponse> ImapSession::uid_fetch_subject_headers(const std::vector<std::uint64_t>& uids,
                                                                  const std::string& refusal_message) {
    if (uids.empty()) {
        return {};
    }
    // Gives nullopt when the response was too large for the transport.
    auto fetch =
        [&](const std::string& set, const char* item, bool& damaged) -> std::optional<std::vector<FetchResponse>> {
        try {
            if (perform("INBOX", "UID FETCH " + set + " " + item, "UID FETCH") != Outcome::OK) {
                throw MailError(refusal_message, static_cast<int>(CURLE_QUOTE_ERROR));
            }
        } catch (const MailError& e) {
            if (e.code() == CURLE_RECV_ERROR && detail::contains(error_buffer_, "Too large")) {
                return std::nullopt;
            }
            throw;
        }
        return parse_fetch_responses(response_, &damaged);
    };
    bool damaged = false;
    std::vector<FetchResponse> all =
        fetch(join_uids(uids, 0, uids.size()), SUBJECT_ITEM, damaged).value_or(std::vector<FetchResponse>{});
    std::set<std::uint64_t> answered;
    for (const auto& r : all) {
        if (r.uid && r.data) {
            answered.insert(*r.uid);
        }
    }
    // A message missing from the answer (a response too large, or one cut short by the transport)
    // is asked for on its own, and read in part when even that is too much.
    for (std::uint64_t uid : uids) {
        if (answered.count(uid)) {
            continue;
        }
        bool one_damaged = false;
        auto one = fetch(std::to_string(uid), SUBJECT_ITEM, one_damaged);
        if (!one || one_damaged) {
            one = fetch(std::to_string(uid), PARTIAL_SUBJECT_ITEM, one_damaged);
        }
        if (one) {
            for (auto& r : *one) {
                if (r.uid == uid) {
                    all.push_back(std::move(r));
                }
            }
        }
    }
    return all;
}

bool ImapSession::uid_store_seen(std::uint64_t uid) {
    return perform("INBOX", "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Seen)", "UID STORE") == Outcome::OK;
}

std::string ImapSession::status(const std::string& mailbox, const std::string& items) {
    if (perform("", "STATUS " + mailbox + " " + items, "STATUS") != Outcome::OK) {
        throw MailError("STATUS: " + last_refusal(response_), static_cast<int>(CURLE_QUOTE_ERROR));
    }
    std::size_t at = detail::ascii_upper(response_).find("* STATUS");
    if (at == std::string::npos) {
        return "";
    }
    std::size_t eol = response_.find('\n', at);
    return response_.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
}

void ImapSession::logout() {
    if (!curl_) {
        return;
    }
    try {
        perform("", "LOGOUT", "LOGOUT");
    } catch (...) {
        close();
        throw;
    }
    close();
}

void ImapSession::close() noexcept {
    if (curl_) {
        CURL* curl = static_cast<CURL*>(curl_);
        // libcurl may still say LOGOUT on a connection it thinks alive: do not wait long for it.
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 2L);
        curl_easy_cleanup(curl);
        curl_ = nullptr;
    }
}

} // namespace shelfwise::mail
