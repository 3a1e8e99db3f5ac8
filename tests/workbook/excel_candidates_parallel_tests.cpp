// SPDX-License-Identifier: GPL-3.0-or-later
// The candidate sheet of a long history is the same as the reference regeneration makes it (the
// function as it was before its lookups by key, analysing one title after another on the calling
// thread): one hundred generated workbooks of mixed titles, made once from nothing and once more
// over a previous sheet whose rows were ticked, benched, re-keyed and given results, with
// preferences laid over them; compared sheet for sheet.

#include "candidate_reference.h"
#include "candidate_test_support.h"

#include <random>

namespace shelfwise::testing {
namespace {

using xlsx::CellValue;

class TitleMaker {
public:
    explicit TitleMaker(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string title() {
        static const char* const names[] = {"シリーズ",
                                            "星屑の庭",
                                            "海辺のラボ日誌",
                                            "Band journal book",
                                            "月の港",
                                            "ＫＣ物語",
                                            "古書店の猫",
                                            "Little Garden"};
        static const char* const volumes[] = {
            " %d", " 第%d巻", " Vol.%d", "（%d）", " ％d", " %d [シーズン2] - 3", " 巻ノ%d", " VOLUME %d", "", " 上"};
        static const char* const imprints[] = {"",
                                               " (はるかコミックス)",
                                               " (講談社文庫)",
                                               " JUMP COMICS",
                                               " / 山田太郎著",
                                               " 完全版 デラックス",
                                               " KCDX",
                                               " 新装版"};
        std::string name = names[pick(8)] + std::string(pick(3) == 0 ? "　" : " ") + std::to_string(pick(6));
        char volume[64];
        const int n = 1 + pick(200);
        std::string pattern = volumes[pick(10)];
        if (const auto at = pattern.find("％d"); at != std::string::npos) {
            // full-width digits, as some catalogues write them
            std::string wide;
            for (const char c : std::to_string(n))
                wide += std::string("０１２３４５６７８９").substr(static_cast<std::size_t>(c - '0') * 3, 3);
            pattern.replace(at, std::string("％d").size(), wide);
            std::snprintf(volume, sizeof volume, "%s", pattern.c_str());
        } else {
            std::snprintf(volume, sizeof volume, pattern.c_str(), n);
        }
        return name + volume + imprints[pick(8)];
    }

private:
    std::mt19937 rng_;
};

xlsx::Workbook make_workbook(unsigned seed, int history_rows) {
    TitleMaker make(seed);
    xlsx::Workbook wb;
    auto& reservations = wb.create_sheet("【中央】予約");
    reservations.set_value(1, 1, CellValue::text("合計20冊 (1枚) (2024/05/10 13:45)"));
    reservations.append_row({CellValue::text("ログインID"),
                             CellValue::text("冊数"),
                             CellValue::text("書名"),
                             CellValue::text("予約状況"),
                             CellValue::text("順位"),
                             CellValue::text("取置期限日")});
    static const char* const statuses[] = {"取置中", "待ち", "予約中", "取消", "回送中"};
    for (int i = 0; i < 20; ++i) {
        reservations.append_row({CellValue::text(make.pick(4) == 0 ? "100" + std::to_string(i) : ""),
                                 CellValue::number(i + 1),
                                 CellValue::text(make.title()),
                                 CellValue::text(statuses[make.pick(5)]),
                                 CellValue::text(make.pick(2) ? std::to_string(1 + make.pick(9)) : ""),
                                 CellValue::text(make.pick(2) ? "2024/5/" + std::to_string(11 + make.pick(15)) : "")});
    }
    auto& loans = wb.create_sheet("【中央】近日返却分");
    loans.set_value(1, 1, CellValue::text("合計20冊 (1枚) (2024/05/10 13:45)"));
    loans.append_row({CellValue::text("ログインID"), CellValue::text("書名"), CellValue::text("返却日")});
    for (int i = 0; i < 20; ++i) {
        loans.append_row({CellValue::text(i == 0 ? "1001" : ""),
                          CellValue::text(make.title()),
                          CellValue::text(make.pick(3) ? "2024/5/" + std::to_string(11 + make.pick(15)) : "")});
    }
    auto& history = wb.create_sheet("【中央】読書履歴");
    history.append_row({CellValue::text("ログインID"),
                        CellValue::text("冊数"),
                        CellValue::text("書名"),
                        CellValue::text("返却日"),
                        CellValue::text("処理日時")});
    // A few rows of an old format without fetch times, then batches of fetches, most inside the
    // two months before the newest, with repeated titles, blanks and stray headers among them.
    for (int i = 0; i < 30; ++i) {
        history.append_row(
            {CellValue::text(""),
             CellValue::number(i + 1),
             CellValue::text(make.title()),
             CellValue::text("2024-0" + std::to_string(1 + make.pick(5)) + "-1" + std::to_string(make.pick(9))),
             CellValue::text("")});
    }
    std::string previous;
    for (int row = 0; row < history_rows; ++row) {
        std::string when;
        if (row % 50 == 0) {
            const int days_back = make.pick(10) == 0 ? 70 + make.pick(200) : make.pick(60);
            const int month = 5 - days_back / 30;
            char text[32];
            std::snprintf(text,
                          sizeof text,
                          "%04d-%02d-%02d 10:00",
                          month > 0 ? 2024 : 2023,
                          month > 0 ? month : month + 12,
                          1 + days_back % 28);
            when = text;
        }
        std::string title = make.title();
        switch (make.pick(40)) {
        case 0:
            title = "";
            break;
        case 1:
            title = "書名";
            break;
        case 2:
        case 3:
            if (!previous.empty())
                title = previous;
            break;
        default:
            break;
        }
        previous = title;
        history.append_row({CellValue::text(row % 50 == 0 ? "1001" : ""),
                            CellValue::number(row % 50 + 1),
                            CellValue::text(title),
                            CellValue::text("2024-06-01"),
                            CellValue::text(when)});
    }
    return wb;
}

// What a user and earlier runs leave in a sheet: ticks, the bench, counts, cards, results and
// outcomes, keys of earlier rules (a generic edition, a number more or less at the end of the base,
// no edition), rows of series gone from the history and of numbered collections, repeated keys.
void edit_previous_sheet(xlsx::Worksheet& sheet, TitleMaker& make) {
    std::map<std::string, int> col;
    for (int c = 1; c <= sheet.max_column(); ++c)
        col[sheet.value(3, c).to_display_text()] = c;
    auto put = [&](int row, const char* header, const std::string& value) {
        sheet.set_value(row, col.at(header), CellValue::text(value));
    };
    auto get = [&](int row, const char* header) { return sheet.value(row, col.at(header)).to_display_text(); };
    static const char* const statuses[] = {"",
                                           "未検索",
                                           "予約済",
                                           "予約待ち",
                                           "一部予約済 (1/2冊) 4巻:予約済 / 5巻:未処理",
                                           "対象巻なし",
                                           "予約未成立",
                                           "検索語要確認"};
    static const char* const keywords2[] = {"", "コミックス", "COMICS", "はるかコミックス", "KCDX", "講談社文庫"};
    static const char* const editions[] = {"コミックス", "comics", "はるかコミックス", "kcdx"};
    static const char* const collections[] = {
        "星屑の庭 はるかコレクション 12", "月の港 海のセレクション 3", "古書店の猫 名作ライブラリー 7"};
    const int last = sheet.max_row();
    for (int row = 4; row <= last; ++row) {
        // Half the rows are left without a key, which the state does not read: the reference scans
        // every saved row for every series, and a test of a minute would tell no more.
        if (make.pick(2) == 0) {
            put(row, "シリーズキー", "");
            continue;
        }
        if (make.pick(3) == 0)
            put(row, "予約する", make.pick(4) ? "✓" : "1");
        if (make.pick(7) == 0)
            put(row, "候補区分", "補欠");
        const std::string key = get(row, "シリーズキー");
        const auto bar = key.find('|');
        const std::string base = key.substr(0, bar);
        switch (make.pick(12)) {
        case 0:
            put(row, "シリーズキー", base + "|" + editions[make.pick(4)]);
            break;
        case 1:
            put(row, "シリーズキー", base);
            break;
        case 2:
            put(row,
                "シリーズキー",
                base + std::to_string(make.pick(12)) + (bar == std::string::npos ? "" : key.substr(bar)));
            break;
        case 3:
            if (!base.empty() && base.back() >= '0' && base.back() <= '9')
                put(row,
                    "シリーズキー",
                    base.substr(0, base.size() - 1) + (bar == std::string::npos ? "" : key.substr(bar)));
            break;
        case 4: {
            const std::string gone = "消えた作品" + std::to_string(make.pick(40));
            put(row, "シリーズキー", gone + (make.pick(2) ? "|コミックス" : ""));
            put(row, "シリーズ名", gone);
            put(row, "最終確認巻", make.pick(5) ? std::to_string(1 + make.pick(30)) : "続刊");
            break;
        }
        default:
            break;
        }
        if (make.pick(5) == 0)
            put(row, "基準タイトル", make.pick(3) ? make.title() : collections[make.pick(3)]);
        if (make.pick(4) == 0)
            put(row, "検索ワード2", keywords2[make.pick(6)]);
        if (make.pick(4) == 0) {
            const std::string next = get(row, "次に予約する巻");
            const int volume = next.empty() ? 1 + make.pick(9) : std::atoi(next.c_str()) - make.pick(2);
            put(row, "次に予約する巻", std::to_string(volume));
            put(row, "予約冊数", std::to_string(1 + make.pick(3)));
            std::string outcomes = "{";
            for (int v = volume; v < volume + 2; ++v) {
                if (make.pick(2))
                    continue;
                outcomes += std::string(outcomes.size() > 1 ? ", " : "") + "\"" + std::to_string(v) +
                            "\": {\"status\": \"" + (make.pick(2) ? "予約済" : "予約未成立") +
                            "\", \"user_id\": \"1001\", \"processed_at\": \"2024/05/0" +
                            std::to_string(1 + make.pick(9)) + " 10:00\"}";
            }
            put(row, "巻別予約結果", outcomes + "}");
        }
        if (make.pick(3) == 0) {
            put(row, "状態", statuses[make.pick(8)]);
            if (make.pick(2)) {
                put(row, "図書館結果タイトル", "1 図書 " + get(row, "シリーズ名") + "\n2 図書 別の本");
                put(row, "実行ユーザー", "1001");
                put(row, "最終処理日時", make.pick(2) ? "2024/05/09 10:00" : "2024/05/11 10:00");
            }
        }
        if (make.pick(6) == 0)
            put(row, "予約ユーザー指定", "100" + std::to_string(make.pick(3)));
        if (make.pick(8) == 0 && get(row, "巻別予約結果").empty())
            put(row, "予約冊数", make.pick(2) ? "3" : "12");
    }
    // Now and then a count the regeneration refuses over recorded outcomes.
    if (make.pick(8) == 0 && last >= 4) {
        const int row = 4 + make.pick(last - 3);
        put(row, "状態", "未検索");
        put(row, "予約冊数", "12");
        put(row, "巻別予約結果", "{\"1\": {\"status\": \"予約済\"}}");
    }
    // the same series twice, the later row the newer
    for (int i = 0; i < 10 && last >= 4; ++i) {
        const int from = 4 + make.pick(last - 3);
        const int to = sheet.max_row() + 1;
        for (int c = 1; c <= sheet.max_column(); ++c)
            sheet.set_value(to, c, sheet.value(from, c));
        sheet.set_value(to, col.at("予約する"), CellValue::text(make.pick(2) ? "✓" : ""));
    }
    const int focus = 4 + make.pick(std::max(1, sheet.max_row() - 3));
    const xlsx::CellRef ref{focus, 3};
    sheet.selection = xlsx::Selection{ref, {xlsx::CellRange{ref, ref}}};
}

// Series settings of the manager window over some rows of the sheet, and rows it alone remembers.
void write_preferences(const fs::path& workbook, const xlsx::Worksheet& sheet, TitleMaker& make) {
    nlohmann::ordered_json series = nlohmann::ordered_json::object();
    for (int row = 4; row <= sheet.max_row(); ++row) {
        if (make.pick(6))
            continue;
        nlohmann::ordered_json settings;
        if (make.pick(2))
            settings["checked"] = make.pick(2) == 0;
        if (make.pick(3) == 0)
            settings["bench"] = make.pick(2) == 0;
        if (make.pick(3) == 0)
            settings["count"] = 1 + make.pick(3);
        if (make.pick(4) == 0)
            settings["keyword2"] = "コミックス";
        series[sheet.value(row, 18).to_display_text()] = settings;
    }
    for (int i = 0; i < 5; ++i) {
        nlohmann::ordered_json source;
        source["シリーズ名"] = "設定だけの作品" + std::to_string(i);
        source["最終確認巻"] = std::to_string(1 + make.pick(20));
        source["検索ワード1"] = "設定だけの作品" + std::to_string(i);
        source["候補区分"] = make.pick(2) ? "補欠" : "予約候補";
        series["設定だけの作品" + std::to_string(i) + (make.pick(2) ? "|コミックス" : "")] = {
            {"checked", make.pick(2) == 0}, {"bench", make.pick(2) == 0}, {"source", source}};
    }
    const nlohmann::ordered_json data = {{"version", 1}, {"history_months", 2}, {"series", series}};
    std::ofstream(catalog::CatalogPreferences::path_for(workbook)) << data.dump();
}

// A new fetch: some titles leave the history, and with them their series unless kept.
void drop_history_titles(xlsx::Worksheet& history, TitleMaker& make) {
    for (int row = 2; row <= history.max_row(); ++row) {
        if (make.pick(4) == 0)
            history.set_value(row, 3, CellValue::text(""));
    }
}

// The seeds are shared out over a few tests, each of which checks the generator's spread over its
// own seeds: one test of all of them takes minutes of one processor on a busy machine.
class CandidateParallel : public DataFolderTest, public ::testing::WithParamInterface<unsigned> {};

// Both managers regenerate a copy of the workbook; the outcome (rows, summary, every sheet, or the
// error) must be the same. The reference's workbook is left in made.
void expect_same_regeneration(ReferenceCandidateSheet& reference,
                              ExcelManager& current,
                              const xlsx::Workbook& wb,
                              xlsx::Workbook& made,
                              std::string& error) {
    made = wb;
    xlsx::Workbook& expected = made;
    xlsx::Workbook actual = wb;
    std::string expected_error, actual_error;
    int expected_rows = -1, actual_rows = -1;
    try {
        expected_rows = reference.regenerate(expected, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
    } catch (const std::exception& e) {
        expected_error = e.what();
    }
    try {
        actual_rows =
            current._update_candidate_sheet(actual, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
    } catch (const std::exception& e) {
        actual_error = e.what();
    }
    error = expected_error;
    ASSERT_EQ(actual_error, expected_error);
    if (!error.empty())
        return;
    ASSERT_EQ(actual_rows, expected_rows);
    const auto& want = reference.last_candidate_generation_summary;
    const auto& got = current.last_candidate_generation_summary;
    ASSERT_EQ(got.history_source_count, want.history_source_count);
    ASSERT_EQ(got.candidate_count, want.candidate_count);
    ASSERT_EQ(got.stale_confirmation_count, want.stale_confirmation_count);
    ASSERT_EQ(got.skipped_count, want.skipped_count);
    ASSERT_EQ(got.skip_reasons, want.skip_reasons);
    ASSERT_EQ(actual.sheet_count(), expected.sheet_count());
    for (std::size_t s = 0; s < expected.sheet_count(); ++s) {
        ASSERT_EQ(actual.sheet(s).title(), expected.sheet(s).title());
        ASSERT_TRUE(actual.sheet(s) == expected.sheet(s)) << expected.sheet(s).title();
    }
    ASSERT_EQ(actual.active_sheet_index(), expected.active_sheet_index());
}

constexpr unsigned SEED_SETS = 4;
constexpr unsigned SET_SIZE = 25;
// The one seed of the hundred whose second sheet the regeneration refuses (an invalid count over
// recorded outcomes): the set that holds it compares the error path as well.
constexpr unsigned REFUSED_SEED = 95;
// Under the address sanitizer every access is checked and a seed takes seconds: a few seeds show
// a memory fault as well as a hundred would, and keep that pass within its time.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned SEEDS_PER_SET = 2;
#else
constexpr unsigned SEEDS_PER_SET = SET_SIZE;
#endif

TEST_P(CandidateParallel, SheetIsTheSameAsTheReferenceMakesIt) {
    ReferenceCandidateSheet reference;
    ExcelManager current;
    reference.candidate_analysis_threads = 1;
    const auto when = local_time(2024, 5, 10, 14, 0);
    reference.set_clock([when] { return when; });
    current.set_clock([when] { return when; });
    reference.excel_path = current.excel_path = root_ / "library_data.xlsx";
    // What the second sheets hold, over this set's seeds: the comparison reaches the paths it is meant for.
    std::map<std::string, int> seen;
    const unsigned first_seed = 1 + GetParam() * SET_SIZE;
    for (unsigned seed = first_seed; seed < first_seed + SEEDS_PER_SET; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Odd seeds share the titles out over four threads, even ones read them on the calling one.
        current.candidate_analysis_threads = seed % 2 ? 4 : 1;
        fs::remove(catalog::CatalogPreferences::path_for(current.excel_path));
        // enough distinct titles in the window for the analysis to be shared out
        xlsx::Workbook wb = make_workbook(seed, 5000 + static_cast<int>(seed % 7) * 300);
        xlsx::Workbook made;
        std::string error;
        if (seed % 4 == 1) {
            // from nothing: now and then, since the second regeneration compares the same and more
            ASSERT_NO_FATAL_FAILURE(expect_same_regeneration(reference, current, wb, made, error));
            ASSERT_EQ(error, "");
        } else {
            made = wb;
            current._update_candidate_sheet(made, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
        }
        ASSERT_GE(current.last_candidate_generation_summary.history_source_count, 4000);
        ASSERT_GT(current.last_candidate_generation_summary.candidate_count, 0);

        // The same workbook a fetch later, over the sheet the first regeneration made.
        wb = made;
        TitleMaker make(seed * 7919);
        auto& previous = wb.sheet(ExcelManager::CANDIDATE_SHEET_NAME);
        edit_previous_sheet(previous, make);
        write_preferences(current.excel_path, previous, make);
        drop_history_titles(wb.sheet("【中央】読書履歴"), make);
        ASSERT_NO_FATAL_FAILURE(expect_same_regeneration(reference, current, wb, made, error));
        if (!error.empty()) {
            ++seen["failed: " + error];
            continue;
        }
        const auto& sheet = made.sheet(ExcelManager::CANDIDATE_SHEET_NAME);
        for (int row = 4; row <= sheet.max_row(); ++row) {
            const std::string name = sheet.value(row, 3).to_display_text();
            const std::string state = sheet.value(row, 2).to_display_text();
            seen["kept"] += name.rfind("消えた作品", 0) == 0;
            seen["restored"] += name.rfind("設定だけの作品", 0) == 0;
            seen["ticked"] += sheet.value(row, 1).to_display_text() == "✓";
            seen["benched"] += sheet.value(row, 21).to_display_text() == "補欠";
            seen["result kept"] += state != "未検索" && state != "検索語要確認" && state != "予約待ちのため保留";
        }
        seen["stale"] += reference.last_candidate_generation_summary.stale_confirmation_count;
    }
    if (SEEDS_PER_SET < SET_SIZE) {
        return; // the generator's spread is judged over a full set of seeds
    }
    for (const char* what : {"kept", "restored", "ticked", "benched", "result kept", "stale"})
        EXPECT_GT(seen[what], 0) << what;
    if (first_seed <= REFUSED_SEED && REFUSED_SEED < first_seed + SET_SIZE) {
        EXPECT_GT(seen["failed: 入力値が範囲外です"], 0);
    }
    // a sheet the regeneration refuses is the exception: fewer than three seeds in ten
    EXPECT_LT((seen["failed: 入力値が範囲外です"] + seen["failed: 正の整数を入力してください"]) * 10,
              static_cast<int>(SEEDS_PER_SET * 3));
}

INSTANTIATE_TEST_SUITE_P(Seeds,
                         CandidateParallel,
                         ::testing::Range(0u, SEED_SETS),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "From" + std::to_string(1 + info.param * SET_SIZE);
                         });

} // namespace
} // namespace shelfwise::testing
