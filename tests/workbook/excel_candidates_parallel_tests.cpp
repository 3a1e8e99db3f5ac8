// The candidate sheet of a long history is the same whether its titles are analysed on several
// threads or one after another on the calling thread (the way it has always been made): one
// hundred generated workbooks of mixed titles, compared sheet for sheet.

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
        std::string name = names[pick(8)] + std::string(pick(3) == 0 ? "　" : " ") + std::to_string(pick(20));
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

class CandidateParallel : public DataFolderTest {};

TEST_F(CandidateParallel, SheetOfManyTitlesIsTheSameAsAnalysedOneByOne) {
    ExcelManager parallel;
    ExcelManager one_by_one;
    one_by_one.candidate_analysis_threads = 1;
    parallel.candidate_analysis_threads = 4;
    const auto when = local_time(2024, 5, 10, 14, 0);
    parallel.set_clock([when] { return when; });
    one_by_one.set_clock([when] { return when; });
    for (unsigned seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // enough distinct titles in the window for the analysis to be shared out
        xlsx::Workbook expected = make_workbook(seed, 5000 + static_cast<int>(seed % 7) * 300);
        xlsx::Workbook actual = expected;
        {
            const int expected_rows = one_by_one._update_candidate_sheet(
                expected, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
            const int actual_rows = parallel._update_candidate_sheet(
                actual, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
            ASSERT_EQ(actual_rows, expected_rows);
            ASSERT_GT(expected_rows, 0);
            ASSERT_EQ(parallel.last_candidate_generation_summary.history_source_count,
                      one_by_one.last_candidate_generation_summary.history_source_count);
            ASSERT_GE(one_by_one.last_candidate_generation_summary.history_source_count, 4000);
            ASSERT_EQ(parallel.last_candidate_generation_summary.skipped_count,
                      one_by_one.last_candidate_generation_summary.skipped_count);
            ASSERT_EQ(actual.sheet_count(), expected.sheet_count());
            for (std::size_t s = 0; s < expected.sheet_count(); ++s) {
                ASSERT_EQ(actual.sheet(s).title(), expected.sheet(s).title());
                ASSERT_TRUE(actual.sheet(s) == expected.sheet(s)) << expected.sheet(s).title();
            }
        }
    }
}

} // namespace
} // namespace shelfwise::testing
