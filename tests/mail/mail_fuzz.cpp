// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry: the IMAP response parser and the header decoder on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <mail/imap_response.h>
#include <mail/mime_header.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    for (const auto& part : shelfwise::mail::parse_fetch_responses(s)) {
        if (part.data) {
            (void)shelfwise::mail::decode_subject(*part.data);
        }
    }
    (void)shelfwise::mail::find_uidvalidity(s);
    (void)shelfwise::mail::parse_search_response(s);
    (void)shelfwise::mail::decode_header_value(s);
    return 0;
}
