// SPDX-License-Identifier: GPL-3.0-or-later
#include "email_sender.h"

#include "curl_support.h"
#include "mail_text.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <openssl/rand.h>

#include <foundation/errors.h>
#include <foundation/messages.h>
#include <mail/mail_errors.h>

namespace shelfwise::mail {
namespace {

// Builds the result mail and sends it in a single SMTP transfer. send_result_email composes the
// body, reads the given files into memory and has the whole message composed around them before it
// touches the network, then hands it to send_smtp_message. That function drives libcurl, whose
// callbacks draw the message from an Upload and note the server's refusals in a ServerReplies,
// both living on its stack for the length of the transfer. Failures in composing, reading and
// sending travel as exceptions and are turned into the returned reason in send_result_email.
std::filesystem::path utf8_path(const std::string& s) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string path_utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// Sixteen bytes become 32 hex digits after a 12-character prefix, 44 characters in all, within
// MIME's limit of 70 for a boundary. Neither base64 nor quoted-printable output can contain "=_".
std::string random_boundary() {
    unsigned char bytes[16];
    // Without random bytes the clock is spread over the array instead. The shift repeats after
    // eight bytes, so the index is mixed in to make the halves differ: byte 8 reuses the clock's
    // lowest byte, XORed with 40 (8 * 37 = 296, cut to a byte).
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        const auto now = static_cast<unsigned long long>(std::time(nullptr));
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>((now >> (i % 8 * 8)) ^ (i * 37));
        }
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s = "=_shelfwise_";
    for (unsigned char b : bytes) {
        s += HEX[b >> 4];
        s += HEX[b & 15];
    }
    return s;
}

std::string rfc5322_now() {
    // std::gmtime returns a pointer to storage shared by the whole process, so the lock is held
    // until strftime has read it. It orders only the callers of this function.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::time_t now = std::time(nullptr);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
    return buf;
}

// Read position in a message that is borrowed, not copied: the string must outlive the transfer.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// Hands libcurl the next piece, the smaller of its buffer and what is left. With a 16384-byte
// buffer, 40000 bytes go out as 16384, 16384 and 7232; a further call returns 0, which means the
// end of the data.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const size_t room = size * count;
    const size_t left = up->data->size() - up->offset;
    const size_t n = left < room ? left : room;
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}

// Claims all the bytes as taken; any smaller count would make libcurl abort the transfer with a
// write error.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The server's last refusal ("535 5.7.8 ..."), kept so that a failure can quote the server's own
// words. Only what the server sent is looked at: what we send (the sign-in included) is not.
struct ServerReplies {
    std::string last_refusal;
};

// The data is not zero-terminated, hence the explicit size. libcurl requires the return value to
// be 0, also for the events that are ignored.
int watch_server(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN || size < 3) {
        return 0;
    }
    std::string line(data, size < 300 ? size : 300);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    // A first digit of 4 or 5 marks a temporary or permanent failure in SMTP. Stripping may have
    // left fewer than three characters; the terminating zero then fails a test before anything
    // beyond it is read. A later refusal replaces an earlier one, so of a reply in several lines
    // the last is kept.
    if ((line[0] == '4' || line[0] == '5') && line[1] >= '0' && line[1] <= '9' && line[2] >= '0' && line[2] <= '9') {
        static_cast<ServerReplies*>(user)->last_refusal = detail::utf8_with_replacement(line);
    }
    return 0;
}

// The address inside "Name <addr>", or the text itself.
std::string bare_address(const std::string& s) {
    // Searching from the end lets the display name hold brackets too: "A <b> <c>" gives "c".
    const auto open = s.rfind('<');
    const auto close = s.rfind('>');
    std::string a = open != std::string::npos && close != std::string::npos && close > open
                        ? s.substr(open + 1, close - open - 1)
                        : s;
    // The result goes into a line of the SMTP dialogue between brackets of the caller's own, so a
    // line end or a bracket left in it would break the command.
    std::string out;
    for (char c : a) {
        if (c != '\r' && c != '\n' && c != '<' && c != '>') {
            out += c;
        }
    }
    return detail::strip(out);
}

} // namespace

// Performs one transfer on a handle of its own, so nothing is shared between calls. libcurl copies
// the option strings but not the error buffer, the recipient list, the Upload or the
// ServerReplies: these must stay in place until curl_easy_perform has returned.
void send_smtp_message(const Endpoint& endpoint,
                       const std::string& user,
                       const std::string& password,
                       const std::string& from,
                       const std::vector<std::string>& recipients,
                       const std::string& message,
                       long timeout_seconds) {
    detail::ensure_curl_ready();
    CURL* curl = curl_easy_init();
    if (!curl) {
        throw MailError("SMTP: could not create a connection handle");
    }
    // Zeroed so that it reads as an empty text when libcurl fails without writing a message.
    char error_buffer[CURL_ERROR_SIZE] = {};
    detail::apply_common_options(curl, endpoint, "smtps", timeout_seconds, error_buffer);
    // The path of the address is the name said in EHLO.
    const std::string url = detail::endpoint_url("smtps", endpoint, "shelfwise.localhost");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    const std::string mail_from = "<" + bare_address(from) + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mail_from.c_str());
    curl_slist* rcpt = nullptr;
    for (const auto& r : recipients) {
        // curl_slist_append copies the text, so the temporary string may go at the end of the
        // statement.
        rcpt = curl_slist_append(rcpt, ("<" + bare_address(r) + ">").c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    Upload upload{&message};
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    ServerReplies replies;
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch_server);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L); // feeds watch_server only; nothing is printed
    const CURLcode rc = curl_easy_perform(curl);
    long os_errno = 0;
    // The error number and the response code belong to the handle and must be read before the
    // cleanup below.
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    long response_code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
    // The handle only points to this list, so it is freed after the transfer, not after the option
    // is set.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        // libcurl reports a refused MAIL, RCPT or DATA as a send error ("RCPT failed: 553"): the
        // connection is fine, the server said no.
        const std::string detail_text = error_buffer;
        // All three signs are needed: the error code, a refusal seen on the wire and libcurl's "
        // failed: " wording. A connection that breaks without a refusal has the same error code
        // and is reported as a transport error below.
        if ((rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR) && !replies.last_refusal.empty() &&
            detail::contains(detail_text, " failed: ")) {
            throw MailError("SMTP: " + detail_text + " (" + replies.last_refusal + ")", static_cast<int>(rc));
        }
        // The server's own line is preferred; without one the last response code stands in, 421
        // giving "SMTP 421". With neither, the text stays empty.
        std::string server = replies.last_refusal;
        if (server.empty() && response_code) {
            server = "SMTP " + std::to_string(response_code);
        }
        throw detail::transport_error(rc, error_buffer, "SMTP", server, os_errno);
    }
}

EmailSender::EmailSender(std::string gmail_id, std::string gmail_password, Endpoint smtp_endpoint)
    : gmail_id_(std::move(gmail_id)), gmail_password_(std::move(gmail_password)), endpoint_(std::move(smtp_endpoint)) {}

// Works in the order body, files, network, and returns at the first failure, so a problem with the
// body or a file is reported before any connection is made.
std::pair<bool, std::optional<std::string>>
EmailSender::send_result_email(const std::string& recipient,
                               int borrowed_count,
                               int reserved_count,
                               const std::vector<std::string>& today_titles,
                               const std::vector<OnHoldEntry>& on_hold,
                               const std::optional<std::string>& attachment_path,
                               const std::vector<std::string>& attention,
                               const std::optional<std::string>& calendar_path) {
    std::string body;
    try {
        body = compose_result_body(borrowed_count, reserved_count, today_titles, on_hold, attention);
    } catch (const std::exception& e) {
        return {false, explain_send_mail_error(e)};
    }

    std::vector<Attachment> attachments;
    // The array's order is the order of the attachments, and each path carries its own MIME type.
    const std::pair<const std::optional<std::string>*, const char*> files[] = {{&attachment_path, XLSX_MIME_TYPE},
                                                                               {&calendar_path, CALENDAR_MIME_TYPE}};
    for (const auto& [file, content_type] : files) {
        // Only an absent path is skipped. A path that is present but empty goes on and is reported
        // as a missing file.
        if (!*file) {
            continue;
        }
        std::error_code ec;
        const auto path = utf8_path(**file);
        // With the error_code overload a path that cannot be examined yields false instead of
        // throwing, and so counts as missing.
        if (!std::filesystem::exists(path, ec)) {
            return {false, "添付ファイルが見つかりません: " + **file};
        }
        try {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                throw std::runtime_error("ファイルを開けません: " + path_utf8(path.filename()));
            }
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (in.bad()) {
                throw std::runtime_error("読み込みに失敗しました: " + path_utf8(path.filename()));
            }
            // The size is taken here because the bytes are moved away in the next statement.
            std::cout << messages::mail_attachment_line(**file, detail::with_thousands_separators(bytes.size()))
                      << std::endl;
            attachments.push_back(Attachment{path_utf8(path.filename()), std::move(bytes), content_type});
        } catch (const std::exception& e) {
            return {false, std::string("ファイル添付エラー: ") + e.what()};
        }
    }

    try {
        const std::string message =
            compose_result_message(gmail_id_, recipient, body, attachments, random_boundary(), rfc5322_now());
        std::cout << "📧 メール送信中..." << std::endl;
        send_smtp_message(endpoint_, gmail_id_, gmail_password_, gmail_id_, {recipient}, message);
        std::cout << "✅ メール送信完了" << std::endl;
        return {true, std::nullopt};
    } catch (const std::exception& e) {
        // The console gets the raw error text, while the caller gets the explained one.
        std::cout << "❌ メール送信エラー: " << e.what() << std::endl;
        return {false, explain_send_mail_error(e)};
    }
}

} // namespace shelfwise::mail
