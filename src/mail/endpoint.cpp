// SPDX-License-Identifier: GPL-3.0-or-later
#include "endpoint.h"

namespace shelfwise::mail {

// Supplies the endpoints used by default, port 993 for reading and 465 for sending.
Endpoint default_imap_endpoint() {
    return Endpoint{"imap.gmail.com", 993, ""};
}
Endpoint default_smtp_endpoint() {
    return Endpoint{"smtp.gmail.com", 465, ""};
}

} // namespace shelfwise::mail
