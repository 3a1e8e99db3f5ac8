// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/password_encryptor.h"

#include <cstring>
#include <iostream>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <foundation/errors.h>
#include <foundation/path_utils.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

namespace fernet {

namespace {

// Encrypts and decrypts short texts as Fernet tokens: AES-128-CBC with an HMAC-SHA256 signature,
// written in URL-safe Base64. The functions in the fernet namespace work on a key passed to them
// and hold no state; PasswordEncryptor adds the key file, random IVs and the clock. Its
// constructor reads the key file or creates it, parses the text and keeps the key, and throws if
// that fails, so the methods can rely on a key. Encryption signs what it has just encrypted, and
// decryption checks that signature before it touches the ciphertext. A value that cannot be
// decrypted is handed back unchanged with a warning.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char VERSION = 0x80;
constexpr std::size_t HEADER = 1 + 8 + 16; // version, time stamp, IV
constexpr std::size_t MAC = 32;

// The inverse of ALPHABET: the value from 0 to 63 of a character, or -1 for one outside it. '='
// gives -1 too, so base64url_decode() has to deal with padding before it calls this.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// Lets CipherCtx release the OpenSSL context on each way out, including the throws and early
// returns between creating it and the end of the function.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Signs with the signing half of the key. encrypt() and decrypt() must both pass the same stretch,
// from the version byte to the end of the ciphertext, or the signatures differ.
std::array<unsigned char, MAC> hmac(const Key& key, const unsigned char* data, std::size_t size) {
    std::array<unsigned char, MAC> out{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.signing.data(), static_cast<int>(key.signing.size()), data, size, out.data(), &len) ||
        len != MAC)
        throw AppError("HMAC-SHA256 failed");
    return out;
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

std::string base64url_encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and spoil the bits above it. "Man" is 0x4D616E, which splits into 19, 22,
        // 5 and 46, hence "TWFu".
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    const std::size_t rest = in.size() - i;
    // One byte left fills two characters, the second padded with four zero bits: "M" becomes
    // "TQ==". Two bytes left fill three: "Ma" becomes "TWE=".
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view in) {
    // Padding is required, so text whose length is no multiple of four is refused. Empty text
    // passes and decodes to an empty string, not to nullopt.
    if (in.size() % 4 != 0)
        return std::nullopt;
    std::size_t pad = 0;
    if (!in.empty() && in.back() == '=')
        pad = in.size() >= 2 && in[in.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        int v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            // Padding counts as zero bits at the very end only; with pad 0 the condition is never
            // true. An '=' elsewhere reaches sextet() and the whole text is refused.
            if (last && k >= 4 - pad) {
                v[k] = 0;
                continue;
            }
            v[k] = sextet(in[i + k]);
            if (v[k] < 0)
                return std::nullopt;
        }
        const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                           (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        // The last group gives one byte less for each '=': "TQ==" has pad 2 and yields the single
        // byte "M".
        if (!last || pad < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (!last || pad < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return out;
}

std::string generate_key() {
    std::array<unsigned char, 32> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw AppError("乱数を生成できません。");
    std::string key = base64url_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    // The raw bytes are the key itself, so they are wiped before the stack is reused; unlike a
    // plain memset, this call is not optimised away.
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

std::optional<Key> parse_key(std::string_view key_text) {
    const auto raw = base64url_decode(key_text);
    // 32 bytes are 44 characters of Base64, the form generate_key() returns; another length is no
    // key.
    if (!raw || raw->size() != 32)
        return std::nullopt;
    Key key;
    // Fernet puts the signing half first and the encryption half second. Swapping them would make
    // existing tokens unreadable.
    std::memcpy(key.signing.data(), raw->data(), 16);
    std::memcpy(key.encryption.data(), raw->data() + 16, 16);
    return key;
}

std::string
encrypt(const Key& key, std::string_view plain, std::uint64_t timestamp, const std::array<unsigned char, 16>& iv) {
    // The bytes are laid out as version, time stamp, IV, ciphertext, signature. Time and IV come
    // from the caller, so equal arguments give an equal token; the caller must supply a new random
    // IV for each call.
    std::string data;
    data.reserve(HEADER + plain.size() + 16 + MAC);
    data += static_cast<char>(VERSION);
    // The time stamp is written with its highest byte first, whatever the byte order of the
    // machine.
    for (int shift = 56; shift >= 0; shift -= 8)
        data += static_cast<char>((timestamp >> shift) & 0xFF);
    data.append(reinterpret_cast<const char*>(iv.data()), iv.size());

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption.data(), iv.data()) != 1)
        throw AppError("暗号化に失敗しました。");
    // Padding adds 1 to 16 bytes, so 16 more are enough: 5 bytes become 16 and 16 become 32. The
    // resize below cuts the buffer to what was written.
    std::string cipher(plain.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    if (EVP_EncryptUpdate(ctx.get(), out, &n1, bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
        throw AppError("暗号化に失敗しました。");
    cipher.resize(static_cast<std::size_t>(n1 + n2));
    data += cipher;
    // Signs the ciphertext along with the version, time and IV, so a change to one of them is
    // noticed too. It has to come after the ciphertext is appended and before the signature is.
    const auto mac = hmac(key, bytes(data), data.size());
    data.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return base64url_encode(data);
}

std::optional<std::string> decrypt(const Key& key, std::string_view token, std::string* reason) {
    // Stores the cause if the caller passed a string for it; a null reason is allowed. On success
    // the string is left as it was.
    auto refuse = [reason](const char* why) -> std::optional<std::string> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    const auto data = base64url_decode(token);
    if (!data)
        return refuse("InvalidToken: not URL-safe Base64");
    // The least is 25 + 16 + 32 = 73 bytes, as even an empty text is padded to one block. The size
    // test must stay first, because the unsigned subtraction after it would wrap around for
    // shorter data.
    if (data->size() < HEADER + 16 + MAC || (data->size() - HEADER - MAC) % 16 != 0)
        return refuse("InvalidToken: wrong length");
    if (static_cast<unsigned char>((*data)[0]) != VERSION)
        return refuse("InvalidToken: unknown version");
    const std::size_t signed_size = data->size() - MAC;
    const auto mac = hmac(key, bytes(*data), signed_size);
    // Compares in constant time, so the duration does not tell how many bytes agreed. Returning
    // here keeps altered data away from the cipher.
    if (CRYPTO_memcmp(mac.data(), data->data() + signed_size, MAC) != 0)
        return refuse("InvalidToken: signature does not match");

    // The IV follows the version byte and the eight bytes of time, hence offset 9. The time itself
    // is not read, so a token does not expire by age.
    const auto* iv = bytes(*data) + 9;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption.data(), iv) != 1)
        return refuse("InvalidToken: cipher unavailable");
    const std::size_t cipher_size = signed_size - HEADER;
    // Padding is removed on the way, so the plain text is shorter than the ciphertext and fits.
    std::string plain(cipher_size, '\0');
    int n1 = 0, n2 = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &n1, bytes(*data) + HEADER, static_cast<int>(cipher_size)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
        return refuse("InvalidToken: bad padding");
    plain.resize(static_cast<std::size_t>(n1 + n2));
    return plain;
}

} // namespace fernet

namespace {

std::string file_name(const std::filesystem::path& p) {
    return platform::path_to_utf8(p.filename());
}

// The reason of a failure without the absolute path that system errors carry.
std::string reason_of(const std::exception& e) {
    // A filesystem error is a system_error whose what() can include full paths; the message of its
    // code cannot. The callers add the bare file name themselves.
    if (const auto* se = dynamic_cast<const std::system_error*>(&e))
        return se->code().message();
    return e.what();
}

// Reads the key file, or makes it when there is none. A key file written by a concurrent first
// start wins over ours, so both processes end up with the same key.
std::string load_or_create_key(const std::filesystem::path& key_path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With an error code, exists() returns false instead of throwing when it cannot tell. The
    // creation below is exclusive, so a file that is there after all is not overwritten.
    if (!fs::exists(key_path, ec)) {
        try {
            // A bare file name has an empty parent, for which there is no directory to make.
            if (!key_path.parent_path().empty())
                platform::create_private_directories(key_path.parent_path());
            const std::string key = fernet::generate_key();
            // When this returns false the new key is dropped and control falls through to reading
            // the file that is there.
            if (platform::create_file_exclusively(key_path, key, platform::FileAccess::OwnerOnly)) {
                // Hiding the file is a nicety: failing at it prints a warning, and the key is used
                // all the same.
                if (!platform::set_hidden(key_path))
                    std::cerr << "キーファイルを隠しファイルにできませんでした: " << file_name(key_path) << "\n";
                return key;
            }
        } catch (const std::exception& e) {
            throw AppError("暗号化キーファイルを作成できません: " + file_name(key_path) + " (" + reason_of(e) + ")");
        }
    }
    try {
        return platform::read_file(key_path);
    } catch (const std::exception& e) {
        throw AppError("暗号化キーファイルを読み込めません: " + file_name(key_path) + " (" + reason_of(e) + ")");
    }
}

} // namespace

PasswordEncryptor::PasswordEncryptor() : PasswordEncryptor(get_data_path(".secret_key")) {}

PasswordEncryptor::PasswordEncryptor(std::filesystem::path key_path) : key_path_(std::move(key_path)) {
    std::string text = load_or_create_key(key_path_);
    // A line end added by hand to the file is forgiven; anything else must be the key itself.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const auto key = fernet::parse_key(text);
    // Wiped before the check, so the key text is also cleared when the constructor throws.
    OPENSSL_cleanse(text.data(), text.size());
    if (!key)
        throw AppError("暗号化キーファイルの内容が正しくありません: " + file_name(key_path_));
    key_ = *key;
}

std::string PasswordEncryptor::encrypt(std::string_view plain) const {
    // Empty stays empty in both directions, so an unset password is stored as an empty string and
    // not as a token.
    if (plain.empty())
        return {};
    // A new IV for each call makes the same password give a different token each time, so tokens
    // cannot be compared to find equal passwords.
    std::array<unsigned char, 16> iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
        throw AppError("暗号化に失敗しました。");
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    return fernet::encrypt(key_, plain, now, iv);
}

std::string PasswordEncryptor::decrypt(std::string_view token) const {
    if (token.empty())
        return {};
    std::string reason;
    // fernet::decrypt() reports a bad token through its result, but its signature step can throw;
    // the catch turns that into the same fallback.
    try {
        if (auto plain = fernet::decrypt(key_, token, &reason)) {
            // Bytes that carry a valid signature but are no UTF-8 are not returned as text; they
            // take the fallback like a bad token.
            if (text::is_valid_utf8(*plain))
                return std::move(*plain);
            reason = "decrypted bytes are not UTF-8";
        }
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // Prints the reason but not the value, which may be a password in plain text. The caller gets
    // the input back and cannot tell from the result that decryption failed.
    std::cerr << "⚠️ 復号化エラー（平文として扱います）: " << reason << "\n";
    return std::string(token);
}

} // namespace shelfwise
