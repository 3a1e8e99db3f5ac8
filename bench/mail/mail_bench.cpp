// SPDX-License-Identifier: GPL-3.0-or-later
// One header batch of the monitor (50 subjects in ISO-2022-JP, Shift_JIS and UTF-8 encoded words)
// parsed and decoded many times; prints batches per second and the time of a 300 KB response.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <mail/imap_response.h>
#include <mail/mime_header.h>

using Clock = std::chrono::steady_clock;

namespace {

// Builds the server's answer as raw bytes: 50 FETCH items, each with its subject as a counted
// literal, then the tagged line that ends the response.
std::string batch_stream() {
    const std::vector<std::string> subjects = {
        "=?ISO-2022-JP?B?GyRCLSEtYi1qGyhCGyRCTT1McztxTkEkLCQ0TVEwVSRHJC0kXiQ3JD8bKEI=?=",
        "=?Shift_JIS?B?h0CXXJbxjpGXv4KqgrKXcIjTgsWCq4LcgrWCvYeCh4ru4A==?=",
        "=?UTF-8?B?5LqI57SE6LOH5paZ44GM44GU55So5oSP44Gn44GN44G+44GX44Gf?= =?UTF-8?Q?=E5=9B=B3=E6=9B=B8=E9=A4=A8?=",
    };
    std::string s;
    // Counting from 1 makes the modulo start at the second subject; over 50 items the first is
    // used 16 times and the other two 17 times each.
    for (int i = 1; i <= 50; ++i) {
        const std::string header = "Subject: " + subjects[static_cast<std::size_t>(i) % subjects.size()] + "\r\n\r\n";
        // The number in braces must equal the bytes that follow its line break, including the
        // header's own two line breaks: "Subject: Hi" with them is 15. A wrong count would put the
        // closing parenthesis in the wrong place for the parser.
        s += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(1000 + i) + " BODY[HEADER.FIELDS (SUBJECT)] {" +
             std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    }
    return s + "A7 OK Fetch completed\r\n";
}

} // namespace

int main() {
    const std::string stream = batch_stream();
    constexpr int ROUNDS = 2000;
    std::size_t checksum = 0;
    const auto t0 = Clock::now();
    for (int r = 0; r < ROUNDS; ++r) {
        for (const auto& part : shelfwise::mail::parse_fetch_responses(stream)) {
            // Summing the decoded sizes and printing the total keeps the decoding from being
            // optimised away.
            checksum += shelfwise::mail::decode_subject(*part.data).size();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Time per subject divides by 2000 x 50 subjects: a total of 1 s would be 10 us each.
    std::printf("mail_bench: %d batches of 50 subjects parsed and decoded in %.3f s: %.0f batches/s, %.1f us per "
                "subject (checksum %zu)\n",
                ROUNDS,
                seconds,
                ROUNDS / seconds,
                seconds / (ROUNDS * 50.0) * 1e6,
                checksum);

    std::string large;
    // Only whole streams are appended, so no literal is cut short and the size ends somewhat above
    // 307,200 bytes; the real size is printed.
    while (large.size() < 300 * 1024) {
        large += stream;
    }
    const auto t1 = Clock::now();
    const auto parts = shelfwise::mail::parse_fetch_responses(large);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    std::printf(
        "mail_bench: a %zu-byte response (%zu FETCH parts) parsed in %.2f ms\n", large.size(), parts.size(), ms);

    // A subject as large as one response may be, full of encoded-word openings that never close:
    // each opening must not make the decoder read on to the end.
    std::string hostile;
    // Seven bytes a time, this makes 43,886 openings and never the closing "?=". A decoder that
    // searched to the end from each of them would take time growing with the square of the length.
    while (hostile.size() < 300 * 1024) {
        hostile += "=?a?Q?x";
    }
    const auto t2 = Clock::now();
    const std::size_t hostile_out = shelfwise::mail::decode_header_value(hostile).size();
    const double hostile_ms = std::chrono::duration<double, std::milli>(Clock::now() - t2).count();
    std::printf("mail_bench: a %zu-byte subject of unclosed encoded words decoded in %.2f ms (%zu bytes)\n",
                hostile.size(),
                hostile_ms,
                hostile_out);

    // Every "{1" but the last is followed by another brace instead of its closing one, so looking
    // for the end afresh from each would again be quadratic. The last announces a one-byte
    // literal, but the data stops there.
    std::string braces = "* 1 FETCH (";
    while (braces.size() < 300 * 1024) {
        braces += "{1";
    }
    braces += "}\r\n";
    const auto t3 = Clock::now();
    const std::size_t brace_parts = shelfwise::mail::parse_fetch_responses(braces).size();
    const double braces_ms = std::chrono::duration<double, std::milli>(Clock::now() - t3).count();
    std::printf("mail_bench: a %zu-byte response of unmatched literal braces parsed in %.2f ms (%zu parts)\n",
                braces.size(),
                braces_ms,
                brace_parts);
    return 0;
}
