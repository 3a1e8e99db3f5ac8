// SPDX-License-Identifier: GPL-3.0-or-later
#include "card_digest.h"

#include "text.h"

#include <openssl/evp.h>

namespace shelfwise {

// Makes short hexadecimal names with OpenSSL's SHA-256; card_digest joins salt and number and
// passes them to short_digest.
std::string short_digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < 16 && i < length; ++i) {
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 15];
    }
    return hex;
}

// The separator keeps salt "ab" with card "c" apart from salt "a" with card "bc".
std::string card_digest(std::string_view salt, std::string_view card) {
    return short_digest(std::string(salt) + '\x1f' + text::strip(card));
}

} // namespace shelfwise
