// SPDX-License-Identifier: GPL-3.0-or-later
#include "secrets_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <zip.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

namespace shelfwise::testing {

namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so nothing is translated and the offsets found in the file's own view are
// its true byte offsets. A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps letters, digits and - _ . ~ and writes each other byte as % and two hex digits: "/" (0x2F)
// becomes %2F, or %2f when `upper` is false. The loop variable is unsigned because a negative char
// would index outside the digit table.
std::string percent_encoded(const std::string& value, bool upper) {
    static const char* UPPER = "0123456789ABCDEF";
    static const char* LOWER = "0123456789abcdef";
    const char* digits = upper ? UPPER : LOWER;
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The Base64 characters that stand for the secret's bits alone when the secret starts `shift`
// bytes into the encoded data: the characters at both ends also carry neighbouring bytes.
std::string base64_core(const std::string& value, int shift, bool url_safe) {
    const char* alphabet = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                    : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The leading zeros give the secret its alignment. The three trailing ones complete the group
    // that holds its last byte, since the loop below drops an incomplete group at the end.
    const std::string data = std::string(static_cast<std::size_t>(shift), '\0') + value + std::string(3, '\0');
    std::string encoded;
    for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(data[i]) << 16) |
                                (static_cast<unsigned char>(data[i + 1]) << 8) |
                                static_cast<unsigned char>(data[i + 2]);
        for (int k = 3; k >= 0; --k)
            encoded += alphabet[(n >> (6 * k)) & 63];
    }
    // Character i carries bits 6i to 6i+5, and only characters wholly inside the secret are kept.
    // Six bytes at shift 1 fill bits 8 to 55, so characters 2 to 8 stay: character 1 starts at bit
    // 6, and character 9 runs on to bit 59.
    const std::size_t first_bit = 8 * static_cast<std::size_t>(shift);
    const std::size_t end_bit = first_bit + 8 * value.size();
    std::string core;
    for (std::size_t i = 0; i < encoded.size(); ++i)
        if (6 * i >= first_bit && 6 * i + 6 <= end_bit)
            core += encoded[i];
    return core;
}

// Works in one pass over the input, so the & of an entity just written is not escaped again.
std::string html_escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Inflates a zlib stream of unknown length, one buffer at a time. The loop ends at the end of the
// stream, on damaged data or when truncated input gives out; whatever was decoded until then is
// returned, so a broken chunk is still searched as far as it can be read.
std::string inflate_all(const std::string& compressed) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return out;
}

// The source reads `bytes` in place and does not own it (the 0 argument), so the buffer must
// outlive the archive. Members that cannot be examined or opened are skipped, and bytes that are
// no archive add no view.
void add_zip_members(const fs::path& file, const std::string& bytes, std::vector<ScanView>& views) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        // The source is still the caller's when opening fails. After a successful open it belongs
        // to the archive, and zip_close releases it.
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        if (zip_stat_index(archive, index, 0, &st) != 0)
            continue;
        zip_file_t* member = zip_fopen_index(archive, index, 0);
        if (!member)
            continue;
        std::string content(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t got = zip_fread(member, content.data(), st.size);
        zip_fclose(member);
        // zip_fread returns -1 on failure; the view is then empty instead of a run of zero bytes.
        content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        views.push_back({file, std::string("zip:") + st.name, std::move(content)});
    }
    zip_close(archive);
    zip_error_fini(&error);
}

void add_png_text(const fs::path& file, const std::string& bytes, std::vector<ScanView>& views) {
    // Chunks start after the 8-byte signature. Each has a big-endian length, a type, the data and
    // a checksum, 4 + 4 + length + 4 bytes, which is where the 12 comes from.
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
        };
        const std::size_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        const std::string type = bytes.substr(at + 4, 4);
        // A length that runs past the end of the file stops the walk; chunks already collected
        // stay.
        if (at + 12 + length > bytes.size())
            break;
        const std::string data = bytes.substr(at + 8, length);
        if (type == "tEXt" || type == "iTXt") {
            views.push_back({file, "png:" + type, data});
            if (type == "iTXt") {
                // keyword NUL flag method language NUL translated NUL text; flag 1 means zlib.
                const std::size_t keyword_end = data.find('\0');
                if (keyword_end != std::string::npos && keyword_end + 2 < data.size() && data[keyword_end + 1] == 1) {
                    // The language starts after the keyword's NUL, the flag and the method, hence
                    // + 3. Two more NULs, ending the language and the translated keyword, lead to
                    // the text.
                    std::size_t text_at = data.find('\0', keyword_end + 3);
                    if (text_at != std::string::npos)
                        text_at = data.find('\0', text_at + 1);
                    if (text_at != std::string::npos)
                        views.push_back({file, "png:iTXt(inflated)", inflate_all(data.substr(text_at + 1))});
                }
            }
        } else if (type == "zTXt") {
            // One method byte follows the keyword's NUL, so the compressed text starts at + 2.
            const std::size_t keyword_end = data.find('\0');
            if (keyword_end != std::string::npos && keyword_end + 2 <= data.size())
                views.push_back({file, "png:zTXt", inflate_all(data.substr(keyword_end + 2))});
        }
        at += 12 + length;
    }
}

} // namespace

// `value` must be valid UTF-8, since dump() throws on anything else.
std::vector<SecretForm> forms_of(const std::string& value) {
    std::vector<SecretForm> forms{{"raw", value},
                                  {"percent", percent_encoded(value, true)},
                                  {"percent (lower case)", percent_encoded(value, false)},
                                  {"html", html_escaped(value)}};
    // dump() puts the string in quotes, which are cut off here. It leaves "/" as it is, so the
    // form with "\/" is built separately below.
    const std::string json = nlohmann::json(value).dump();
    forms.push_back({"json", json.substr(1, json.size() - 2)});
    std::string slashes;
    for (char c : forms.back().text)
        slashes += c == '/' ? std::string("\\/") : std::string(1, c);
    forms.push_back({"json (escaped slashes)", slashes});
    // Base64 works in groups of three bytes, so the three shifts cover every position at which a
    // secret can start.
    for (int shift = 0; shift < 3; ++shift) {
        forms.push_back({"base64", base64_core(value, shift, false)});
        forms.push_back({"base64url", base64_core(value, shift, true)});
    }
    std::vector<SecretForm> distinct;
    for (auto& f : forms) {
        // A Base64 core this short would match by chance.
        if (f.text.size() < 6)
            continue;
        // The first label wins. A value of letters and digits alone reads the same raw,
        // percent-encoded, HTML-escaped and in JSON, and is searched for once, as "raw".
        if (std::none_of(distinct.begin(), distinct.end(), [&](const SecretForm& d) { return d.text == f.text; }))
            distinct.push_back(std::move(f));
    }
    return distinct;
}

std::vector<ScanView> views_of(const fs::path& file) {
    std::vector<ScanView> views;
    std::string bytes = read_all(file);
    if (bytes.rfind("PK\x03\x04", 0) == 0)
        add_zip_members(file, bytes, views);
    if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        add_png_text(file, bytes, views);
    // Moved only now, because both helpers above read `bytes`. The file itself comes first, ahead
    // of its parts.
    views.insert(views.begin(), ScanView{file, "", std::move(bytes)});
    return views;
}

std::string SecretHit::describe() const {
    std::ostringstream s;
    s << file.string();
    if (!part.empty())
        s << " [" << part << "]";
    s << " at offset " << offset << ": " << secret << " (" << form << ")";
    return s.str();
}

// Hits come by secret, then by form, then by offset. The search resumes one byte after each hit,
// so overlapping ones count too: "aaaaaa" is found in seven a's at offsets 0 and 1. A hit carries
// the secret's label, not its value.
std::vector<SecretHit> find_secrets(const ScanView& view, const std::vector<Secret>& secrets) {
    std::vector<SecretHit> hits;
    for (const auto& secret : secrets)
        for (const auto& form : forms_of(secret.value))
            for (std::size_t at = view.bytes.find(form.text); at != std::string::npos;
                 at = view.bytes.find(form.text, at + 1))
                hits.push_back({view.file, view.part, at, secret.label, form.label});
    return hits;
}

} // namespace shelfwise::testing
