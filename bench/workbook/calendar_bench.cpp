// SPDX-License-Identifier: GPL-3.0-or-later
// The library calendar for 1,000 loans over 60 days and 200 reservations waiting for pickup,
// built in memory and written to disk (owner-only, atomically), and the "what to do now" lines for
// the same lists. Target: the whole calendar written in under 20 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <workbook/attention.h>
#include <workbook/library_calendar.h>

namespace {

using Clock = std::chrono::steady_clock;

// Measures three things on the same in-memory lists: building the calendar, building and writing
// it, and deriving the attention lines. The lists, the refused loan and the current time are fixed
// before the rounds begin, so each of the 20 rounds repeats identical work. Every round adds one
// sample to each of three vectors, and only their medians are printed.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Offset 0 gives 2024/5/1, 30 gives 2024/5/31, 31 gives 2024/6/1 and 59 gives 2024/6/29. Offsets
// have to stay within 0 to 60, as there is no step into July.
std::string day(int offset) {
    // 2024/5/1 plus offset days within May and June.
    const int month = offset < 31 ? 5 : 6;
    const int d = offset < 31 ? offset + 1 : offset - 30;
    return "2024/" + std::to_string(month) + "/" + std::to_string(d);
}

} // namespace

int main() {
    std::vector<shelfwise::LoanRecord> loans;
    // The loans are spread over eight login IDs, ending in 10 to 17, and the number in the title
    // makes each title unique.
    for (int i = 0; i < 1000; ++i) {
        loans.push_back(
            {{"ログインID", "10002000" + std::to_string(10 + i % 8)},
             {"書名", "星屑の庭、第" + std::to_string(i) + "巻; 特装版 \\ 限定カバー付き（少年コミックス）"},
             {"返却日", day(i % 60)}});
    }
    std::vector<shelfwise::ReservationRecord> reservations;
    for (int i = 0; i < 200; ++i) {
        reservations.push_back({{"ログインID", "10002000" + std::to_string(10 + i % 8)},
                                {"書名", "海辺のラボ日誌 " + std::to_string(i) + " とても長い副題が付いた新装版"},
                                {"予約状況", "取置中"},
                                {"順位", ""},
                                {"取置期限日", day(i % 45)}});
    }
    // Login ID and title together match exactly one loan, the one built with i = 0, so the title
    // must stay identical to the text in that loop.
    const shelfwise::calendar::RefusedLoans refused = {
        {"1000200010", "星屑の庭、第0巻; 特装版 \\ 限定カバー付き（少年コミックス）"}};
    const auto folder =
        std::filesystem::temp_directory_path() / ("shelfwise-calendar-bench-" + std::to_string(::rand()));
    std::filesystem::create_directories(folder);
    const auto now = std::chrono::system_clock::now();

    std::vector<double> built, written, attention;
    std::size_t bytes = 0;
    for (int round = 0; round < 20; ++round) {
        auto start = Clock::now();
        bytes = shelfwise::calendar::build_library_calendar("デモ市立図書館", loans, reservations, refused, now).size();
        built.push_back(ms_since(start));
        start = Clock::now();
        // This takes the lists and not the text built above, so its time covers building as well
        // as writing.
        shelfwise::calendar::write_library_calendar(
            folder / "library_data.xlsx", "デモ市立図書館", loans, reservations, refused, now);
        written.push_back(ms_since(start));
        start = Clock::now();
        const auto lines = shelfwise::attention::attention_lines(loans, reservations, refused, now);
        attention.push_back(ms_since(start));
        if (lines.size() > 100000)
            std::puts("");
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // For the 20 samples this is index 10, the upper of the two middle values and not their
        // mean.
        return v[v.size() / 2];
    };
    std::printf("calendar, 1,000 loans and 200 pickups (%zu bytes): built %.2f ms, built and written %.2f ms "
                "(median of 20; target under 20 ms)\n",
                bytes,
                median(built),
                median(written));
    std::printf("what-to-do-now lines for the same lists: %.2f ms\n", median(attention));
    std::filesystem::remove_all(folder);
    return 0;
}
