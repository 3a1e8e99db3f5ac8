// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Files of the data folder that keep something per card name the card by a digest, never by its
// number: a salted SHA-256 of the number as typed (spaces around it left out), its first 16 bytes
// in hex. Each file has a salt of its own, so the names in one file do not match those in another.

#include <string>
#include <string_view>

namespace shelfwise {

std::string card_digest(std::string_view salt, std::string_view card);

// The first 16 bytes of the SHA-256 of bytes, in lower-case hex: a short stable name for a text.
std::string short_digest(std::string_view bytes);

} // namespace shelfwise
