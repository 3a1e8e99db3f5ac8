// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the time of a fetch run over five cards of the demo library site with no artificial
// latency beside a plain Playwright script doing the same steps with the same Chromium (the peer
// in peer/, run with Node when it is installed): per card from its fresh context to its close,
// the mandated pauses recorded instead of slept, minimum and median of several runs taken in
// turns, and their ratio. Then the steps of one card on their own.

#include "timed_browser_launcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <demo_opac_process.h>
#include <filesystem>
#include <fstream>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <site/scraper.h>

namespace {

using namespace shelfwise::bench;

constexpr int CARDS = 5;
constexpr int ROUNDS = 7;

// Repeats the digit at the end: card 1 is 2000000011, card 3 is 2000000033. The number keeps ten
// digits as long as c has one digit. Fixture and sign-in both call this, so they agree.
std::string card_number(int c) {
    return "20000000" + std::to_string(c) + std::to_string(c);
}

// Five cards of five loans and three reservations each, no redirect and no delays.
std::string make_fixture() {
    nlohmann::json cards = nlohmann::json::array();
    for (int c = 1; c <= CARDS; ++c) {
        nlohmann::json loans = nlohmann::json::array();
        nlohmann::json reservations = nlohmann::json::array();
        for (int i = 1; i <= 5; ++i) {
            // The number c * 10 + i is unique while a card has fewer than ten entries: loan 3 of
            // card 2 is L23, due in five days.
            loans.push_back({{"id", "L" + std::to_string(c * 10 + i)},
                             {"title", "星屑の庭 " + std::to_string(c * 10 + i)},
                             {"due", "+" + std::to_string(i + 2) + "d"}});
        }
        for (int i = 1; i <= 3; ++i) {
            nlohmann::json r = {{"id", std::to_string(800000 + c * 10 + i)},
                                {"title", "海辺のラボ日誌 " + std::to_string(c * 10 + i)},
                                {"status", i == 1 ? "取置中" : "予約中"}};
            // The first reservation waits for pickup and carries a deadline, the second and third
            // are still queued at positions 2 and 3, so both kinds of entry have to be read on
            // each card.
            if (i == 1) {
                r["pickup_deadline"] = "+6d";
            } else {
                r["position"] = i;
            }
            reservations.push_back(r);
        }
        cards.push_back({{"card_number", card_number(c)},
                         {"password", "bench-" + std::to_string(c)},
                         {"loans", loans},
                         {"reservations", reservations}});
    }
    return nlohmann::json{{"library_name", "ベンチ市立図書館"}, {"cards", cards}}.dump();
}

// The peer's per-card times of one run of five cards, or the reason it could not run.
struct PeerRun {
    std::vector<double> cards_ms;
    // Empty means the run succeeded; otherwise it holds the reason and the two timing fields stay
    // at their empty and zero values.
    std::string failure;
    double launch_ms = 0;
};

// Each failure comes back as text instead of an exception, so our own figures can still be printed
// when the peer cannot run.
PeerRun run_peer(const std::string& login_url, const nlohmann::json& cards) {
    const std::filesystem::path script = std::filesystem::path(PEER_DIR) / "fetch_peer.js";
    // Tested before node is started, so that a missing package gives a hint on how to install it
    // instead of a stack trace from the script.
    if (!std::filesystem::exists(std::filesystem::path(PEER_DIR) / "node_modules" / "playwright-core")) {
        return {{}, "playwright-core is not installed (npm ci in " + std::string(PEER_DIR) + ")"};
    }
    // The single quotes keep the shell from splitting the JSON or acting on its double quotes, so
    // path, address and card data must not contain a single quote themselves. Error output is
    // joined to the pipe, which lets a failure be reported with its text.
    const std::string command = "node '" + script.string() + "' '" + login_url + "' '" + cards.dump() + "' 1 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {{}, "node could not be started"};
    }
    std::string output;
    char buffer[4096];
    // A line longer than the buffer arrives in pieces of up to 4095 characters, and appending them
    // restores it.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // pclose waits for the script to end, so the next run of ours does not start while the peer is
    // still working.
    const int status = ::pclose(pipe);
    if (status != 0) {
        return {{}, "node failed: " + output.substr(0, 400)};
    }
    try {
        // Parsing starts at the last opening brace, which skips anything printed before the
        // answer. The answer must therefore be a flat object without nested ones. With no brace at
        // all substr throws out_of_range, and the handler below turns that into a failure text.
        const auto reply = nlohmann::json::parse(output.substr(output.rfind('{')));
        return {reply.at("cards_ms").get<std::vector<double>>(), {}, reply.at("launch_ms").get<double>()};
    } catch (const std::exception& e) {
        return {{}, std::string("unreadable answer of the peer: ") + output.substr(0, 400)};
    }
}

// The list must not be empty, since the result of min_element is dereferenced without a test.
double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main() {
    using namespace shelfwise;
    // Logs go to a throw-away data folder.
    std::string folder = (std::filesystem::temp_directory_path() / "fetch-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const auto fixture_path = std::filesystem::path(folder) / "fixture.json";
    // The stream is a temporary and is closed with this statement, so the site process started
    // below finds the whole fixture.
    std::ofstream(fixture_path) << make_fixture();

    demo_opac::DemoOpacOptions options;
    options.fixture_path = fixture_path.string();
    demo_opac::DemoOpacProcess site(options);
    nlohmann::json cards = nlohmann::json::array();
    for (int c = 1; c <= CARDS; ++c) {
        // Numbers and passwords follow the same rule as in the fixture. Both our run and the peer
        // sign in with this list.
        cards.push_back({{"card_number", card_number(c)}, {"password", "bench-" + std::to_string(c)}});
    }

    // Ours and the peer take turns, so that both see the same load of the machine.
    std::vector<double> totals;
    std::vector<double> launches;
    std::vector<double> per_card;
    std::vector<double> peer_per_card;
    std::vector<double> peer_totals;
    // Where the runs differ: the first card (a cold page process and site), the later ones, the start.
    std::vector<double> first_cards, later_cards, peer_first_cards, peer_later_cards, peer_launches;
    std::string peer_failure;
    for (int round = 0; round < ROUNDS; ++round) {
        // The scraper, and with it the browser start, is new in each round, while the site process
        // serves all rounds and the peer as well.
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        double launch_ms = 0;
        scraper.set_browser_launcher(timed_browser_launcher(launch_ms));
        int paused_ms = 0;
        std::vector<clock_type::time_point> pauses; // each one ends a card
        scraper.set_run_pause([&paused_ms, &pauses](std::chrono::milliseconds ms) {
            paused_ms += static_cast<int>(ms.count());
            // The time is taken when the pause is asked for, and since nothing is slept the same
            // moment is also the start of the next card.
            pauses.push_back(clock_type::now());
        });
        const auto start = clock_type::now();
        const auto result = scraper.scrape_all_users(cards, site.login_url(), {{}, [](const std::string&) {}});
        const double total = ms_since(start);
        // Five cards have four pauses between them. The first pause less the browser start gives
        // card 1, the three differences give cards 2 to 4. Card 5 has no pause after it and is
        // left out of these two lists, though it counts in the total.
        if (pauses.size() == CARDS - 1) {
            first_cards.push_back(std::chrono::duration<double, std::milli>(pauses[0] - start).count() - launch_ms);
            for (std::size_t c = 1; c < pauses.size(); ++c) {
                later_cards.push_back(std::chrono::duration<double, std::milli>(pauses[c] - pauses[c - 1]).count());
            }
        }
        // A full run yields 25 loans, 15 reservations and 4 pauses of 3000 ms, 12000 ms together.
        // Anything else means that work was skipped or repeated, and its time would not be
        // comparable.
        if (!result.error.empty() || result.loans.size() != 5 * CARDS || result.reservations.size() != 3 * CARDS ||
            paused_ms != 3000 * (CARDS - 1)) {
            std::fprintf(stderr, "unexpected run: %s\n", result.error.c_str());
            return 1;
        }
        totals.push_back(total);
        launches.push_back(launch_ms);
        // The total covers all five cards up to the end of the run, so this is a mean per card:
        // 2900 ms with a start of 400 ms gives 500 ms.
        per_card.push_back((total - launch_ms) / CARDS);
        // After the first failure the peer is not tried again, and the kept reason also suppresses
        // the comparison at the end, even if earlier rounds had worked.
        if (peer_failure.empty()) {
            const PeerRun peer = run_peer(site.login_url(), cards);
            if (!peer.failure.empty()) {
                peer_failure = peer.failure;
            } else {
                double sum = 0;
                for (const double ms : peer.cards_ms) {
                    sum += ms;
                }
                // The mean over the peer's cards matches how ours is formed. The answer must hold
                // at least two cards, because the first and the last are treated apart below.
                peer_per_card.push_back(sum / static_cast<double>(peer.cards_ms.size()));
                // The start is added back because our totals contain it too; without it the two
                // whole runs could not be compared.
                peer_totals.push_back(peer.launch_ms + sum);
                peer_launches.push_back(peer.launch_ms);
                peer_first_cards.push_back(peer.cards_ms.front());
                // The peer's last card is counted as ours are: ours ends in the browser's close.
                peer_later_cards.insert(peer_later_cards.end(), peer.cards_ms.begin() + 1, peer.cards_ms.end() - 1);
            }
        }
    }
    std::printf("fetch of %d cards of 5 loans and 3 reservations (demo site, no latency), %d runs\n", CARDS, ROUNDS);
    std::printf("  whole run without the %d x 3 s pauses between cards: median %.0f ms\n", CARDS - 1, median(totals));
    std::printf("  of which browser start: median %.0f ms\n", median(launches));
    std::printf("  ours, per card from its fresh context to its close: min %.0f ms, median %.0f ms\n",
                minimum(per_card),
                median(per_card));
    // With a failure the peer's lists may be empty, and neither the minimums nor the ratios could
    // be formed.
    if (!peer_failure.empty()) {
        std::printf("  peer (Playwright script, same steps and Chromium) NOT RUN: %s\n", peer_failure.c_str());
    } else {
        std::printf("  peer (Playwright script, same steps and Chromium), per card: min %.0f ms, median %.0f ms\n",
                    minimum(peer_per_card),
                    median(peer_per_card));
        // A ratio below 1 means that ours is faster: 300 ms against 400 ms prints 0.75.
        std::printf("  ratio ours / peer per card: %.2f by the minimums, %.2f by the medians\n",
                    minimum(per_card) / minimum(peer_per_card),
                    median(per_card) / median(peer_per_card));
        std::printf("  whole run with the browser start, without the pauses: ours median %.0f ms, peer median %.0f "
                    "ms; ratio %.2f by the medians (target <= 0.70)\n",
                    median(totals),
                    median(peer_totals),
                    median(totals) / median(peer_totals));
        // Our list of first cards is filled just in rounds with exactly four pauses, so it can be
        // empty even though all rounds succeeded.
        if (!first_cards.empty() && !peer_first_cards.empty()) {
            std::printf("  medians: browser start ours %.0f ms, peer %.0f ms; first card ours %.0f ms, peer %.0f ms; "
                        "each of cards 2 to %d ours %.0f ms, peer %.0f ms\n",
                        median(launches),
                        median(peer_launches),
                        median(first_cards),
                        median(peer_first_cards),
                        CARDS - 1,
                        median(later_cards),
                        median(peer_later_cards));
        }
    }

    // Where a card's time goes: the steps of one card on their own, median of 5.
    {
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        // One browser serves all five runs, so its start is in none of the steps.
        auto browser = launch_browser(true);
        std::vector<double> contexts, logins, loans, reservations, closes;
        for (int run = 0; run < 5; ++run) {
            auto start = clock_type::now();
            // A new context brings no cookies from the run before, so each run has to sign in
            // again.
            auto context = browser->new_context({FETCH_USER_AGENT, 30000});
            auto page = context->new_page();
            contexts.push_back(ms_since(start));
            start = clock_type::now();
            // The sign-in has to come first, because both lists are read on the same page within
            // its session. The entry at index 0 is the card that card_number(1) names.
            scraper.session()._login(*page, cards[0]);
            logins.push_back(ms_since(start));
            start = clock_type::now();
            scraper.session()._get_borrowed_books(*page, card_number(1), 0);
            loans.push_back(ms_since(start));
            start = clock_type::now();
            scraper.session()._get_reservations(*page, card_number(1), 0);
            reservations.push_back(ms_since(start));
            start = clock_type::now();
            // The page is closed before the context that owns it, and both count as the closing
            // step.
            page->close();
            context->close();
            closes.push_back(ms_since(start));
        }
        std::printf("  steps of one card: context and page %.0f ms, sign-in %.0f ms, loan list %.0f ms, "
                    "reservation list %.0f ms, close %.0f ms\n",
                    median(contexts),
                    median(logins),
                    median(loans),
                    median(reservations),
                    median(closes));
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
