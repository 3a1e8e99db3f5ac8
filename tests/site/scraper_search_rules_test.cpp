// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue search's rules that need no page: search words and query, the result count,
// result-page addresses, the narrowing decision, detail-page title lines and the failure status.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::ordered_json;

// The unnamed namespace keeps this class apart from any other class of the same name linked into
// the same program.
class LogFolder : public ::testing::Environment {
public:
    // The last argument of setenv makes it replace a value that is already set. Without it, a data
    // folder from the user's own session would stay in force.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "search-rules-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    // GoogleTest calls this after the last test has finished, so no test still needs the folder.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
};

// The registration takes place before main starts, and SetUp then runs ahead of the first test.
[[maybe_unused]] auto* const log_folder = ::testing::AddGlobalTestEnvironment(new LogFolder);

// The series fills the key, the name and the first search word alike. The edition reaches only
// keyword2 here; a test about imprints must also set edition_label and expected_series itself.
CandidateItem item_for(const std::string& series, int volume, const std::string& keyword2 = "") {
    CandidateItem item;
    item.row = 5;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.keyword2 = keyword2;
    item.target_volume = volume;
    item.candidate_id = "c0ffee000001";
    return item;
}

TEST(SearchRules, SearchWordsAreQuotedOnlyWhenTheyHoldWhiteSpace) {
    // Outer white space is trimmed first, and white space left inside then calls for quotes. Two
    // kinds of word are left as they are: one already in straight or curly quotes, and one with
    // VOLUME or Vol before a number, in any letter case.
    struct Case {
        const char* word;
        const char* quoted;
    } cases[] = {
        {"ワイド版", "ワイド版"},
        {"  ワイド版  ", "ワイド版"},
        {"", ""},
        {"   ", ""},
        {"星屑の庭 1", "\"星屑の庭 1\""},
        {"星屑 の庭", "\"星屑 の庭\""},
        {"ジャンプ コミックス", "\"ジャンプ コミックス\""},
        {"星屑の庭 VOLUME 3", "星屑の庭 VOLUME 3"},
        {"星屑の庭 volume3", "星屑の庭 volume3"},
        {"星屑の庭 Vol.3", "星屑の庭 Vol.3"},
        {"星屑の庭 vol 12", "星屑の庭 vol 12"},
        {"\"星屑の庭 1\"", "\"星屑の庭 1\""},
        {"“星屑の庭 1”", "“星屑の庭 1”"},
        {"Star Garden", "\"Star Garden\""},
        {"星屑の庭 VOLUMES 3", "\"星屑の庭 VOLUMES 3\""}, // no word boundary after VOLUME
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OPACScraper::_quote_candidate_search_word(c.word), c.quoted) << c.word;
    }
}

TEST(SearchRules, QueryJoinsTheCanonicalSeriesAndTheEditionWords) {
    // Each word is quoted on its own before the two are joined with one space. Only the edition
    // holds a space here, so only the edition gets quotes.
    CandidateItem item = item_for("星屑の庭", 3, "ジャンプ コミックス");
    EXPECT_EQ(OPACScraper::_candidate_search_query(item), "星屑の庭 \"ジャンプ コミックス\"");
    item.keyword2.clear();
    EXPECT_EQ(OPACScraper::_candidate_search_query(item), "星屑の庭");
    // With keyword1 empty the query is the edition alone, although series_name still holds the
    // series. An empty word leaves no stray space behind.
    item.keyword1.clear();
    item.keyword2 = "ワイド版";
    EXPECT_EQ(OPACScraper::_candidate_search_query(item), "ワイド版");
}

TEST(SearchRules, ResultCountReadsAsciiAndFullWidthDigitsWithCommas) {
    // The number must stand between 該当件数は and 件, so the 10 in "1～10件目" is not taken for the count.
    // A count of 0 is a real answer and differs from nullopt, which means no count could be read.
    // A number too large for an int, such as 99999999999, also gives nullopt.
    struct Case {
        const char* text;
        std::optional<int> count;
    } cases[] = {
        {"該当件数は 25 件です。（1～10件目を表示）", 25},
        {"該当件数は1,234件です。", 1234},
        {"該当件数は　１，２３４　件です。", 1234},
        {"該当件数は ０ 件です。", 0},
        {"該当件数は 35件", 35},
        {"検索結果 35 件", std::nullopt},
        {"該当件数は 件です。", std::nullopt},
        {"該当件数は 99999999999 件", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OPACScraper::_extract_result_count(c.text), c.count) << c.text;
    }
}

TEST(SearchRules, ResultPageAddressesKeepTheOtherParametersInTheirOrder) {
    const std::string list =
        "http://127.0.0.1:8080/licsxp-opac/WOpacTifTilListDispAction.do?kw1=a&startIndex=0&listcnt=10";
    // A start index that is missing or not a number reads as 0, which is the first page.
    EXPECT_EQ(OPACScraper::_candidate_results_start_index(list), 0);
    EXPECT_EQ(OPACScraper::_candidate_results_start_index(list + "#x"), 0);
    EXPECT_EQ(OPACScraper::_candidate_results_start_index("http://h/p?startIndex=20&listcnt=10"), 20);
    EXPECT_EQ(OPACScraper::_candidate_results_start_index("http://h/p?startIndex=abc"), 0);
    EXPECT_EQ(OPACScraper::_candidate_results_start_index("http://h/p"), 0);

    // An existing startIndex is rewritten where it stands, so 0 becomes 30 between kw1 and
    // listcnt.
    EXPECT_EQ(OPACScraper::_candidate_results_page_url(list, 30),
              "http://127.0.0.1:8080/licsxp-opac/WOpacTifTilListDispAction.do?kw1=a&startIndex=30&listcnt=10");
    // The third argument is a link that is resolved against the list's address. Its own parameters
    // count and those of the list do not, hence kw1=b.
    EXPECT_EQ(OPACScraper::_candidate_results_page_url(
                  list, 10, "WOpacTifTilListDispAction.do?kw1=b&startIndex=10&listcnt=10"),
              "http://127.0.0.1:8080/licsxp-opac/WOpacTifTilListDispAction.do?kw1=b&startIndex=10&listcnt=10");
    // A link without startIndex gets it appended at the end, and listcnt is not carried over from
    // the list.
    EXPECT_EQ(OPACScraper::_candidate_results_page_url(list, 20, "/licsxp-opac/WOpacTifTilListDispAction.do?q=1"),
              "http://127.0.0.1:8080/licsxp-opac/WOpacTifTilListDispAction.do?q=1&startIndex=20");
    // Dot segments are resolved, the link's own startIndex of 5 gives way to the requested 20, and
    // the fragment stays at the end.
    EXPECT_EQ(OPACScraper::_candidate_results_page_url(list, 20, "../licsxp-opac/./L.do?startIndex=5&x=1#top"),
              "http://127.0.0.1:8080/licsxp-opac/L.do?startIndex=20&x=1#top");
    // An absolute link keeps its own host, and a question mark is added because it has no query
    // yet.
    EXPECT_EQ(OPACScraper::_candidate_results_page_url(list, 10, "https://other.example/L.do"),
              "https://other.example/L.do?startIndex=10");
}

TEST(SearchRules, NarrowingOnlyWhenTheFirstPageCannotHoldEveryHit) {
    // The limit is ten hits: 10 needs no narrowing and 11 does. An unknown count is treated as too
    // many, and a blank volume rules narrowing out even at 25 hits.
    EXPECT_FALSE(OPACScraper::_should_apply_candidate_volume_narrow("3", 8));
    EXPECT_FALSE(OPACScraper::_should_apply_candidate_volume_narrow("3", 10));
    EXPECT_TRUE(OPACScraper::_should_apply_candidate_volume_narrow("3", 11));
    EXPECT_TRUE(OPACScraper::_should_apply_candidate_volume_narrow(" 3 ", std::nullopt));
    EXPECT_FALSE(OPACScraper::_should_apply_candidate_volume_narrow("  ", 25));
}

TEST(SearchRules, DetailTitleIsTakenOnlyFromTheTitleLine) {
    OPACScraper scraper;
    const CandidateItem item = item_for("星屑の庭", 3);
    // The series in the search conditions above the title line is never taken.
    const std::string other_volume = "検索条件: 星屑の庭 3\n書誌の詳細です。\n書名\t星屑の庭 4\n著者\t星野 一郎\n";
    // The page is recognised as a detail page, yet no title is taken: its title line names volume
    // 4, and the wanted volume 3 appears only in the search conditions.
    EXPECT_TRUE(OPACScraper::_is_candidate_detail_page_text(other_volume));
    EXPECT_EQ(scraper._candidate_detail_title_from_text(item, other_volume), "");
    // The result keeps the label, and the tab after it becomes a single space.
    EXPECT_EQ(scraper._candidate_detail_title_from_text(item, "書誌の詳細です。\n書名\t星屑の庭 3\n"),
              "書名 星屑の庭 3");
    // A title line split over two lines.
    EXPECT_EQ(scraper._candidate_detail_title_from_text(item, "書誌の詳細です。\n書名\n星屑の庭 3\n"),
              "書名 星屑の庭 3");
    // Without the line 書誌の詳細です。 a text is not a detail page, even if it holds a matching title
    // line.
    EXPECT_FALSE(OPACScraper::_is_candidate_detail_page_text("書名 星屑の庭 3"));
    // Series and volume both match here, but 新装版 is an edition the item did not ask for.
    EXPECT_EQ(scraper._candidate_detail_title_from_text(item, "書誌の詳細です。\n書名\t星屑の庭 新装版 3\n"), "");
}

TEST(SearchRules, DetailTitleIsJudgedWithTheRecordsOwnImprint) {
    OPACScraper scraper;
    CandidateItem item = item_for("星屑の庭", 3, "ジャンプ コミックス");
    item.edition_label = item.expected_series = "ジャンプ コミックス";
    // The record writes the imprint with a middle dot and the item writes it with a space, and the
    // two must still match.
    const std::string shown = "書誌の詳細です。\n書名\t星屑の庭 3\n叢書名\tジャンプ・コミックス\n出版者\t星影社\n";
    EXPECT_EQ(scraper._candidate_detail_title_from_text(item, shown), "書名 星屑の庭 3");
    const std::string other_imprint = "書誌の詳細です。\n書名\t星屑の庭 3\n叢書名\t少年コミックス\n";
    EXPECT_EQ(scraper._candidate_detail_title_from_text(item, other_imprint), "");
    // The wanted imprint in the search conditions above the record does not stand for it.
    const std::string in_conditions =
        "叢書名 ジャンプ コミックス\n書誌の詳細です。\n書名\t星屑の庭 3\n著者\t星野 一郎\n";
    EXPECT_EQ(scraper._candidate_detail_title_from_text(item, in_conditions), "");
}

TEST(SearchRules, FailureStatusFollowsItsOrderOfPrecedence) {
    OPACScraper scraper;
    // The first three cases lose one flag at a time while the page keeps reporting zero hits, so
    // each status is shown to win over those after it. A count of zero also wins over the page
    // text, even when that text names the wanted volume. 検索結果 and 一覧 mark a result list only when
    // they share a line.
    struct Case {
        const char* name;
        bool ambiguous, detail, incomplete;
        const char* page;
        const char* status;
    } cases[] = {
        {"ambiguity first", true, true, true, "該当件数は 0 件", "候補複数のため手動確認"},
        {"detail without action", false, true, true, "該当件数は 0 件", "予約ボタン未検出"},
        {"pages incomplete", false, false, true, "該当件数は 0 件", "検索結果を最後まで確認できないため保留"},
        {"zero count", false, false, false, "該当件数は 0 件です。星屑の庭 3", "検索結果なし"},
        {"not found wording", false, false, false, "資料が見つかりません", "検索結果なし"},
        {"no material wording", false, false, false, "該当する資料はありません。", "検索結果なし"},
        {"whole page is the volume", false, false, false, "検索結果一覧 星屑の庭 3 図書", "予約ボタン未検出"},
        {"series without the volume",
         false,
         false,
         false,
         "該当件数は 2 件 星屑の庭 1 星屑の庭 2",
         "対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）"},
        {"count of other titles",
         false,
         false,
         false,
         "該当件数は 4 件 月影の港 1",
         "候補照合失敗（指定巻またはシリーズ条件に一致せず）"},
        {"full-width count",
         false,
         false,
         false,
         "該当件数は ４ 件 月影の港 1",
         "候補照合失敗（指定巻またはシリーズ条件に一致せず）"},
        {"result list line",
         false,
         false,
         false,
         "検索結果 書誌 一覧\n月影の港 1",
         "候補照合失敗（指定巻またはシリーズ条件に一致せず）"},
        {"list word on another line", false, false, false, "検索結果\n一覧", "検索結果なし"},
        {"unknown page", false, false, false, "システムメンテナンス中", "検索結果なし"},
    };
    for (const auto& c : cases) {
        // A new item for each case keeps the flags and the status of one case out of the next.
        CandidateItem item = item_for("星屑の庭", 3);
        item._candidate_match_ambiguous = c.ambiguous;
        item._candidate_detail_match_without_action = c.detail;
        item._candidate_result_pages_incomplete = c.incomplete;
        EXPECT_EQ(scraper._candidate_search_failure_status(item, c.page), c.status) << c.name;
    }
}

TEST(SearchRules, DetailActionSelectorsNeverNameACancelOrViewControl) {
    for (bool cart : {false, true}) {
        // 取消 is the word for cancelling and 見る the word for viewing, and neither may occur in the
        // selectors of either mode. The last check requires the mode's own button, so an empty
        // text cannot pass.
        const std::string selectors = OPACScraper::_candidate_detail_action_selectors(cart);
        EXPECT_EQ(selectors.find("取消"), std::string::npos);
        EXPECT_EQ(selectors.find("見る"), std::string::npos);
        EXPECT_NE(selectors.find(cart ? "#cart" : "#imasugu"), std::string::npos);
    }
}

} // namespace
} // namespace shelfwise
