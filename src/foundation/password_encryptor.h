// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Card and mail passwords are stored as Fernet tokens under a key kept in the data folder's
// ".secret_key" file (44 characters of URL-safe Base64, no line end, owner-only, hidden).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shelfwise {

namespace fernet {

// The two halves of a Fernet key.
struct Key {
    std::array<unsigned char, 16> signing{};
    std::array<unsigned char, 16> encryption{};
};

// URL-safe Base64 with padding; decode is strict (alphabet, padding only at the end).
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// A new key (32 bytes from the system's secure random source, Base64-encoded) and its parsing.
std::string generate_key();
std::optional<Key> parse_key(std::string_view key_text);

// The token of plain under key with the given time stamp and initialisation vector.
std::string
encrypt(const Key& key, std::string_view plain, std::uint64_t timestamp, const std::array<unsigned char, 16>& iv);
// The plain bytes of a token, or nullopt (with the reason) when it is no valid token under key.
// The token's age is not checked.
std::optional<std::string> decrypt(const Key& key, std::string_view token, std::string* reason = nullptr);

} // namespace fernet

class PasswordEncryptor {
public:
    // Uses ".secret_key" in the data folder, creating it when missing. Fails (AppError) when the
    // key cannot be read or created, or when the file holds no valid key.
    PasswordEncryptor();
    explicit PasswordEncryptor(std::filesystem::path key_path);

    // Empty input gives empty text; otherwise a fresh token of the UTF-8 text. Throws AppError when
    // encryption fails (never returns the plain text in place of a token).
    std::string encrypt(std::string_view plain) const;
    // Empty input gives empty text; a valid token its text; anything else (a legacy plain password,
    // a token of another key) comes back unchanged. Never throws.
    std::string decrypt(std::string_view token) const;

    const std::filesystem::path& key_path() const { return key_path_; }

private:
    std::filesystem::path key_path_;
    fernet::Key key_;
};

} // namespace shelfwise
