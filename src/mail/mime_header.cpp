// SPDX-License-Identifier: GPL-3.0-or-later
#include "mime_header.h"

#include "mail_text.h"

#include <array>
#include <cstdint>

namespace shelfwise::mail {
namespace {

// The position of a character is its six-bit value. The encoder indexes this string and
// base64_decode builds its reverse table from it, so the order must not change.
constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_wsp(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool contains_space(std::string_view s) {
    for (char c : s) {
        if (is_wsp(c)) {
            return true;
        }
    }
    return false;
}

// Works on bytes and knows nothing of the charset: "=E3=81=82" gives the three bytes E3 81 82. An
// "=" without two hex digits after it, such as "=4" at the end, is kept as written.
std::string q_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

struct EncodedWord {
    // Counted from the start of the whole value, so the decoder can continue from it directly.
    std::size_t end = 0; // one past the closing "?="
    std::string charset; // as declared, lower-cased
    std::string bytes;   // the payload, decoded from B or Q but not yet from its charset
};

// The bytes of a run of encoded words in one charset, as UTF-8.
std::string decode_word_bytes(const std::string& charset, const std::string& bytes) {
    std::string decoded;
    const std::string converter = icu_converter_for_charset(charset);
    if (converter.empty() || !detail::decode_charset(converter, bytes, decoded)) {
        // With an unknown charset the bytes are read as UTF-8, which at least keeps their ASCII
        // part readable.
        decoded = detail::utf8_with_replacement(bytes);
    }
    return decoded;
}

// The next place at or after a position where a search succeeds ("?=", or white space). Words
// are read front to back, so the answer of the last search is reused while it still lies ahead:
// text full of openings that never close (or close only far away) is read in linear time.
class ForwardFinder {
public:
    using Search = std::size_t (*)(std::string_view, std::size_t);
    ForwardFinder(std::string_view s, Search search) : s_(s), search_(search) {}
    std::size_t next(std::size_t from) {
        // The remembered hit is still the first one when the new start lies between the old start
        // and that hit. After a search from 5 found 20, next(12) answers 20 at once and next(21)
        // searches again. "Nothing found" stays true for every later start, but not for an earlier
        // one.
        if (!(searched_ && from >= searched_from_ && (found_ == std::string_view::npos || found_ >= from))) {
            found_ = search_(s_, from);
            searched_from_ = from;
            searched_ = true;
        }
        return found_;
    }

private:
    // Only a view is held, so the text must outlive the finder.
    std::string_view s_;
    Search search_;
    // Tells "not searched yet" from "searched without a hit", since found_ is npos in both cases.
    bool searched_ = false;
    std::size_t searched_from_ = 0;
    std::size_t found_ = std::string_view::npos;
};

std::size_t find_close(std::string_view s, std::size_t from) {
    return s.find("?=", from);
}
std::size_t find_space(std::string_view s, std::size_t from) {
    return s.find_first_of(" \t\r\n", from);
}

// One set belongs to one text and has to be passed along for all its words; a new set for each
// word would forget the earlier searches and their saving.
struct WordFinders {
    ForwardFinder closes;
    ForwardFinder spaces;
    explicit WordFinders(std::string_view s) : closes(s, find_close), spaces(s, find_space) {}
};

// Tries to read an encoded word at pos ("=?charset?X?text?="); nullopt when there is none or
// its payload cannot be decoded, in which case the text stays as written.
std::optional<EncodedWord> read_encoded_word(std::string_view s, std::size_t pos, WordFinders& finders) {
    if (s.compare(pos, 2, "=?") != 0) {
        return std::nullopt;
    }
    const std::size_t q1 = s.find('?', pos + 2);
    // Exactly one character must stand between the second and third question mark. In
    // "=?UTF-8?B?44GC?=" q1 is 7, the encoding is at 8, the payload starts at 10, close is 14 and
    // end becomes 16.
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') {
        return std::nullopt;
    }
    const char encoding = s[q1 + 1];
    // The search starts behind the third question mark. Otherwise, in "=?utf-8?Q?=41?=", that mark
    // and the "=" of the payload would be taken for the closing.
    const std::size_t close = finders.closes.next(q1 + 3);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
    const std::string_view payload = s.substr(q1 + 3, close - q1 - 3);
    const std::size_t space = finders.spaces.next(q1 + 3);
    // White space in the charset or before the closing means this is ordinary text that merely
    // looks like a word.
    if (charset.empty() || contains_space(charset) || (space != std::string_view::npos && space < close)) {
        return std::nullopt;
    }
    std::string bytes;
    if (encoding == 'B' || encoding == 'b') {
        auto decoded = base64_decode(payload);
        if (!decoded) {
            return std::nullopt;
        }
        bytes = std::move(*decoded);
    } else if (encoding == 'Q' || encoding == 'q') {
        bytes = q_decode(payload);
    } else {
        return std::nullopt;
    }
    EncodedWord word;
    word.end = close + 2;
    // Lower case lets "UTF-8" and "utf-8" join one run in decode_header_value, and
    // icu_converter_for_charset compares in lower case as well.
    word.charset = detail::ascii_lower(charset);
    word.bytes = std::move(bytes);
    return word;
}

} // namespace

// The first field of that name wins, compared without regard to ASCII case. A field that is
// present but empty gives an empty string, unlike a missing one. Encoded words are left undecoded.
std::optional<std::string> find_header_field(std::string_view block, std::string_view name) {
    std::size_t pos = 0;
    const std::string wanted = detail::ascii_lower(name);
    while (pos < block.size()) {
        std::size_t eol = block.find('\n', pos);
        if (eol == std::string_view::npos) {
            eol = block.size();
        }
        std::string_view line = block.substr(pos, eol - pos);
        const std::size_t colon = line.find(':');
        // A line that begins with white space continues another field, so a colon in it does not
        // make it a field of its own.
        if (colon != std::string_view::npos && !line.empty() && !is_wsp(line[0])) {
            std::string_view field = line.substr(0, colon);
            // Accepts blanks before the colon, as in "Subject : text".
            while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) {
                field.remove_suffix(1);
            }
            if (detail::ascii_lower(field) == wanted) {
                std::string value(line.substr(colon + 1));
                std::size_t next = eol + 1;
                // Continuation lines begin with white space; unfolding removes the line break.
                while (next < block.size() && (block[next] == ' ' || block[next] == '\t')) {
                    std::size_t next_eol = block.find('\n', next);
                    if (next_eol == std::string_view::npos) {
                        next_eol = block.size();
                    }
                    // The carriage return of the line before is removed, but the white space that
                    // opens the continuation stays: "a\r\n b" becomes "a b".
                    if (!value.empty() && value.back() == '\r') {
                        value.pop_back();
                    }
                    value.append(block.substr(next, next_eol - next));
                    next = next_eol + 1;
                }
                if (!value.empty() && value.back() == '\r') {
                    value.pop_back();
                }
                std::size_t lead = 0;
                while (lead < value.size() && (value[lead] == ' ' || value[lead] == '\t')) {
                    ++lead;
                }
                // Blanks are taken off the front only; those at the end remain part of the value.
                return value.substr(lead);
            }
        }
        pos = eol + 1;
    }
    return std::nullopt;
}

std::string decode_header_value(std::string_view raw) {
    std::string out;
    std::string plain; // undecoded text collected since the last encoded word
    bool last_was_word = false;
    // Adjacent words in one charset are decoded together: some mailers cut a character, or an
    // ISO-2022-JP run without its closing escape, across two words.
    std::string run_charset;
    std::string run_bytes;
    auto flush_run = [&] {
        // Both are empty when no run is open, so flushing again adds nothing.
        if (!run_charset.empty() || !run_bytes.empty()) {
            out += decode_word_bytes(run_charset, run_bytes);
        }
        run_charset.clear();
        run_bytes.clear();
    };
    WordFinders finders(raw);
    std::size_t i = 0;
    auto flush_plain = [&](bool next_is_word) {
        // White space alone between two encoded words is not part of the text.
        bool only_space = true;
        for (char c : plain) {
            if (!is_wsp(c)) {
                only_space = false;
                break;
            }
        }
        // Only then is the white space dropped and the run left open. Two words holding 44GC and
        // 44GE with a blank between them give "あい", while a blank between a word and ordinary text
        // is kept.
        const bool joins_words = last_was_word && next_is_word && only_space;
        if (!joins_words) {
            // The run stands before the plain text in the value, so it has to be written first.
            flush_run();
            out += detail::utf8_with_replacement(plain);
        }
        plain.clear();
    };
    while (i < raw.size()) {
        if (raw[i] == '=' && i + 1 < raw.size() && raw[i + 1] == '?') {
            if (auto word = read_encoded_word(raw, i, finders)) {
                // Must come before the charset comparison: it may close the open run and clear
                // run_charset, and the comparison then sets the charset anew for this word. In the
                // other order the new word's bytes could be collected without a charset.
                flush_plain(true);
                if (word->charset != run_charset) {
                    flush_run();
                    run_charset = word->charset;
                }
                run_bytes += word->bytes;
                last_was_word = true;
                i = word->end;
                continue;
            }
        }
        if (raw[i] == '\r' || raw[i] == '\n') {
            ++i; // a stray line break left from folding
            continue;
        }
        // Also reached for a "=?" that opens no readable word. Its "=" becomes plain text and
        // reading goes on at the next byte, so a real word further on is still found.
        plain += raw[i];
        ++i;
    }
    // Passing false closes the last run even when no plain text follows it.
    flush_plain(false);
    return out;
}

std::string decode_subject(std::string_view header_block) {
    auto field = find_header_field(header_block, "Subject");
    // A missing subject and an empty one both give an empty string.
    return field ? decode_header_value(*field) : std::string();
}

// Gives a name that decode_charset can open, or an empty string when there is none, on which
// decode_word_bytes falls back to UTF-8. The Japanese labels are mapped by hand to a few
// converters; other names are left to ICU.
std::string icu_converter_for_charset(std::string_view label_in) {
    std::string label = detail::ascii_lower(label_in);
    // RFC 2231 allows a language after "*" ("iso-2022-jp*ja").
    if (auto star = label.find('*'); star != std::string::npos) {
        label.resize(star);
    }
    if (label == "utf-8" || label == "utf8" || label == "us-ascii" || label == "ascii") {
        // ASCII is a subset of UTF-8, so nothing is lost, and a mail that declares ASCII but sends
        // UTF-8 is still readable.
        return "UTF-8";
    }
    if (label.rfind("iso-2022-jp", 0) == 0 || label == "csiso2022jp" || label == "iso2022jp" || label == "jis" ||
        label == "cp50220" || label == "cp50221" || label == "cp50222") {
        // The prefix test covers the numbered variants too, so "iso-2022-jp-2" gets the same
        // converter.
        return "ISO_2022,locale=ja,version=4";
    }
    if (label == "shift_jis" || label == "shift-jis" || label == "sjis" || label == "x-sjis" || label == "ms_kanji" ||
        label == "csshiftjis" || label == "windows-31j" || label == "cp932" || label == "ms932" ||
        label == "windows-932" || label == "x-ms-cp932" || label == "shift_jisx0213") {
        return "windows-31j";
    }
    if (label == "euc-jp" || label == "eucjp" || label == "x-euc-jp" || label == "cseucpkdfmtjapanese" ||
        label == "eucjp-ms" || label == "euc-jis-2004" || label == "cp51932") {
        return "ibm-33722_P12A_P12A-2009_U2";
    }
    // Any other charset ICU knows by that name (ISO-8859-x, GB2312, Big5, ...).
    std::string probe;
    // Decoding no bytes is only a trial: it tells whether ICU can open a converter of that name.
    if (!label.empty() && detail::decode_charset(label, "", probe)) {
        return label;
    }
    return "";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs of fewer than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise be extended
        // with ones and spoil the bits of its neighbours.
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += BASE64_ALPHABET[(v >> 18) & 63];
        out += BASE64_ALPHABET[(v >> 12) & 63];
        out += BASE64_ALPHABET[(v >> 6) & 63];
        out += BASE64_ALPHABET[v & 63];
    }
    if (i + 1 == bytes.size()) {
        // Eight bits fill one character and two bits of the next; the rest are zero. "A" (0x41)
        // gives 16 and 16, so "QQ==".
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        out += BASE64_ALPHABET[(v >> 18) & 63];
        out += BASE64_ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += BASE64_ALPHABET[(v >> 18) & 63];
        out += BASE64_ALPHABET[(v >> 12) & 63];
        out += BASE64_ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Every line ends with a line break, the last one too, and empty input gives no line at all. 100
// bytes become 136 characters, in lines of 76 and 60.
std::string base64_encode_lines(std::string_view bytes) {
    const std::string flat = base64_encode(bytes);
    std::string out;
    out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
    for (std::size_t i = 0; i < flat.size(); i += 76) {
        out.append(flat, i, 76);
        out += "\r\n";
    }
    return out;
}

// Strict about foreign characters but not about padding: "QQ" and "QQ==" both give "A". White
// space is skipped, so wrapped text can be read as it is.
std::optional<std::string> base64_decode(std::string_view text) {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<uint8_t>(BASE64_ALPHABET[i])] = i;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (is_wsp(c)) {
            continue;
        }
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = table[static_cast<uint8_t>(c)];
        if (v < 0 || padding) {
            return std::nullopt; // a foreign character, or data after the padding
        }
        // Old bits may run out at the top of acc, since no more than the lowest twelve are still
        // needed. For "QUI=" the values 16 and 20 give the byte 0x41 with four bits left, and 8
        // completes 0x42 with two bits left, which are dropped.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (bits >= 6) {
        return std::nullopt; // one lone character cannot stand for a byte
    }
    return out;
}

// Printable ASCII is returned unchanged. Anything else is encoded as a whole, in as many words as
// its length needs, after invalid UTF-8 has been replaced.
std::string encode_header_value(std::string_view utf8_in) {
    const std::string utf8 = detail::utf8_with_replacement(utf8_in);
    bool plain = true;
    for (unsigned char c : utf8) {
        // Control characters count as not plain, so a line break in the value ends up inside the
        // base64 text and cannot split the header line.
        if (c >= 0x80 || c < 0x20 || c == 0x7F) {
            plain = false;
            break;
        }
    }
    // A literal "=?" is encoded as well, because a reader could otherwise take it for the start of
    // an encoded word.
    if (plain && utf8.find("=?") == std::string::npos) {
        return utf8;
    }
    // "=?UTF-8?B?" + payload + "?=" within 75 characters leaves 63 payload characters: 45 bytes.
    constexpr std::size_t MAX_CHUNK_BYTES = 45;
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t end = i;
        while (end < utf8.size()) {
            std::size_t next = end + 1;
            while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80) {
                ++next;
            }
            // The chunk grows by whole characters, so each word can be decoded on its own. A
            // character has at most four bytes, so at least one fits and the outer loop moves on.
            // Twenty kana of three bytes each are split into 45 and 15 bytes.
            if (next - i > MAX_CHUNK_BYTES) {
                break;
            }
            end = next;
        }
        if (!out.empty()) {
            // Folds the header between two words. Readers drop white space in that place, as
            // decode_header_value does, so the text is joined again without a gap.
            out += "\r\n ";
        }
        out += "=?UTF-8?B?" + base64_encode(std::string_view(utf8).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

} // namespace shelfwise::mail
