// SPDX-License-Identifier: GPL-3.0-or-later
#include "curl_support.h"

#include "mail_text.h"

#include <csignal>
#include <cstring>
#include <mutex>

namespace shelfwise::mail::detail {

// Readies libcurl once per process, sets shared options on a handle, builds endpoint URLs and
// sorts or words transfer failures. Concurrent first callers of the set-up wait inside call_once
// until it has finished, so it must come before work on handles. After a failed transfer,
// transport_error prefers the detail libcurl left in the error buffer and wraps it in words chosen
// by result code; the two predicates sort the same codes without building a text.
void ensure_curl_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef SIGPIPE
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
}

void apply_common_options(
    CURL* curl, const Endpoint& endpoint, const char* scheme, long timeout_seconds, char* error_buffer) {
    // Keeps libcurl from using signals for its time limits, which would be process-wide and
    // unsuited to several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme);
    // Demands TLS even where the scheme starts in plain text: the transfer fails if the server
    // offers no upgrade.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!endpoint.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, endpoint.ca_file.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
    // Limits the whole transfer, connecting included, so a slow but steady exchange is also cut
    // off at this number of seconds.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_seconds);
    // libcurl keeps this pointer, so the buffer must hold CURL_ERROR_SIZE bytes and outlive the
    // transfers on the handle.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
}

std::string endpoint_url(const char* scheme, const Endpoint& endpoint, std::string_view path) {
    const bool ipv6 = endpoint.host.find(':') != std::string::npos;
    std::string url = std::string(scheme) + "://" + (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
                      std::to_string(endpoint.port) + "/";
    url.append(path);
    return url;
}

bool is_certificate_error(int code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
           code == CURLE_SSL_INVALIDCERTSTATUS;
}

bool is_network_error(int code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_AGAIN:
        return true;
    default:
        return false;
    }
}

MailError transport_error(
    CURLcode code, const char* error_buffer, std::string_view operation, std::string_view server_text, long os_errno) {
    // libcurl does not fill the buffer for every failure; an empty or null one falls back to the
    // generic text of the code.
    std::string detail = error_buffer && *error_buffer ? std::string(error_buffer) : curl_easy_strerror(code);
    std::string text(operation);
    text += ": ";
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        text += "getaddrinfo failed: " + detail;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text += "timed out: " + detail;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
        text += "certificate verify failed: " + detail;
        break;
    case CURLE_LOGIN_DENIED:
        text += "authentication failed: " + (server_text.empty() ? detail : std::string(server_text));
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        // A detail that already names its cause stays as it is; any other is worded as a closed
        // connection.
        if (contains_any(ascii_lower(detail), {"eof", "reset", "too large"})) {
            text += "socket error: " + detail;
        } else {
            text += "socket error: EOF (connection closed): " + detail;
        }
        break;
    case CURLE_SSL_CONNECT_ERROR:
        text += "SSL error: " + detail;
        break;
    case CURLE_COULDNT_CONNECT: {
        text += "socket error: " + detail;
        const std::string reason = os_errno ? std::strerror(static_cast<int>(os_errno)) : "";
        // The system's reason is added only when the detail lacks it, compared without regard to
        // ASCII case.
        if (!reason.empty() && !contains(ascii_lower(detail), ascii_lower(reason))) {
            text += " (" + reason + ")";
        }
        break;
    }
    default:
        text += detail;
        if (!server_text.empty()) {
            text += " (" + std::string(server_text) + ")";
        }
        break;
    }
    return MailError(text, static_cast<int>(code));
}

} // namespace shelfwise::mail::detail
