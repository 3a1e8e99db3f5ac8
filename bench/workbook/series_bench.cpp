// SPDX-License-Identifier: GPL-3.0-or-later
// Series analysis throughput on generated catalogue titles, and the time of every pattern on hostile
// input (long titles, long separator runs, near misses of a flexible pattern) at two lengths, so
// that a pattern that backtracks badly shows as a ratio far above 2.

#include "foundation/text.h"
#include "workbook/series_analysis.h"
#include "workbook/series_title_normalizer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using shelfwise::SeriesAnalysis;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A count of zero or less gives an empty string, so a caller whose division rounds down to nothing
// still gets valid input.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The generator has a fixed seed, so repeated runs of one build time the same titles and their
// figures can be compared. Adding, removing or reordering a draw changes the titles that follow
// it.
std::vector<std::string> generate_titles(std::size_t count) {
    // The names mix scripts, full-width Latin letters and readings in brackets, so that the
    // normalizing steps have work to do.
    const std::vector<std::string> names = {"星屑の庭",
                                            "転生したら竜の巣だった件",
                                            "ほしのこえ",
                                            "Star Road",
                                            "魔法使いの弟子ノート",
                                            "夜明けの詩",
                                            "ぼくらの冒険",
                                            "海辺の町",
                                            "ONE DAY STORY",
                                            "銀河鉄道の朝",
                                            "恋と魔法の物語",
                                            "名探偵ZQ(ゼットキュー)",
                                            "ＳＴＡＲ ＲＯＡＤ",
                                            "星屑(ほしくず)の庭",
                                            "青い鳥"};
    // Two of these carry a number of their own that lands after the volume: "星屑の庭 12" with " KCDX
    // 1234" ends in a number that is not the volume.
    const std::vector<std::string> imprints = {"",
                                               " (はるかコミックス)",
                                               " はるかコミックス 105",
                                               " (ZQ COMICS)",
                                               " KCDX 1234",
                                               " ジャンプ・コミックス",
                                               " 講談社文庫",
                                               " 完全版 デラックス",
                                               " (ワクワク!コミックス)"};
    const std::vector<std::string> authors = {"", " / 作 山田", " / 原作 田中花子 ; 漫画 佐藤", " /山田太郎著"};
    std::mt19937 rng(20261220);
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = pick(names);
        const std::string volume = std::to_string(1 + rng() % 60);
        std::string title;
        // Cases 0 to 5 come up about once in ten titles each; the plain "name volume" form takes
        // the other four values, 6 to 9.
        switch (rng() % 10) {
        case 0:
            title = name + " 第" + volume + "巻";
            break;
        case 1:
            title = name + " Vol." + volume;
            break;
        case 2:
            // Two numbers compete here: "星屑の庭 シーズン2 15" has season 2 and volume 15.
            title = name + " シーズン" + std::to_string(1 + rng() % 3) + " " + volume;
            break;
        case 3:
            title = name + " はるか文芸コレクション " + volume;
            break;
        case 4:
            title = name + " 新装版 " + volume;
            break;
        case 5:
            title = name + " " + std::to_string(1990 + rng() % 35); // a year: no volume
            break;
        default:
            title = name + " " + volume;
            break;
        }
        out.push_back(title + pick(imprints) + pick(authors));
    }
    return out;
}

void throughput() {
    const std::vector<std::string> titles = generate_titles(100000);
    // Warm-up compiles every pattern once.
    for (std::size_t i = 0; i < 200; ++i)
        (void)SeriesAnalysis::_series_info(titles[i]);
    std::size_t with_volume = 0;
    // The clock starts after the titles are made and the warm-up is over, so neither counts
    // towards the rate.
    const auto start = Clock::now();
    for (const std::string& t : titles) {
        // The count is printed with the rate, so a change in what the analysis recognizes shows up
        // beside a change in speed.
        if (SeriesAnalysis::_series_info(t))
            ++with_volume;
    }
    // With 100,000 titles, 5 s is exactly the target of 20,000 titles per second; a longer time
    // misses it.
    const double s = seconds_since(start);
    std::printf("_series_info: %zu titles in %.3f s = %.0f titles/s on one core (%zu with a volume; target 20000)\n",
                titles.size(),
                s,
                static_cast<double>(titles.size()) / s,
                with_volume);

    const auto start_keys = Clock::now();
    // Summing the key sizes gives the calls a visible result, and a changed total on the same
    // titles shows that the keys changed.
    std::size_t total = 0;
    for (const std::string& t : titles)
        total += shelfwise::series_title_comparison_key(t).size();
    const double sk = seconds_since(start_keys);
    std::printf(
        "series_title_comparison_key: %.0f titles/s (%zu key bytes)\n", static_cast<double>(titles.size()) / sk, total);
}

// Runs f on input made at size n and 2n and prints both times and their ratio.
void hostile(const char* label,
             const std::function<std::string(int)>& make,
             const std::function<void(const std::string&)>& f,
             int n) {
    // Index 0 holds the run at size n and index 1 the run at 2n. Times of 3 ms and 6 ms give ratio
    // 2, which is linear; 3 ms and 12 ms give 4, which is quadratic.
    double times[2];
    std::size_t lengths[2];
    for (int k = 0; k < 2; ++k) {
        // The input is built before the clock starts, so the cost of repeating strings stays out
        // of the time.
        const std::string input = make(n * (k + 1));
        // The length is measured because n is just a target: the makers divide it by a rough unit
        // length. For "ab " and n = 5000, 1666 repeats plus "12" give 5000 characters, and n =
        // 10000 gives 10001.
        lengths[k] = shelfwise::text::length(input);
        const auto start = Clock::now();
        f(input);
        times[k] = seconds_since(start) * 1000.0;
    }
    // A first time of zero would make the division meaningless, so the ratio is then printed as
    // 0.0.
    std::printf("  %-58s %6zu chars %8.2f ms | %6zu chars %8.2f ms | ratio %.1f\n",
                label,
                lengths[0],
                times[0],
                lengths[1],
                times[1],
                times[0] > 0 ? times[1] / times[0] : 0.0);
}

void hostile_inputs() {
    std::printf("hostile input (time for one call; ratio near 2 means linear):\n");
    // The calls here pass true as the second argument, which the throughput loop leaves out, so
    // the two sets of times need not follow the same path.
    auto info = [](const std::string& s) { (void)SeriesAnalysis::_series_info(s, true); };
    auto canon = [](const std::string& s) { (void)shelfwise::canonicalize_series_title(s); };

    hostile(
        "_series_info, kana title + volume", [](int n) { return repeat("あ", n) + " 3"; }, info, 5000);
    hostile(
        "_series_info, many words", [](int n) { return repeat("ab ", n / 3) + "12"; }, info, 5000);
    // One unit is 34 characters but n is divided by 40, so the inputs are 4252 and 8502 characters
    // long, still close to double.
    hostile(
        "_series_info, markers, brackets, slashes",
        [](int n) { return repeat("星屑 [ ] / 著者 第 (ほし) Vol シーズン コミックス ", n / 40) + "12"; },
        info,
        5000);
    hostile(
        "_series_info, collection words without number",
        [](int n) { return "a " + repeat("bコレクション ", n / 8); },
        info,
        5000);
    hostile(
        "_series_info, 'シーズン' repeated", [](int n) { return "x " + repeat("シーズン1", n / 5); }, info, 5000);
    hostile(
        "_series_info, repeated title around '[ ]'", [](int n) { return repeat("あ[ ]", n / 4) + "い"; }, info, 5000);
    hostile(
        "_series_info, glued comics labels", [](int n) { return repeat("あコミックス", n / 6); }, info, 5000);
    // Thousands of nines fit no built-in integer type. Nothing here catches exceptions, so one
    // thrown for such a number would end the benchmark.
    hostile(
        "_series_info, long digit run", [](int n) { return "星屑 " + repeat("9", n); }, info, 5000);
    hostile(
        "_series_info, separators only", [](int n) { return repeat("!・-~", n / 4); }, info, 5000);
    hostile(
        "canonicalize, separators then a letter", [](int n) { return repeat("!", n) + "a"; }, canon, 5000);
    // The bracket is never closed, so a pattern that needs the closing one can fail only after
    // crossing the whole run, and may then retry from shorter matches.
    hostile(
        "canonicalize, spaces in an open reading", [](int n) { return "星(" + repeat(" ", n); }, canon, 5000);
    hostile(
        "canonicalize, kana in an open reading", [](int n) { return "星(" + repeat("ほ", n); }, canon, 5000);
    hostile(
        "canonicalize, abbreviations", [](int n) { return repeat("AB(エー ", n / 6); }, canon, 5000);
    // This is the input of the open-reading case above, given straight to the removal function so
    // that no earlier step can shorten the run of spaces.
    hostile(
        "reading removal, raw spaces in an open reading",
        [](int n) { return "星(" + repeat(" ", n); },
        [](const std::string& s) { (void)shelfwise::remove_pronunciation_annotations(s); },
        5000);
    // The input stops at COMIC, so a pattern that needs the full COMICS fails at its last letter,
    // after the long word.
    hostile(
        "_series_info, one long Latin word before COMICS",
        [](int n) { return "a" + repeat("b", n) + " COMIC"; },
        info,
        5000);
    // Each unit ends in 文 without the 庫 that would complete the word, which makes every repeat a
    // near miss.
    hostile(
        "_series_info, words glued to 文庫 without a space",
        [](int n) { return "x" + repeat(" あ文", n / 3); },
        info,
        5000);
    // The repeats run together as "2024/12024/1", so each year offers a new place to start a
    // match.
    hostile(
        "_parse_datetime, digit soup",
        [](int n) { return repeat("2024/1", n / 6); },
        [](const std::string& s) { (void)SeriesAnalysis::_parse_datetime(s); },
        5000);

    // The pattern is compiled once, outside the timed calls, so the times below cover searching
    // alone. The lambda holds it by reference.
    const shelfwise::text::Regex flexible(shelfwise::series_title_flexible_pattern("星屑の庭 シーズン"),
                                          shelfwise::text::Regex::CASE_INSENSITIVE);
    auto search = [&](const std::string& s) { (void)flexible.contains(s); };
    // Each unit has the title's letters up to シーズ but lacks the final ン, so a search gets almost
    // to the end before it fails.
    hostile(
        "flexible pattern, near misses", [](int n) { return repeat("星・屑・の・庭・シーズ ", n / 11); }, search, 5000);
    // After 屑 and 40 hyphens the next letter is 星 or the end, where the title needs の. The
    // separators on both sides must be crossed before the mismatch shows.
    hostile(
        "flexible pattern, separator runs between letters",
        [](int n) { return repeat("星" + repeat("・", 40) + "屑" + repeat("-", 40), n / 82); },
        search,
        5000);
    hostile(
        "flexible pattern, separators only", [](int n) { return repeat("・", n); }, search, 5000);
}

} // namespace

int main() {
    // This goes first because its warm-up compiles the patterns; the hostile inputs are timed on a
    // single call, where compiling would distort the ratio.
    throughput();
    hostile_inputs();
    return 0;
}
