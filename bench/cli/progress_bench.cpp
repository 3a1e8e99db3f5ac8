// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of a fetch costs nothing a person could notice: a card's events (sign-in, two lists)
// are shown as one rewritten terminal line, with the log lines of the card stepping around it. The
// figures are set beside the time a card takes on the demo site (about a second, most of it the
// site and the browser), so "no measurable time" can be read off the output.

#include <chrono>
#include <cstdio>
#include <sstream>

#include <cli/console.h>
#include <foundation/run_progress.h>

int main() {
    using clock = std::chrono::steady_clock;
    constexpr int CARDS = 20000;
    const shelfwise::RunStep steps[] = {
        shelfwise::RunStep::SIGN_IN, shelfwise::RunStep::LOANS, shelfwise::RunStep::RESERVATIONS};

    for (const bool terminal : {false, true}) {
        std::ostringstream out;
        std::ostringstream err;
        shelfwise::cli::Console console(out, err, terminal);
        const auto started = clock::now();
        for (int card = 1; card <= CARDS; ++card) {
            for (const auto step : steps)
                console.progress({card, CARDS, step, 1});
        }
        const double us = std::chrono::duration<double, std::micro>(clock::now() - started).count();
        std::printf(
            "progress events, stderr %s: %d cards x 3 events in %.1f ms (%.3f us per event, %.3f us per card)\n",
            terminal ? "a terminal" : "not a terminal",
            CARDS,
            us / 1000.0,
            us / (CARDS * 3.0),
            us / CARDS);
    }

    const auto started = clock::now();
    std::size_t length = 0;
    for (int card = 1; card <= CARDS; ++card) {
        for (const auto step : steps) {
            const shelfwise::RunProgress p{card, CARDS, step, 1};
            length +=
                shelfwise::run_progress_text(p).size() + static_cast<std::size_t>(shelfwise::run_progress_permille(p));
        }
    }
    const double us = std::chrono::duration<double, std::micro>(clock::now() - started).count();
    std::printf("window bar text and value: %d cards x 3 events in %.1f ms (%.3f us per event; checksum %zu)\n",
                CARDS,
                us / 1000.0,
                us / (CARDS * 3.0),
                length);
    std::printf("for comparison, a card of the demo site takes about a second (see site_fetch_bench)\n");
    return 0;
}
