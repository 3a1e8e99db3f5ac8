// SPDX-License-Identifier: GPL-3.0-or-later
#include "imap_response.h"

#include <charconv>

namespace shelfwise::mail {
namespace {

// Turns raw IMAP server text into values, and computes and formats the dates for an IMAP search.
// The UIDVALIDITY and SEARCH readers go line by line, whereas parse_fetch_responses must follow
// literals and quoted strings across the text: it finds an opening line, lets a ResponseWalk split
// what follows into metadata and data, then looks for the UID in the metadata alone. No state
// outlasts a call, and the results are copies that do not depend on the stream. Keywords match in
// either case, for ASCII letters only.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// An empty needle is never found, unlike with std::string_view::find.
std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from = 0) {
    if (needle.empty() || s.size() < needle.size()) {
        return std::string_view::npos;
    }
    for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
        if (starts_with_ci(s.substr(i), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Nineteen digits always fit, as the largest such number is below 2^64 (about 1.8e19); longer
// texts are refused unread. from_chars stops at the first character that is not a digit, so the
// check of ptr is what refuses "12a".
std::optional<std::uint64_t> to_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return v;
}

// Lines of the stream (CRLF or LF), without their ends.
template <class F> void for_each_line(std::string_view stream, F&& f) {
    std::size_t pos = 0;
    while (pos < stream.size()) {
        std::size_t eol = stream.find('\n', pos);
        // A last line without a line end is still delivered: "a", CRLF, "b" gives "a" and "b".
        std::size_t next = eol == std::string_view::npos ? stream.size() : eol + 1;
        std::string_view line = stream.substr(pos, (eol == std::string_view::npos ? stream.size() : eol) - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        f(line);
        pos = next;
    }
}

// "UID" followed by white space and a number, as a word of its own.
std::optional<std::uint64_t> find_uid(std::string_view metadata) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = find_ci(metadata, "UID", from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        // Moving past this hit first makes every "continue" below advance, so the loop ends.
        from = at + 3;
        // The checks on both sides refuse "XUID 5" as well as "UIDNEXT 5".
        const bool word_start = at == 0 || metadata[at - 1] == ' ' || metadata[at - 1] == '(';
        std::size_t p = at + 3;
        if (!word_start || p >= metadata.size() || metadata[p] != ' ') {
            continue;
        }
        while (p < metadata.size() && metadata[p] == ' ') {
            ++p;
        }
        std::size_t q = p;
        while (q < metadata.size() && is_digit(metadata[q])) {
            ++q;
        }
        if (q > p && (q == metadata.size() || !is_digit(metadata[q]))) {
            if (auto n = to_number(metadata.substr(p, q - p))) {
                return n;
            }
        }
    }
}

} // namespace

// The first matching line wins. The value stays text and is not checked for being a number.
std::optional<std::string> find_uidvalidity(std::string_view stream) {
    std::optional<std::string> found;
    for_each_line(stream, [&](std::string_view line) {
        if (found || !starts_with_ci(line, "* OK [UIDVALIDITY")) {
            return;
        }
        // 17 is the length of "* OK [UIDVALIDITY". From "* OK [UIDVALIDITY 1234] ok" the steps
        // below leave "1234"; without a closing bracket the rest of the line is taken.
        std::string_view rest = line.substr(17);
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        const std::size_t close = rest.find(']');
        found = std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close));
        while (!found->empty() && found->back() == ' ') {
            found->pop_back();
        }
    });
    return found;
}

// Numbers from several SEARCH lines are joined in the order they arrive, duplicates kept. A bare
// "* SEARCH" adds nothing, so an empty result does not tell "no match" from "no such line".
std::vector<std::uint64_t> parse_search_response(std::string_view stream) {
    std::vector<std::uint64_t> uids;
    for_each_line(stream, [&](std::string_view line) {
        if (!starts_with_ci(line, "* SEARCH")) {
            return;
        }
        std::string_view rest = line.substr(8);
        if (!rest.empty() && rest.front() != ' ') {
            return; // "* SEARCHRES..." or similar: not ours
        }
        std::size_t pos = 0;
        while (pos < rest.size()) {
            while (pos < rest.size() && rest[pos] == ' ') {
                ++pos;
            }
            std::size_t end = rest.find(' ', pos);
            if (end == std::string_view::npos) {
                end = rest.size();
            }
            if (end > pos) {
                // Words that are not whole numbers are passed over: "4 9 (MODSEQ 917)" yields 4
                // and 9, because "917)" fails the conversion too.
                if (auto n = to_number(rest.substr(pos, end - pos))) {
                    uids.push_back(*n);
                }
            }
            pos = end;
        }
    });
    return uids;
}

namespace {

// One FETCH response walked from just after its "FETCH": text outside literals is metadata; it
// ends at the line end that follows the balancing parenthesis (or a line end outside any literal).
// Each step reads from i and returns false when the walk ends there.
class ResponseWalk {
public:
    // Borrows both the text and the response, which must outlive the walk.
    ResponseWalk(std::string_view s, std::size_t from, FetchResponse& response)
        : s_(s), i_(from), response_(response) {}

    // True when the response is complete; position() is where reading goes on.
    bool run() {
        while (i_ < s_.size()) {
            // The quoted state is asked first, so braces and parentheses inside quotes count as
            // plain text.
            const bool go_on = in_quote_ ? quoted_char() : s_[i_] == '{' ? brace() : plain_char();
            if (!go_on) {
                break;
            }
        }
        // "(UID 7)" at the very end of the stream is complete without a line end; "(UID 7" is not,
        // its depth still being 1.
        if (!broken_ && !complete_ && !in_quote_ && depth_ <= 0 && i_ >= s_.size()) {
            complete_ = true; // the stream ended right after the closing parenthesis
        }
        return complete_;
    }
    std::size_t position() const { return i_; }

private:
    // Quoted text goes to the data, if it is being captured, and not to the metadata, which
    // receives just the quotes. A quoted "UID 5" can therefore not be mistaken for the message's
    // UID.
    bool quoted_char() {
        const char c = s_[i_];
        // A backslash before a line end is not taken as an escape, so that the line end is still
        // seen and breaks the response.
        if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\r' && s_[i_ + 1] != '\n') {
            if (capture_quote_) {
                response_.data->push_back(s_[i_ + 1]);
            }
            i_ += 2;
            return true;
        }
        if (c == '\r' || c == '\n') {
            broken_ = true; // quoted strings cannot span lines
            return false;
        }
        if (c == '"') {
            in_quote_ = false;
            response_.metadata.push_back(c);
        } else if (capture_quote_) {
            response_.data->push_back(c);
        }
        ++i_;
        return true;
    }

    // A literal: {n} or {n+} at the end of a line, then n bytes; else a plain '{'.
    bool brace() {
        // Only digits (and a '+') may stand between the braces; looking no further keeps text
        // full of unmatched braces linear.
        std::size_t close = i_ + 1;
        while (close < s_.size() && is_digit(s_[close])) {
            ++close;
        }
        if (close < s_.size() && s_[close] == '+') {
            ++close;
        }
        if (close >= s_.size()) {
            broken_ = true;
            return false;
        }
        if (s_[close] != '}') {
            return plain_brace();
        }
        std::string_view digits = s_.substr(i_ + 1, close - i_ - 1);
        if (!digits.empty() && digits.back() == '+') {
            digits.remove_suffix(1);
        }
        const auto n = to_number(digits);
        std::size_t after = close + 1;
        if (after < s_.size() && s_[after] == '\r') {
            ++after;
        }
        // The line end is what makes a literal: "{5} x" is ordinary text.
        if (!n || after >= s_.size() || s_[after] != '\n') {
            return plain_brace(); // not a literal after all
        }
        ++after;
        // Comparing with what remains, rather than adding n to the position, cannot overflow.
        // {500} with 120 bytes left marks the response broken, and moving to the end makes the
        // caller stop reading.
        if (*n > s_.size() - after) {
            broken_ = true; // announced longer than what arrived
            i_ = s_.size();
            return false;
        }
        // The first literal or quoted string supplies the data; later ones are only passed over.
        if (!response_.data) {
            response_.data = std::string(s_.substr(after, static_cast<std::size_t>(*n)));
        }
        // Just the "{n}" marker enters the metadata. The literal is then jumped over as a whole,
        // so parentheses, quotes and line ends inside it affect neither the depth nor the end of
        // the response.
        response_.metadata.append(s_.substr(i_, close + 1 - i_));
        i_ = after + static_cast<std::size_t>(*n);
        return true;
    }

    bool plain_brace() {
        response_.metadata.push_back('{');
        ++i_;
        return true;
    }

    bool plain_char() {
        const char c = s_[i_];
        if (c == '"') {
            in_quote_ = true;
            // Setting an empty string at the opening quote makes "" count as data that is present
            // but empty.
            capture_quote_ = !response_.data.has_value();
            if (capture_quote_) {
                response_.data = std::string();
            }
            response_.metadata.push_back(c);
            ++i_;
            return true;
        }
        if (c == '(') {
            ++depth_;
        } else if (c == ')') {
            --depth_;
        } else if (c == '\n') {
            // A line end completes the response only when all parentheses are closed. The position
            // moves past it only then; after a break it stays on the line end, where the caller's
            // search for the next line starts.
            complete_ = depth_ <= 0;
            broken_ = !complete_; // a line ended inside the parentheses without a literal
            if (complete_) {
                ++i_;
            }
            return false;
        }
        if (c != '\r') {
            response_.metadata.push_back(c);
        }
        ++i_;
        return true;
    }

    std::string_view s_;
    std::size_t i_;
    FetchResponse& response_;
    // Open parentheses outside quotes and literals.
    int depth_ = 0;
    bool in_quote_ = false;
    bool capture_quote_ = false;
    bool complete_ = false;
    // Set when the text cannot be a whole response; keeps run() from calling it complete at the
    // end of the stream.
    bool broken_ = false;
};

// The end of the sequence number when the line opens a FETCH response ("* 12 FETCH"); 0 when not.
std::size_t fetch_line_number_end(std::string_view line) {
    if (!starts_with_ci(line, "* ")) {
        return 0;
    }
    // "* 12 FETCH" gives 4. A real number ends at 3 or later, which leaves 0 free to mean "not a
    // FETCH line".
    std::size_t q = 2;
    while (q < line.size() && is_digit(line[q])) {
        ++q;
    }
    if (q == 2 || !starts_with_ci(line.substr(q), " FETCH")) {
        return 0;
    }
    return q;
}

} // namespace

// "* 3 FETCH (UID 7 BODY[] {5}", CRLF, "Hello)" gives sequence 3, UID 7, data "Hello" and the
// metadata " (UID 7 BODY[] {5})". damaged may be null; once set to true it stays so, even if later
// responses are whole.
std::vector<FetchResponse> parse_fetch_responses(std::string_view s, bool* damaged) {
    std::vector<FetchResponse> out;
    if (damaged) {
        *damaged = false;
    }
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Find the start of the next line that opens a FETCH response.
        std::size_t eol = s.find('\n', pos);
        const std::size_t line_end = eol == std::string_view::npos ? s.size() : eol;
        std::string_view line = s.substr(pos, line_end - pos);
        const std::size_t next_line = eol == std::string_view::npos ? s.size() : eol + 1;
        const std::size_t q = fetch_line_number_end(line);
        if (!q) {
            pos = next_line;
            continue;
        }
        FetchResponse response;
        // A number too long to convert becomes 0, and a larger value is cut to its low 32 bits.
        response.sequence = static_cast<std::uint32_t>(to_number(line.substr(2, q - 2)).value_or(0) & 0xFFFFFFFFu);
        // The walk starts after the number and the six characters of " FETCH".
        ResponseWalk walk(s, pos + q + 6, response);
        const bool complete = walk.run();
        const std::size_t i = walk.position();
        if (!complete) {
            if (damaged) {
                *damaged = true;
            }
            // A damaged response is dropped; reading goes on at the next line.
            if (i >= s.size()) {
                break;
            }
            // Searching from where the walk stopped, not from the opening line, keeps literals
            // already passed from being read as responses.
            const std::size_t nl = s.find('\n', i);
            pos = nl == std::string_view::npos ? s.size() : nl + 1;
            continue;
        }
        // Stays empty when the metadata names no UID; the response is returned all the same.
        response.uid = find_uid(response.metadata);
        out.push_back(std::move(response));
        pos = i;
    }
    return out;
}

// Month names are fixed English ones, as IMAP demands whatever the locale, and the day is not
// padded: "5-Mar-2024". A month out of range is written as "Jan".
std::string imap_date(const std::tm& date) {
    static constexpr const char* MONTHS[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = date.tm_mon >= 0 && date.tm_mon < 12 ? date.tm_mon : 0;
    return std::to_string(date.tm_mday) + "-" + MONTHS[month] + "-" + std::to_string(date.tm_year + 1900);
}

std::tm days_before(const std::tm& date, int days) {
    // Civil-date arithmetic on the proleptic Gregorian calendar (no time zone involved).
    auto days_from_civil = [](long long y, unsigned m, unsigned d) {
        // Years are counted from March, so January and February belong to the year before and a
        // leap day falls at the year's end.
        y -= m <= 2;
        // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 399
        // first makes the division round down for negative years.
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        // March becomes month 0, and (153 * month + 2) / 5 gives the days before it, as five
        // months from March hold 153 days.
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe) - 719468;
    };
    long long z = days_from_civil(date.tm_year + 1900LL,
                                  static_cast<unsigned>(date.tm_mon + 1),
                                  static_cast<unsigned>(date.tm_mday)) -
                  days;
    // Undoes the shift that makes 1 January 1970 day 0. For 1 March 2024 less one day, 19783
    // becomes 19782 and z is 739250: era 5, day 8765 of it.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days so that 365 divides evenly. Day 8765 gives year 23 of
    // the era and day 365 of that year, hence mp 11 and d 29.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Gives January and February back to their calendar year: 2023 becomes 2024 in the example,
    // and the result is 29 February 2024.
    y += m <= 2;
    // Only year, month and day are filled in; the weekday and the day of the year stay 0.
    std::tm out{};
    out.tm_year = static_cast<int>(y - 1900);
    out.tm_mon = static_cast<int>(m) - 1;
    out.tm_mday = static_cast<int>(d);
    return out;
}

} // namespace shelfwise::mail
