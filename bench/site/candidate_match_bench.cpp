// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the candidate match rules over realistic catalogue titles, on one core.
// Run: site_match_bench (the figure to watch is decisions_per_second).

#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <site/candidate_match.h>
#include <workbook/candidate_item.h>

namespace {

using shelfwise::CandidateItem;
using shelfwise::CandidateMatcher;

// One edition text fills the second keyword, the label and the expected series alike; without it
// all three are empty. The row is fixed at 4 and goes into the candidate id as well, so the two
// must be changed together.
CandidateItem make_item(const std::string& series, int volume, const std::string& edition = "") {
    CandidateItem item;
    item.row = 4;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.keyword2 = edition;
    item.edition_label = edition;
    item.expected_series = edition;
    item.target_volume = volume;
    item.candidate_id = shelfwise::make_candidate_id(series, volume, 4);
    return item;
}

// Reservation-list and result titles as a catalogue prints them, judged against a few candidates.
const std::vector<std::pair<CandidateItem, std::string>>& workload() {
    // Built once, on the first call. The benchmarks fetch the reference before their timed loop,
    // so building the pairs is not measured.
    static const std::vector<std::pair<CandidateItem, std::string>> pairs = [] {
        const std::vector<CandidateItem> items = {make_item("星屑の庭", 3),
                                                  make_item("風見鶏の食卓", 4, "はるかコミックス"),
                                                  make_item("Star Road", 5),
                                                  make_item("白銀の騎士団", 6),
                                                  make_item("月影のソナタ", 7, "ジャンプ・コミックス")};
        const std::vector<std::string> titles = {
            "星屑の庭 3",
            "星屑の庭 第3巻 / 山田花子 作",
            "星屑の庭 新装版 3",
            "星屑の庭 2019 3",
            "流星屑の庭 3",
            "1 図書 星屑の庭 3 山田 花子／著 はるか書房 2021",
            "風見鶏の食卓 4 (はるかコミックス)",
            "風見鶏の食卓 14 はるかコミックス 105",
            "風見鶏の食卓 完全版 4",
            "ＳＴＡＲ ＲＯＡＤ Ｖｏｌ．５",
            "Star Road volume 12",
            "StarRoad #05 (ZQ COMICS)",
            "白銀(しろがね)の騎士団 6",
            "白銀の騎士団 ～第二部～ 6",
            "白銀の騎士団 1/2 6",
            "月影のソナタ 巻ノ 07 / 黒田一郎 原作 ; 青木二郎 漫画",
            "月影のソナタ 7 (ジャンプ・コミックス)",
            "蒼天のアルカディア 外伝 1",
        };
        std::vector<std::pair<CandidateItem, std::string>> out;
        // The full cross of 5 candidates and 18 titles gives 90 pairs. A title fits one series at
        // most, so at least 72 pairs set a candidate against a foreign title, and the figure is
        // mostly about rejections.
        for (const auto& item : items) {
            for (const auto& title : titles) {
                out.emplace_back(item, title);
            }
        }
        return out;
    }();
    return pairs;
}

void BM_existing_title_decision(benchmark::State& state) {
    CandidateMatcher matcher;
    const auto& pairs = workload();
    std::size_t i = 0;
    for (auto _ : state) {
        // The index runs on and wraps at the number of pairs, so iteration 90 starts again with
        // pair 0 and each pair gets an almost equal share.
        const auto& [item, title] = pairs[i++ % pairs.size()];
        // DoNotOptimize keeps the result in use; without it the compiler could drop a call whose
        // answer nobody reads.
        benchmark::DoNotOptimize(matcher._candidate_existing_match_decision(item, title));
    }
    // One iteration makes one decision, so the iteration count divided by the elapsed time is the
    // rate. A second decision in the loop would need a factor here.
    state.counters["decisions_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_existing_title_decision);

void BM_search_hit_judgement(benchmark::State& state) {
    CandidateMatcher matcher;
    const auto& pairs = workload();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [item, title] = pairs[i++ % pairs.size()];
        // The row of six cells is built inside the timed loop, so its string copies are part of
        // this figure. Title and edition vary with the pair, the other cells are constant.
        const std::vector<std::string> cells = {"1", "図書", title, item.edition_label, "山田 花子／著", "はるか書房"};
        benchmark::DoNotOptimize(matcher._candidate_result_match_reason(item, title, cells));
    }
    state.counters["decisions_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_search_hit_judgement);

void BM_cart_row(benchmark::State& state) {
    CandidateMatcher matcher;
    const auto& pairs = workload();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [item, title] = pairs[i++ % pairs.size()];
        // Runs over the same 90 pairs in the same order as the other two benchmarks, which makes
        // the three rates comparable.
        benchmark::DoNotOptimize(matcher._candidate_cart_row_matches(item, title));
    }
    state.counters["decisions_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cart_row);

} // namespace

BENCHMARK_MAIN();
