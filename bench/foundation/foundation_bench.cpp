// SPDX-License-Identifier: GPL-3.0-or-later
// Load plus save of a configuration with 20 library profiles of 20 cards each (real Fernet tokens),
// in a throw-away data folder; then searches per second of a look-behind Regex on Japanese titles.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <foundation/text.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Fills a folder of its own with 400 cards, then times loading and saving that configuration. The
// folder is removed on the normal way out, but not when the first save fails, as std::exit leaves
// at once.
void config_bench() {
    const fs::path root = fs::temp_directory_path() / ("shelfwise-bench-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an earlier run could bear this name; clearing it
    // makes the load below start from an empty folder.
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    shelfwise::ENABLE_DEBUG_LOG = false;

    shelfwise::ConfigManager cm;
    shelfwise::Config c = cm.load_config();
    shelfwise::Config libraries = shelfwise::Config::array();
    for (int l = 0; l < 20; ++l) {
        // The first library of the loaded configuration serves as a template, so load_config has
        // to supply at least one. Keys not overwritten below keep the template's values.
        shelfwise::Config p = c["libraries"][0];
        p["name"] = "図書館" + std::to_string(l);
        p["target_url"] = "https://opac" + std::to_string(l) + ".example.jp/licsxp-opac/";
        p["users"] = shelfwise::Config::array();
        for (int u = 0; u < 20; ++u) {
            shelfwise::Config card = shelfwise::Config::object();
            // The step of 100 per profile exceeds the 20 cards in each, so no number repeats: l =
            // 3 and u = 7 give 1000000307.
            card["card_number"] = std::to_string(1000000000 + l * 100 + u);
            card["password"] = cm.get_encrypted_password("password-" + std::to_string(u));
            card["connection_status"] = "verified";
            card["last_status"] = "success";
            p["users"].push_back(card);
        }
        libraries.push_back(p);
    }
    c["libraries"] = libraries;
    cm.hydrate_root_from_active_library(c, "図書館0");
    if (!cm.save_config(c)) {
        std::puts("save failed");
        std::exit(1);
    }

    constexpr int ROUNDS = 50;
    std::vector<double> load_ms, save_ms;
    // Each round saves exactly what it has just loaded, and the two halves are timed apart.
    for (int i = 0; i < ROUNDS; ++i) {
        auto t0 = Clock::now();
        shelfwise::Config loaded = cm.load_config();
        load_ms.push_back(ms_since(t0));
        t0 = Clock::now();
        cm.save_config(loaded);
        save_ms.push_back(ms_since(t0));
    }
    std::sort(load_ms.begin(), load_ms.end());
    std::sort(save_ms.begin(), save_ms.end());
    // Index 25 of 50 sorted values is the upper of the two middle ones. The combined figures add
    // separate results: the sum of two medians, and the slowest load plus the slowest save, which
    // may come from different rounds.
    std::printf("config 20 profiles x 20 cards (%ju bytes): load median %.2f ms, save median %.2f ms, "
                "load+save median %.2f ms (worst %.2f ms) over %d rounds\n",
                static_cast<std::uintmax_t>(fs::file_size(cm.config_path())),
                load_ms[ROUNDS / 2],
                save_ms[ROUNDS / 2],
                load_ms[ROUNDS / 2] + save_ms[ROUNDS / 2],
                load_ms.back() + save_ms.back(),
                ROUNDS);
    fs::remove_all(root);
}

void regex_bench() {
    // The look-behind demands 第 before the digits without making it part of the match: 第12巻
    // matches as 12巻 with 12 in the group, while the bare 34 of the third title does not match.
    const shelfwise::text::Regex volume("(?<=第)(\\d+)巻");
    const shelfwise::text::Regex folded("ｓｅｒｉｅｓ|シリーズ", shelfwise::text::Regex::CASE_INSENSITIVE);
    const std::vector<std::string> titles = {
        "とある魔術の禁書目録 第12巻 (電撃文庫) / 鎌池和馬 著",
        "ＳＥＲＩＥＳ　ＯＮＥ　上",
        "進撃の巨人 34",
        "The Lord of the Rings: The Fellowship of the Ring",
    };
    constexpr int N = 200000;
    // Counts the matches of both loops; printing it keeps the results in use, so the searches
    // cannot be dropped as dead code.
    int hits = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < N; ++i)
        hits += volume.search(titles[static_cast<std::size_t>(i) % titles.size()]) ? 1 : 0;
    const double search_ms = ms_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < N; ++i)
        hits += folded.contains(titles[static_cast<std::size_t>(i) % titles.size()]) ? 1 : 0;
    const double contains_ms = ms_since(t0);
    // N divided by milliseconds is a rate per millisecond, hence the factor 1000: 200,000 searches
    // in 400 ms are 500,000 per second.
    std::printf("regex: search %.0f per second, contains (case-insensitive) %.0f per second (%d hits)\n",
                N / search_ms * 1000,
                N / contains_ms * 1000,
                hits);
}

} // namespace

int main() {
    config_bench();
    regex_bench();
    return 0;
}
