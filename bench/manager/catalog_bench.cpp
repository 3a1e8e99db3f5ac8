// SPDX-License-Identifier: GPL-3.0-or-later
// History search over 5,000 entries with a four-character query that is not a substring of any
// title, so every title goes through the window comparisons. Target: under 30 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <foundation/text.h>
#include <manager/library_catalog.h>

namespace {

using Clock = std::chrono::steady_clock;

// Makes titles from a name, a volume from 1 to 40 and a fixed tail. The flag decides only whether
// the normalised form is stored, so both kinds of list are otherwise alike.
std::vector<shelfwise::catalog::HistoryEntry> make_entries(std::size_t count, bool with_search_form) {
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
                                            "青い鳥"};
    // The fixed seed gives every call the same sequence, so the two lists main compares hold the
    // same titles and the same number of matches can be expected from the same query.
    std::mt19937 rng(7);
    std::vector<shelfwise::catalog::HistoryEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        shelfwise::catalog::HistoryEntry e;
        e.title =
            names[rng() % names.size()] + " " + std::to_string(1 + rng() % 40) + " (はるかコミックス) / 作 山田 太郎";
        e.card = "1001";
        e.observations = 1;
        // Derived from the title, so the title has to be set first.
        if (with_search_form)
            e.search_form = shelfwise::text::to_u32(shelfwise::catalog::normalize_search(e.title));
        entries.push_back(std::move(e));
    }
    return entries;
}

// Searches seven times and returns the median, the fourth of the sorted times, so a single slow
// run does not shift the result. found is overwritten in each round and holds the count of the
// last one.
double run_ms(const std::vector<shelfwise::catalog::HistoryEntry>& entries, const char* query, std::size_t& found) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        // The result list is a temporary that dies at the end of this statement, so freeing it is
        // timed along with the search.
        found = shelfwise::catalog::search_history(entries, query).size();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main() {
    const char* query = "魔法弟子"; // close to 魔法使いの弟子 but not contained in any title
    std::size_t found = 0;
    const auto read = make_entries(5000, true);
    const double with_form = run_ms(read, query, found);
    // Printed before the second measurement, because that one reuses found.
    std::printf("search_history, 5000 entries as read_history gives them, query \"%s\": %.2f ms median (%zu found; "
                "target < 30 ms)\n",
                query,
                with_form,
                found);
    // Same titles without the stored form; the difference between the two medians is what its
    // absence costs a search. Building either list stays outside the timing.
    const auto bare = make_entries(5000, false);
    const double without_form = run_ms(bare, query, found);
    std::printf(
        "search_history, 5000 entries without a stored search form: %.2f ms median (%zu found)\n", without_form, found);
    return 0;
}
