// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the IMAP and SMTP clients share over libcurl: global set-up, TLS settings and turning a
// libcurl failure into a MailError whose text names the cause the way the explanations read it.

#include <string>
#include <string_view>

#include <curl/curl.h>

#include <foundation/errors.h>
#include <mail/endpoint.h>

namespace shelfwise::mail::detail {

// curl_global_init once per process; SIGPIPE is ignored so that a peer closing a TLS connection
// can never end the process (libcurl is used with CURLOPT_NOSIGNAL from several threads).
void ensure_curl_ready();

// Sets the TLS options every connection of ours uses: verification of peer and host always on,
// the endpoint's CA file when it has one, only the given scheme allowed, time limits.
void apply_common_options(
    CURL* curl, const Endpoint& endpoint, const char* scheme, long timeout_seconds, char* error_buffer);

// The URL of an endpoint ("imaps://host:port/" + path). IPv6 literals are bracketed.
std::string endpoint_url(const char* scheme, const Endpoint& endpoint, std::string_view path);

// A MailError for a failed transfer. The text reads like "UID FETCH: connection closed (EOF): ..."
// so that the cause explanations and the transient classification find their words in it.
MailError transport_error(CURLcode code,
                          const char* error_buffer,
                          std::string_view operation,
                          std::string_view server_text = {},
                          long os_errno = 0);

// Whether a libcurl result means the peer's certificate or the host name could not be verified.
bool is_certificate_error(int code);
// Whether a libcurl result is a network-level failure (resolution, connection, TLS, I/O, time-out).
bool is_network_error(int code);

} // namespace shelfwise::mail::detail
