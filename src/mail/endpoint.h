// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace shelfwise::mail {

// A mail server reached over implicit TLS. The certificate and the host name are always verified:
// against the system's trusted roots, or against ca_file alone when it is given.
struct Endpoint {
    std::string host;
    int port = 0;
    std::string ca_file; // PEM bundle of trusted roots; empty means the system's default roots
};

// The mail provider's servers, used unless a caller passes another endpoint.
Endpoint default_imap_endpoint(); // imap.gmail.com:993
Endpoint default_smtp_endpoint(); // smtp.gmail.com:465

// The provider's consumer mail domain; only the wording of a refused sign-in depends on it.
inline constexpr const char* PROVIDER_MAIL_DOMAIN = "gmail.com";

} // namespace shelfwise::mail
