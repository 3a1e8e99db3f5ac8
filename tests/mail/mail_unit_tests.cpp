// SPDX-License-Identifier: GPL-3.0-or-later
// Pure parts of the mail module: header decoding, IMAP response parsing, dates, error
// explanations and the result mail's text.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <mail/email_monitor.h>
#include <mail/imap_response.h>
#include <mail/mail_errors.h>
#include <mail/mime_header.h>
#include <mail/result_message.h>

using namespace shelfwise;
using namespace shelfwise::mail;

namespace {

// Feeds literal strings, built messages and mutated garbage to the mail functions and compares
// what comes back, with no state carried from one test to another. Where many inputs share one
// rule, a table of cases is looped over and the case name or input is streamed into the failure
// message, so a failing row can be found. Header tests share the two constants below, and both the
// decoding table and the random test pass decoded text through valid_utf8. Expected values are
// exact, so a changed wording or fallback in the module shows up here as a failed comparison.
const std::string KEYWORD = "予約資料がご用意できました";
// The replacement character U+FFFD written as its three UTF-8 bytes, which the decoder is expected
// to put where input bytes cannot be decoded.
const std::string FFFD = "\xEF\xBF\xBD";

// Walks the string one character at a time: the lead byte tells how many continuation bytes must
// follow, and each of those is checked before moving on. An empty string passes.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the count: 0xE4 >> 4 is 14, so two bytes follow. A
        // stray continuation byte such as 0x80, or 0xFF, matches no pattern and gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // i + n is the index of the character's last byte, so reaching size() means the string
        // ends in mid-character. Testing this first keeps the loop below inside the string.
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) {
            return false;
        }
        for (int k = 1; k <= n; ++k) {
            // A continuation byte has the top two bits 10, so masking with 0xC0 must leave exactly
            // 0x80.
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

} // namespace

// One row of the decoding table; name appears only in failure messages.
struct DecodeCase {
    const char* name;
    std::string raw;
    std::string expected;
};

TEST(HeaderDecoding, EncodedWordsInTheCharsetsJapaneseMailUses) {
    // Two kinds of damage are kept apart. A word whose syntax, encoding letter or base64 is wrong
    // comes back exactly as written, while a well-formed word with bytes its charset cannot decode
    // gives replacement characters.
    const std::vector<DecodeCase> cases = {
        {"utf-8 base64", "=?UTF-8?B?5LqI57SE6LOH5paZ44GM44GU55So5oSP44Gn44GN44G+44GX44Gf?=", KEYWORD},
        {"utf-8 quoted-printable with underscore", "=?utf-8?q?=E5=9B=B3=E6=9B=B8=E9=A4=A8_A?=", "図書館 A"},
        {"iso-2022-jp with NEC specials",
         "=?ISO-2022-JP?B?GyRCLSEtYi1qGyhCGyRCTT1McztxTkEkLCQ0TVEwVSRHJC0kXiQ3JD8bKEI=?=",
         "①№㈱" + KEYWORD},
        {"shift_jis read as code page 932",
         "=?Shift_JIS?B?h0CXXJbxjpGXv4KqgrKXcIjTgsWCq4LcgrWCvYeCh4ru4A==?=",
         "①" + KEYWORD + "№㈱髙"},
        {"euc-jp", "=?EUC-JP?B?zb3M87vxzsGkrKS0zdGw1aTHpK2k3qS3pL8=?=", KEYWORD},
        {"adjacent words join without the space", "=?UTF-8?B?5LqI57SE?= \r\n =?UTF-8?B?6LOH5paZ?=", "予約資料"},
        // Some mailers cut the bytes of a character (or an ISO-2022-JP run) across two words.
        {"utf-8 character split across adjacent words", "=?UTF-8?B?5Lo=?= =?utf-8?B?iOe0hOizh+aWmQ==?=", "予約資料"},
        {"iso-2022-jp run split across adjacent words",
         "=?ISO-2022-JP?B?GyRCTT0=?=\r\n =?ISO-2022-JP?B?THM7cU5BGyhC?=",
         "予約資料"},
        {"text between words stays", "=?UTF-8?B?5LqI57SE?= and =?UTF-8?B?6LOH5paZ?=", "予約 and 資料"},
        {"plain text around a word", "[図書館] =?UTF-8?B?5LqI57SE?= です", "[図書館] 予約 です"},
        {"missing padding is accepted", "=?UTF-8?B?5LqI57SE6LOH5paZ44GM44GU55So5oSP44Gn44GN44G+44GX44Gf?=", KEYWORD},
        {"unknown charset read as utf-8", "=?x-no-such-charset?B?5LqI57SE?=", "予約"},
        {"unknown charset with bad bytes", "=?x-unknown?B?/w==?=", FFFD},
        {"broken base64 stays as written", "=?UTF-8?B?5Lq*57SE?=", "=?UTF-8?B?5Lq*57SE?="},
        {"unknown encoding letter stays", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"unterminated word stays", "=?UTF-8?B?5LqI57SE", "=?UTF-8?B?5LqI57SE"},
        {"raw 8-bit bytes become replacement characters", std::string("a\xff\xfe b"), "a" + FFFD + FFFD + " b"},
        {"bad bytes inside iso-2022-jp", "=?ISO-2022-JP?B?GyRCTT3/GyhC?=", "予" + FFFD},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        const std::string got = decode_header_value(c.raw);
        EXPECT_EQ(got, c.expected) << c.name;
        // Also guards the table itself: an expected string holding broken bytes could match the
        // result, but it would fail here.
        EXPECT_TRUE(valid_utf8(got)) << c.name;
    }
}

TEST(HeaderDecoding, CircledDigitInEucJpAndCharsetLabels) {
    // ① in the Windows flavour of EUC-JP (0xADA1).
    EXPECT_EQ(decode_header_value("=?EUC-JP?B?raE=?="), "①");
    // The label must lead to the Windows variant of Shift_JIS, because the NEC and IBM extension
    // characters in the table above, such as ① and 髙, are not in the plain standard.
    EXPECT_EQ(icu_converter_for_charset("SJIS"), "windows-31j");
    // A charset label may carry a language after an asterisk. Comparing the two lookups checks
    // that the suffix is ignored without fixing the converter's name here.
    EXPECT_EQ(icu_converter_for_charset("iso-2022-jp*ja"), icu_converter_for_charset("ISO-2022-JP"));
    EXPECT_EQ(icu_converter_for_charset("no-such-charset-at-all"), "");
    // The single byte E9 is é in ISO-8859-1 and has to come out as two bytes of UTF-8.
    EXPECT_EQ(decode_header_value("=?ISO-8859-1?Q?caf=E9?="), "café");
}

TEST(HeaderDecoding, FindsTheSubjectFieldUnfolded) {
    // The first line has "subject:" inside its value, so a plain text search would stop there. The
    // real field has mixed case and continues on a line that starts with a tab.
    const std::string block = "X-Other: subject: not this\r\n"
                              "sUbJeCt: =?UTF-8?B?5LqI57SE?=\r\n"
                              "\t=?UTF-8?B?6LOH5paZ?= end\r\n"
                              "From: a@b\r\n\r\n";
    // Unfolding removes the CRLF but keeps the tab. decode_subject then drops that tab, since
    // white space between two adjacent encoded words is not part of the text, while the space
    // before "end" stays.
    EXPECT_EQ(find_header_field(block, "Subject").value(), "=?UTF-8?B?5LqI57SE?=\t=?UTF-8?B?6LOH5paZ?= end");
    EXPECT_EQ(decode_subject(block), "予約資料 end");
    EXPECT_EQ(decode_subject("From: a@b\r\n\r\n"), "");
    EXPECT_EQ(decode_subject("Subject:\r\n\r\n"), "");
    EXPECT_EQ(decode_subject("Subject: plain"), "plain"); // no line end at all
}

TEST(HeaderEncoding, EncodedWordsRoundTripAndStayShort) {
    const std::string subject = "【Shelfwise 図書館連携 処理完了通知】";
    const std::string long_text = subject + subject + subject + "①②③";
    // The text with "=?" inside is plain ASCII, yet it could be taken for the start of an encoded
    // word, so it must also survive the round trip.
    for (const auto& text : {subject, long_text, std::string("plain ascii"), std::string("has =? inside")}) {
        const std::string encoded = encode_header_value(text);
        EXPECT_EQ(decode_header_value(encoded), text);
        std::size_t pos = 0;
        // Measures each folded piece by itself. An encoded word may be at most 75 characters: the
        // 50 bytes of subject would take 68 in base64 plus 12 for "=?UTF-8?B?" and "?=", 80 in
        // all, so they cannot go into one such word.
        while (pos < encoded.size()) {
            auto end = encoded.find("\r\n ", pos);
            if (end == std::string::npos) {
                end = encoded.size();
            }
            EXPECT_LE(end - pos, 75u) << encoded;
            // Skips the CRLF and the space that starts the next line. After the last piece this
            // lies past the end of the string, which ends the loop.
            pos = end + 3;
        }
    }
    EXPECT_EQ(encode_header_value("plain ascii"), "plain ascii");
}

TEST(Base64, DecodesLenientlyButRefusesForeignCharacters) {
    EXPECT_EQ(base64_decode("aGVsbG8=").value(), "hello");
    EXPECT_EQ(base64_decode("aGVsbG8").value(), "hello");
    EXPECT_EQ(base64_decode("aGVs\r\n bG8=").value(), "hello");
    EXPECT_FALSE(base64_decode("aGV*bG8=").has_value());
    // Nothing but the end may follow the padding, so a further letter makes the whole input
    // invalid.
    EXPECT_FALSE(base64_decode("aGVsbG8=x").has_value());
    // One base64 character carries only 6 bits, too few for a byte, so this is refused rather than
    // read as missing padding.
    EXPECT_FALSE(base64_decode("a").has_value());
    std::string all;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
    // The variant that breaks its output into lines relies on the decoder skipping line breaks, as
    // checked above.
    EXPECT_EQ(base64_decode(base64_encode_lines(all)).value(), all);
}

TEST(ImapResponses, UidValidityAndSearch) {
    const std::string select = "* FLAGS (\\Seen)\r\n* 3 EXISTS\r\n* OK [UIDVALIDITY 1797802058] UIDs valid\r\n"
                               "* OK [UIDNEXT 4] next\r\nA3 OK [READ-WRITE] done\r\n";
    EXPECT_EQ(find_uidvalidity(select).value(), "1797802058");
    // The value is handed on as text and not parsed, so even "12ab" comes back unchanged.
    EXPECT_EQ(find_uidvalidity("* OK [UIDVALIDITY 12ab] x\r\n").value(), "12ab");
    EXPECT_FALSE(find_uidvalidity("* OK [UIDNEXT 4] x\r\nA1 OK\r\n").has_value());

    EXPECT_EQ(parse_search_response("* SEARCH 1 2 30\r\nA5 OK done\r\n"), (std::vector<std::uint64_t>{1, 2, 30}));
    EXPECT_EQ(parse_search_response("* SEARCH\r\nA5 OK\r\n"), std::vector<std::uint64_t>{});
    // Bad tokens are dropped one by one and the rest of the line still counts. The 23-digit number
    // is above the 64-bit maximum of about 1.8e19, so it is dropped instead of wrapping to some
    // other UID.
    EXPECT_EQ(parse_search_response("* SEARCH 4 x -1 99999999999999999999999 5\r\n"),
              (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(parse_search_response("* SEARCH 1\r\n* SEARCH 2\r\n"), (std::vector<std::uint64_t>{1, 2}));
}

// The expected list has one pair of UID and body for each response that should be reported. An
// empty optional means the response was kept although that part was absent or unusable.
struct FetchCase {
    const char* name;
    std::string stream;
    std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::string>>> expected;
};

TEST(ImapResponses, FetchResponsesWithLiterals) {
    const std::string h1 = "Subject: one\r\n\r\n";
    const std::string h2 = "Subject: two\r\n\r\n";
    // Builds an IMAP literal, whose length counts bytes including line ends: h1 is 12 characters
    // plus two CRLF pairs, so it starts with {16}.
    auto lit = [](const std::string& s) { return "{" + std::to_string(s.size()) + "}\r\n" + s; };
    // A response whose body cannot be read (bad or too long literal, garbage) gives no entry at
    // all, and reading goes on with the next response. One with a readable body but no usable UID
    // is kept without the UID, and a NIL or absent body keeps the UID without data.
    const std::vector<FetchCase> cases = {
        {"two responses as Dovecot sends them",
         "* 1 FETCH (UID 11 BODY[HEADER.FIELDS (SUBJECT)] " + lit(h1) +
             ")\r\n* 2 FETCH (UID 12 BODY[HEADER.FIELDS (SUBJECT)] " + lit(h2) + ")\r\nA6 OK Fetch completed\r\n",
         {{11, h1}, {12, h2}}},
        {"uid after the literal",
         "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] " + lit(h1) + " UID 7)\r\nA6 OK\r\n",
         {{7, h1}}},
        {"lower-case uid", "* 1 fetch (uid 9 BODY[HEADER.FIELDS (SUBJECT)] " + lit(h1) + ")\r\n", {{9, h1}}},
        {"missing uid", "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] " + lit(h1) + ")\r\n", {{std::nullopt, h1}}},
        {"literal longer than the data",
         "* 1 FETCH (UID 3 BODY[HEADER.FIELDS (SUBJECT)] {500}\r\nSubject: short\r\n)\r\nA6 OK\r\n",
         {}},
        {"damaged response then a good one",
         "* 1 FETCH (UID 3 BODY[HEADER.FIELDS (SUBJECT)] garbage\r\n* 2 FETCH (UID 4 BODY[] " + lit(h2) + ")\r\n",
         {{4, h2}}},
        {"quoted string instead of a literal",
         "* 1 FETCH (UID 5 BODY[HEADER] \"Subject: q \\\"x\\\"\")\r\n",
         {{5, "Subject: q \"x\""}}},
        {"NIL body", "* 1 FETCH (UID 6 BODY[HEADER.FIELDS (SUBJECT)] NIL)\r\n", {{6, std::nullopt}}},
        {"flags only", "* 1 FETCH (FLAGS (\\Seen) UID 8)\r\n", {{8, std::nullopt}}},
        {"literal with a bad length", "* 1 FETCH (UID 5 BODY[] {x}\r\nSubject: a\r\n)\r\n", {}},
        {"uid that is not a number", "* 1 FETCH (UID abc BODY[] " + lit(h1) + ")\r\n", {{std::nullopt, h1}}},
        {"UIDVALIDITY is not a UID", "* 1 FETCH (XUID 5 BODY[] " + lit(h1) + ")\r\n", {{std::nullopt, h1}}},
        {"unrelated lines only", "* 3 EXISTS\r\n* OK fine\r\nA1 OK\r\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_fetch_responses(c.stream);
        // Must stop the test on a mismatch, because the loop below uses the index of got to read
        // c.expected and would run past its end.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].uid, c.expected[i].first) << c.name;
            EXPECT_EQ(got[i].data, c.expected[i].second) << c.name;
        }
    }
}

TEST(ImapResponses, OverLongLineIsReadInLinearTime) {
    // The literal ends after its ten digits, leaving five million more characters before the
    // closing bracket. No time is measured: a parser that rescans the line for each character
    // would need trillions of steps and seem to hang.
    std::string stream = "* 1 FETCH (UID 2 BODY[] {10}\r\n0123456789 " + std::string(5'000'000, 'x') + ")\r\n";
    const auto got = parse_fetch_responses(stream);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].uid, 2u);
    // One token of a million digits with no line end. It does not fit into 64 bits, so the result
    // is empty.
    const std::string long_search = "* SEARCH " + std::string(1'000'000, '1');
    EXPECT_TRUE(parse_search_response(long_search).empty());
}

TEST(ImapDates, SearchDateAndLookBack) {
    std::tm d{};
    d.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 2 is March, and tm_year counts from 1900.
    d.tm_mon = 2;
    d.tm_mday = 5;
    EXPECT_EQ(imap_date(d), "5-Mar-2026");
    // Five days back from 5 March is 28 February, as 2026 is not a leap year, and 25 more give the
    // 3rd. The day is written without a leading zero.
    EXPECT_EQ(imap_date(days_before(d, 30)), "3-Feb-2026");
    std::tm leap{};
    leap.tm_year = 2024 - 1900;
    leap.tm_mon = 2;
    leap.tm_mday = 1;
    EXPECT_EQ(imap_date(days_before(leap, 1)), "29-Feb-2024");
    std::tm new_year{};
    new_year.tm_year = 2027 - 1900;
    new_year.tm_mon = 0;
    new_year.tm_mday = 10;
    // Crosses the year: ten days back is 31 December 2026, and 20 more give the 11th.
    EXPECT_EQ(imap_date(days_before(new_year, 30)), "11-Dec-2026");
}

// The same error text is explained once for the monitor and once for the sender, whose rows differ
// in order and wording, so each case holds the expected start of both causes.
struct ExplainCase {
    std::string text;
    std::string monitor_cause_start;
    std::string sender_cause_start;
};

TEST(MailErrorExplanations, FirstMatchingRowGivesTheCause) {
    const std::vector<ExplainCase> cases = {
        {"getaddrinfo failed", "メールサーバー名を見つけられません", "メール送信サーバー名を見つけられません"},
        {"UID FETCH: socket error: EOF", "メールの応答を受信し終える前に", "メール送信中に接続が切断"},
        {"connection reset by peer", "メールサーバーとの接続が途中で切断", "メール送信中に接続が切断"},
        {"Operation timed out after 30000 ms; login",
         "メールサーバーからの応答が時間内に",
         "メール送信サーバーからの応答が時間内に"},
        {"[AUTHENTICATIONFAILED] Invalid credentials", "認証に失敗しました。", "認証に失敗しました。"},
        {"SSL certificate problem", "暗号化通信の確認に失敗", "暗号化通信の確認に失敗"},
        {"Connection refused", "メールサーバーへの接続が拒否", "メール送信サーバーへの接続が拒否"},
        {"Network is unreachable", "ネットワーク接続に問題", "一時的な通信不調"},
        {"something else", "一時的な通信不調", "一時的な通信不調"},
        // The sender tests a time-out before authentication and a dropped connection last.
        {"login timed out", "メールサーバーからの応答が時間内に", "メール送信サーバーからの応答が時間内に"},
        {"auth eof", "メールサーバーとの接続が途中で切断", "認証に失敗しました。"},
    };
    for (const auto& c : cases) {
        const std::string m = explain_mail_error(c.text);
        const std::string s = explain_send_mail_error(c.text);
        // rfind with position 0 can match only at the start, so this is a prefix test. It checks
        // that the original error text is kept in front of the cause.
        EXPECT_EQ(m.rfind(c.text + "（原因候補: " + c.monitor_cause_start, 0), 0u) << c.text << " -> " << m;
        EXPECT_EQ(s.rfind(c.text + "（原因候補: " + c.sender_cause_start, 0), 0u) << c.text << " -> " << s;
    }
    // Blank text has nothing to quote, so the explanation stands alone without the brackets used
    // above.
    EXPECT_EQ(
        explain_mail_error("  \n"),
        "原因候補: 一時的な通信不調、メールサービス側の制限、または設定内容の問題が考えられます。続く場合はメール設定と"
        "ネットワーク環境を確認してください。");
    // A time-out without the word in its text still counts as a network failure by its kind.
    const MailError timeout("no words here", 28);
    EXPECT_NE(explain_mail_error(timeout).find("ネットワーク接続に問題"), std::string::npos);
}

TEST(MailErrorClassification, TransientOrNot) {
    EXPECT_TRUE(is_transient_mail_error(MailError("SELECT: socket error: EOF", 56)));
    EXPECT_TRUE(is_transient_mail_error(MailError("x", 7)));   // could not connect
    EXPECT_TRUE(is_transient_mail_error(MailError("x", 28)));  // time-out
    EXPECT_TRUE(is_transient_mail_error(MailError("x", 35)));  // TLS failure
    EXPECT_FALSE(is_transient_mail_error(MailError("x", 60))); // certificate
    EXPECT_FALSE(is_transient_mail_error(MailError("LOGIN: authentication failed", 67)));
    // Same code 56 as the first case, and the text also says "socket error", but the mention of
    // credentials wins: trying again does not help against a refused sign-in.
    EXPECT_FALSE(is_transient_mail_error(MailError("socket error: invalid credentials", 56)));
    EXPECT_FALSE(is_transient_mail_error(MailError("未読メールの検索に失敗しました", 21)));
    EXPECT_TRUE(is_transient_mail_error_text("Connection reset by peer"));
    // The text-only check has the same priority, so "timeout" does not make this transient.
    EXPECT_FALSE(is_transient_mail_error_text("timeout while checking credentials"));
    EXPECT_FALSE(is_transient_mail_error(std::runtime_error("something")));
}

TEST(ResultMail, BodyWithOnlyTheCounts) {
    // Empty lists leave out their whole sections, headings included.
    EXPECT_EQ(compose_result_body(3, 2, {}, {}),
              "Shelfwise - 処理完了通知\n\n【処理結果】\n貸出中: 3冊\n予約中: "
              "2冊\n\n詳細はExcelファイルをご確認ください。\n");
}

TEST(ResultMail, BodyWithTitlesDueAndReservationsOnHold) {
    const std::string title45 =
        "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわを";
    // The expected text below cuts this title by bytes, which is right only while each character
    // takes three.
    ASSERT_EQ(title45.size(), 45u * 3);
    // The note (when the card was last read) follows the deadline, after the title's cut.
    const std::vector<OnHoldEntry> on_hold = {{std::string("1234567890"), "本A", "2026-12-24", ""},
                                              {std::nullopt, title45, "", "（前回取得: 1月3日 9:00）"}};
    const std::string body = compose_result_body(1, 0, {"今日の本", "二冊目"}, on_hold);
    // The on-hold heading counts the entries of on_hold (2), not the reservation count passed as
    // 0. Titles are cut at 30 characters, which is 90 bytes here; a missing ID is shown as 不明 and
    // an empty deadline leaves its label in place.
    EXPECT_EQ(body,
              "Shelfwise - 処理完了通知\n\n【処理結果】\n貸出中: 1冊\n予約中: 0冊\n"
              "\n【⚠️ 今日返却期限の本】\n・今日の本\n・二冊目\n"
              "\n【📚 取置中の予約】\u3000取置中：2冊\n"
              "・[ID: 1234567890] 本A  (期限: 2026-12-24)\n"
              "・[ID: 不明] " +
                  title45.substr(0, 30 * 3) +
                  "  (期限: )（前回取得: 1月3日 9:00）\n"
                  "\n詳細はExcelファイルをご確認ください。\n");
}

TEST(ResultMail, AttentionLinesOpenTheBodyAndTheCalendarFollowsTheWorkbook) {
    const std::string body = compose_result_body(
        2,
        1,
        {"今日の本"},
        {},
        {"【いま対応が必要なこと】", "・⚠️ 今日が返却期限: 今日の本（ID末尾0030）"});
    EXPECT_EQ(
        body.rfind(
            "Shelfwise - 処理完了通知\n\n【いま対応が必要なこと】\n・⚠️ 今日が返却期限: "
            "今日の本（ID末尾0030）\n\n【処理結果】\n貸出中: 2冊\n",
            0),
        0u)
        << body;

    // The date is passed in, so the composed message does not depend on the clock.
    const std::string m = compose_result_message(
        "me@example.com",
        "you@example.com",
        body,
        std::vector<Attachment>{{"a.xlsx", "PK"},
                                {"【市立】library_calendar.ics", "BEGIN:VCALENDAR\r\n", CALENDAR_MIME_TYPE}},
        "B",
        "Mon, 21 Dec 2026 00:00:00 +0000");
    const auto workbook = m.find(std::string("Content-Type: ") + XLSX_MIME_TYPE + "; name=\"a.xlsx\"");
    const auto calendar = m.find("Content-Type: text/calendar; charset=\"utf-8\"; method=PUBLISH; name=\"=?");
    ASSERT_NE(workbook, std::string::npos) << m;
    // Without this, a missing calendar part would still pass the order check below, because npos
    // is larger than any position.
    ASSERT_NE(calendar, std::string::npos) << m;
    EXPECT_LT(workbook, calendar);
    // E3 80 90 are the UTF-8 bytes of 【, the first character of the calendar's name. A name
    // outside ASCII is thus given twice, as an encoded word in name and percent-encoded in
    // filename*.
    EXPECT_NE(m.find("filename*=UTF-8''%E3%80%90"), std::string::npos);
}

TEST(ResultMail, HeaderValuesCannotCarryLineBreaks) {
    const std::string m = compose_result_message("me@example.com",
                                                 "you@example.com\r\nBcc: evil@example.com",
                                                 "body\n",
                                                 std::nullopt,
                                                 "B",
                                                 "Mon, 21 Dec 2026 00:00:00 +0000");
    // A line break inside an address would begin a new header line. The search is for the CRLF
    // together with "Bcc:", so the rest of the text may still appear elsewhere in the message.
    EXPECT_EQ(m.find("\r\nBcc:"), std::string::npos);
}

TEST(MonitorTargets, FromProfileRecords) {
    const auto t = MonitorTarget::from_profile(
        nlohmann::json{{"name", "市立"}, {"subject_keyword", KEYWORD}, {"wait_time_minutes", 2}});
    EXPECT_EQ(t.name, "市立");
    EXPECT_EQ(t.subject_keyword, KEYWORD);
    EXPECT_EQ(t.wait_time_minutes, 2);
    // The waiting time may be stored as a number or as text. Text that is no number and null both
    // give 0, and a fraction is cut, so 2.7 becomes 2.
    EXPECT_EQ(MonitorTarget::from_profile(nlohmann::json{{"wait_time_minutes", "15"}}).wait_time_minutes, 15);
    EXPECT_EQ(MonitorTarget::from_profile(nlohmann::json{{"wait_time_minutes", "soon"}}).wait_time_minutes, 0);
    EXPECT_EQ(MonitorTarget::from_profile(nlohmann::json{{"wait_time_minutes", nullptr}}).wait_time_minutes, 0);
    EXPECT_EQ(MonitorTarget::from_profile(nlohmann::json{{"wait_time_minutes", 2.7}}).wait_time_minutes, 2);
    // A record that is not an object gives a target with default values instead of an exception.
    EXPECT_EQ(MonitorTarget::from_profile(nlohmann::json::array()).name, "");
    // ordered_json is a different type from json, so from_profile has to accept both.
    nlohmann::ordered_json stored = {{"name", "県立"}, {"wait_time_minutes", 60}, {"subject_keyword", KEYWORD}};
    EXPECT_EQ(MonitorTarget::from_profile(stored).wait_time_minutes, 60);
}

// Random and mutated input for the parsers and the decoder: they must neither crash nor hang, and
// the decoder must always give valid UTF-8.
TEST(MailFuzz, ParsersAndDecoderSurviveGarbage) {
    // A fixed seed makes each run produce the same inputs, so a failure can be repeated. The
    // numbers are reduced with % because the standard fixes the output of mt19937 but not that of
    // its distributions.
    std::mt19937 rng(20261220);
    const std::vector<std::string> seeds = {
        "* 1 FETCH (UID 11 BODY[HEADER.FIELDS (SUBJECT)] {16}\r\nSubject: one\r\n\r\n)\r\nA6 OK\r\n",
        "* OK [UIDVALIDITY 17] x\r\n* SEARCH 1 2 3\r\n",
        "=?ISO-2022-JP?B?GyRCLSEtYi1qGyhCGyRCTT1McztxTkEkLCQ0TVEwVSRHJC0kXiQ3JD8bKEI=?= =?UTF-8?Q?a=E5=9B?=",
        "=?Shift_JIS?B?h0CXXJbxjpGXv4KqgrKXcIjTgsWCq4LcgrWCvYeCh4ru4A==?=",
        "=?EUC-JP?B?zb3M87vxzsGkrKS0zdGw1aTHpK2k3qS3pL8=?=",
    };
    // Mostly characters with a meaning in IMAP, encoded words or ISO-2022-JP escapes, plus bytes
    // that break UTF-8, so that edits often hit the syntax the parsers depend on.
    const std::string alphabet = "=?BQbq{}()\r\n \"\\*0123456789UIDFETCH\x1b$B(J\x80\xff\xed";
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::string s = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which lets an insertion append. Overwriting needs
            // an existing byte, hence the checks in the cases below.
            const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 4) {
            case 0:
                s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
                break;
            case 1:
                if (pos < s.size()) {
                    // Removes one to four bytes; erase stops at the end of the string by itself.
                    s.erase(pos, 1 + rng() % 4);
                }
                break;
            case 2:
                if (pos < s.size()) {
                    s[pos] = static_cast<char>(rng() % 256);
                }
                break;
            default:
                // Inserts a literal header whose length, 0 to 99, seldom fits the bytes after it,
                // to test how announced lengths are checked against the data.
                s.insert(pos, "{" + std::to_string(rng() % 100) + "}\r\n");
                break;
            }
        }
        const auto parts = parse_fetch_responses(s);
        for (const auto& p : parts) {
            if (p.data) {
                // A body is a part of the input, so one longer than the whole input would mean
                // that an announced length was believed without checking.
                EXPECT_LE(p.data->size(), s.size());
                EXPECT_TRUE(valid_utf8(decode_subject(*p.data)));
            }
        }
        (void)find_uidvalidity(s);
        (void)parse_search_response(s);
        const std::string decoded = decode_header_value(s);
        // Stops at the first bad result and prints the input that caused it, which could otherwise
        // repeat over thousands of rounds.
        ASSERT_TRUE(valid_utf8(decoded)) << s;
    }
}
