// SPDX-License-Identifier: GPL-3.0-or-later
// The candidate statuses: every status's text read back as that status (also in the NFKC form
// normalised rows hold), the forms earlier workbooks and composed row states hold, what each
// form counts as, and how its cell looks.

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <foundation/text.h>
#include <workbook/candidate_status.h>

namespace shelfwise {
namespace {

using S = CandidateStatus;

// A text must pass three checks in turn: it is not empty, no other status has it, and reading it
// gives the same status again. Two statuses sharing a text could not both pass the last one, since
// from_text gives a single answer for one input.
TEST(CandidateStatusText, EveryStatusReadsBackFromItsTextAndItsNormalisedForm) {
    std::set<std::string> seen;
    // Walks the enum by number, so READ_RECENTLY must stay the last enumerator and the values must
    // run from 0 without gaps; a status added after it would not be tested here.
    for (int i = 0; i <= static_cast<int>(S::READ_RECENTLY); ++i) {
        const S status = static_cast<S>(i);
        const std::string& text = to_text(status);
        ASSERT_FALSE(text.empty()) << i;
        EXPECT_TRUE(seen.insert(text).second) << "two statuses share " << text;
        // An optional equals a plain status only when it holds that value, so a text that is not
        // recognised fails here too.
        EXPECT_EQ(from_text(text), status) << text;
        // NFKC turns full-width brackets into ASCII ones, so 予約未成立（一覧未反映） is read here as
        // 予約未成立(一覧未反映). The local string named text does not hide the namespace, because lookup
        // before :: ignores variables.
        EXPECT_EQ(from_text(text::nfkc(text)), status) << text::nfkc(text);
    }
}

// The expectations are kept apart because one does not follow from another: 予約結果未確認（通信エラー） has the
// same status as the （一覧取得失敗） form but a PLAIN tone, and 予約待ち(6巻) has no status yet counts as
// waiting.
TEST(CandidateStatusText, FormsOfEarlierWorkbooksAndComposedStates) {
    struct Case {
        const char* text;
        std::optional<S> status;
        // Rows fill these by position, so two swapped flags still compile and only change what is
        // expected.
        bool done, unconfirmed, nothing_found, waiting;
        StatusTone tone;
    };
    // In composed texts a part can decide the outcome: 5巻:予約待ちのため保留 makes a partly reserved row
    // waiting, while 6巻:検索結果なし does not make one count as nothing found.
    const Case cases[] = {
        // The texts the sheet stores today.
        {"予約済", S::RESERVED, true, false, false, false, StatusTone::RESERVED},
        {"予約済のため対象外", S::ALREADY_RESERVED, true, false, false, false, StatusTone::RESERVED},
        {"予約未成立（一覧未反映）", S::NOT_REFLECTED, false, true, false, false, StatusTone::FAILED},
        {"予約結果未確認（一覧取得失敗）", S::LIST_UNREADABLE, false, true, false, false, StatusTone::FAILED},
        {"対象巻なし", S::NO_VOLUME, false, false, true, false, StatusTone::NOTHING_FOUND},
        {"検索結果なし", S::NOT_FOUND, false, false, true, false, StatusTone::NOTHING_FOUND},
        {"予約待ちのため保留", S::WAITING_SERIES, false, false, false, true, StatusTone::WAITING},
        {"指定ユーザー予約枠不足", S::PREFERRED_USER_FULL, false, false, false, false, StatusTone::SLOTS_SHORT},
        {"検索語要確認（1000件超過）", S::TOO_MANY_HITS, false, false, false, false, StatusTone::WORDS_TO_CHECK},
        {"未処理（ログイン・画面取得失敗）",
         S::LEFT_AFTER_CARD_FAILURE,
         false,
         false,
         false,
         false,
         StatusTone::FAILED},
        {"貸出中のため対象外", S::ON_LOAN, false, false, false, false, StatusTone::PLAIN},
        // A status with a detail after it, matched by its beginning.
        {"予約未成立", S::NOT_REFLECTED, false, true, false, false, StatusTone::FAILED},
        {"予約未成立(一覧未反映)", S::NOT_REFLECTED, false, true, false, false, StatusTone::FAILED},
        {"予約結果未確認（通信エラー）", S::LIST_UNREADABLE, false, true, false, false, StatusTone::PLAIN},
        {"対象巻なし（6巻）", S::NO_VOLUME, false, false, true, false, StatusTone::NOTHING_FOUND},
        {"対象巻なし(未刊・所蔵なし・シリーズ最終巻の可能性)",
         S::NO_VOLUME_REPORTED,
         false,
         false,
         true,
         false,
         StatusTone::NOTHING_FOUND},
        {"検索結果なし（検索済み）", S::NOT_FOUND, false, false, true, false, StatusTone::NOTHING_FOUND},
        {"未検索（手動で戻した行）", S::NOT_SEARCHED, false, false, false, false, StatusTone::PLAIN},
        {"一部予約済 (1/3冊) 4巻:予約済 / 5巻:未処理 / 6巻:検索結果なし",
         S::PARTLY_RESERVED,
         false,
         false,
         false,
         false,
         StatusTone::RESERVED},
        {"一部予約済(再検索待ち)", S::AWAITING_RESEARCH, false, false, false, false, StatusTone::RESERVED},
        // Composed and older texts that are no single status, yet still say something.
        {"4巻:検索結果なし / 5巻:予約枠不足", std::nullopt, false, false, false, false, StatusTone::SLOTS_SHORT},
        {"一部予約済 (1/2冊) 4巻:予約済 / 5巻:予約待ちのため保留",
         S::PARTLY_RESERVED,
         false,
         false,
         false,
         true,
         StatusTone::WAITING},
        {"予約待ち(6巻)", std::nullopt, false, false, false, true, StatusTone::WAITING},
        {"検索要確認", std::nullopt, false, false, false, false, StatusTone::WORDS_TO_CHECK},
        // Never a status: a near spelling, a detail on a status that takes none, nothing.
        {"予約済み", std::nullopt, false, false, false, false, StatusTone::RESERVED},
        {"予約済（6巻）", std::nullopt, false, false, false, false, StatusTone::RESERVED},
        {"未処理（その他）", std::nullopt, false, false, false, false, StatusTone::PLAIN},
        {"", std::nullopt, false, false, false, false, StatusTone::PLAIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(from_text(c.text), c.status) << c.text;
        // Looking reserved is not enough to be done: 予約済み and 予約済（6巻） have the RESERVED tone but
        // are expected not to be done.
        EXPECT_EQ(text_is_done(c.text), c.done) << c.text;
        EXPECT_EQ(text_is_unconfirmed(c.text), c.unconfirmed) << c.text;
        EXPECT_EQ(text_is_nothing_found(c.text), c.nothing_found) << c.text;
        EXPECT_EQ(text_says_waiting(c.text), c.waiting) << c.text;
        EXPECT_EQ(status_tone(c.text), c.tone) << c.text;
    }
    EXPECT_TRUE(text_is_held("既読のため対象外"));
    // The bare word is not held, so matching on 既読 alone would be too wide.
    EXPECT_FALSE(text_is_held("既読"));
}

TEST(CandidateStatusText, StoredAndComposedTextsAreTheSheetsBytes) {
    // The reported variant is folded into the plain one for storing, while NOT_FOUND below stays
    // itself.
    EXPECT_EQ(stored_form(S::NO_VOLUME_REPORTED), S::NO_VOLUME);
    EXPECT_EQ(stored_form(S::NOT_FOUND), S::NOT_FOUND);
    // An empty state stands for a volume not yet handled and comes out as 未処理.
    const std::string details = volume_detail(4, to_text(S::RESERVED)) + " / " + volume_detail(5, "");
    EXPECT_EQ(details, "4巻:予約済 / 5巻:未処理");
    // The comparison is byte for byte, so the ASCII brackets and the spaces around them and the
    // slash count.
    EXPECT_EQ(partly_reserved_text(1, 2, details), "一部予約済 (1/2冊) 4巻:予約済 / 5巻:未処理");
}

} // namespace
} // namespace shelfwise
