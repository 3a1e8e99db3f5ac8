// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog.h"

#include <algorithm>
#include <cctype>

namespace shelfwise::demo_opac {

namespace {

// Searches a catalogue held in memory and builds the link to a page of results. The typed text is
// split into words and quoted phrases, and an item is a hit when each of them occurs in its joined
// fields. Both sides go through the same folding, so ASCII case and spacing do not matter. Hits
// come back in catalogue order as pointers into the caller's vector, so they last only while that
// vector is left unchanged.
const std::string IDEOGRAPHIC_SPACE = "\xE3\x80\x80";
const std::string OPEN_QUOTE = "\xE2\x80\x9C";  // “
const std::string CLOSE_QUOTE = "\xE2\x80\x9D"; // ”

// Lower-cased ASCII, all white space (ASCII and ideographic) removed.
std::string comparable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, IDEOGRAPHIC_SPACE.size(), IDEOGRAPHIC_SPACE) == 0) {
            i += IDEOGRAPHIC_SPACE.size();
            continue;
        }
        // The cast matters: bytes of UTF-8 text can be negative as plain char, which isspace and
        // tolower do not accept.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isspace(c)) {
            out += static_cast<char>(std::tolower(c));
        }
        ++i;
    }
    return out;
}

bool is_digit_at(const std::string& s, std::size_t pos) {
    return pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) != 0;
}

bool holds_number(const std::string& title, const std::string& narrow) {
    const std::string t = comparable(title);
    const std::string n = comparable(narrow);
    // A narrowing text of blanks alone folds to nothing and excludes no title.
    if (n.empty()) {
        return true;
    }
    // Goes on after a rejected place, since a later one may stand alone. With narrow "1" and title
    // "第11巻1", the first 1 has a digit after it, the second a digit before it, and the third
    // matches.
    for (auto pos = t.find(n); pos != std::string::npos; pos = t.find(n, pos + 1)) {
        const bool digit_before = pos > 0 && is_digit_at(t, pos - 1);
        if (!digit_before && !is_digit_at(t, pos + n.size())) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> search_words(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            words.push_back(current);
            current.clear();
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"' || text.compare(i, OPEN_QUOTE.size(), OPEN_QUOTE) == 0) {
            const bool ascii = text[i] == '"';
            const std::size_t from = i + (ascii ? 1 : OPEN_QUOTE.size());
            const std::size_t to = ascii ? text.find('"', from) : text.find(CLOSE_QUOTE, from);
            // Ends a word that touches the quote, so ab"c d" gives "ab" and "c d".
            flush();
            // Without a closing quote the phrase takes the rest of the text, and i then moves to
            // the end.
            current = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
            flush();
            i = to == std::string::npos ? text.size() : to + (ascii ? 1 : CLOSE_QUOTE.size());
        } else if (text[i] == ' ' || text[i] == '\t') {
            flush();
            ++i;
        } else if (text.compare(i, IDEOGRAPHIC_SPACE.size(), IDEOGRAPHIC_SPACE) == 0) {
            flush();
            i += IDEOGRAPHIC_SPACE.size();
        } else {
            current += text[i];
            ++i;
        }
    }
    flush();
    return words;
}

std::vector<const CatalogItem*> search_catalog(const std::vector<CatalogItem>& catalog, const SearchQuery& query) {
    std::vector<std::string> words = search_words(query.kw1);
    for (const auto& w : search_words(query.kw2)) {
        words.push_back(w);
    }
    std::vector<const CatalogItem*> hits;
    // Without this return an empty search would match the whole catalogue, because all starts as
    // true.
    if (words.empty()) {
        return hits;
    }
    for (const auto& item : catalog) {
        std::string isbn_digits;
        for (const char c : item.isbn) {
            if (c != '-') {
                isbn_digits += c;
            }
        }
        // An ISBN is searched for as catalogues take it: the digits, with or without hyphens.
        const std::string hay =
            comparable(item.title + " " + item.series + " " + item.author + " " + item.publisher + " " + isbn_digits);
        bool all = true;
        for (const auto& w : words) {
            std::string word = w;
            // Only words made of digits, hyphens and X lose their hyphens, to match isbn_digits:
            // "978-4" becomes "9784", while "a-b" stays as typed. Items without an ISBN are
            // compared with the word unchanged.
            if (!isbn_digits.empty() && word.find('-') != std::string::npos &&
                word.find_first_not_of("0123456789-Xx") == std::string::npos) {
                word.erase(std::remove(word.begin(), word.end(), '-'), word.end());
            }
            all = all && hay.find(comparable(word)) != std::string::npos;
        }
        // A numbered collection carries its number in the series cell, so narrowing looks there too.
        if (all && (query.narrow.empty() || holds_number(item.title, query.narrow) ||
                    holds_number(item.series, query.narrow))) {
            hits.push_back(&item);
        }
    }
    return hits;
}

std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Unsigned, so that c >> 4 stays within 0 to 15 as an index into hex. Byte 0xE3 gives 14
        // and 3, written "%E3"; a space becomes "%20", not "+".
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Both keywords are written even when empty, whereas add appears only with a narrowing text; start
// goes in as given, without a range check.
std::string result_page_url(const SearchQuery& query, int start) {
    std::string url = "WOpacTifTilListDispAction.do?kw1=" + url_encode(query.kw1) + "&kw2=" + url_encode(query.kw2);
    if (!query.narrow.empty()) {
        url += "&add=" + url_encode(query.narrow);
    }
    // startIndex is never the last parameter: links are found by "startIndex=N&".
    url += "&startIndex=" + std::to_string(start) + "&listcnt=" + std::to_string(RESULTS_PER_PAGE);
    return url;
}

} // namespace shelfwise::demo_opac
