// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The card connection test, shared by the window and the command line: one sign-in per card, in
// order, with a pause between cards, and the recording of the outcome in the cards' states.
//
// Threads: test_users_login runs on the worker and touches no configuration; the recording and
// the summary run where the front end keeps its configuration (the window's thread).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <foundation/config_manager.h>
#include <foundation/run_progress.h>

namespace shelfwise {

class OPACScraper;

// One card to test: its position in the active profile's cards and a copy of the card with the
// password decrypted.
struct ConnectionTestPair {
    long position = 0;
    Config card;
};

using ConnectionLog = std::function<void(const std::string&)>;
// Signs one card in; true when it signed in. May throw.
using CardCheck = std::function<bool(const Config& card)>;
using PauseFunction = std::function<void(std::chrono::milliseconds)>;

// Pause between two cards; none after the last.
inline constexpr std::chrono::milliseconds CONNECTION_TEST_PAUSE{1000};

// Pairs every requested position that exists with its card, in the order requested.
std::vector<ConnectionTestPair> connection_test_pairs(const Config& decrypted_users,
                                                      const std::vector<long>& positions);

// Every position of the active profile's cards (root "users").
std::vector<long> all_card_positions(const Config& config);

// The positions a sign-in can be tried with: entries that are objects with a card number. A text,
// null or a number in the list is no card.
std::vector<long> usable_card_positions(const Config& config);

// Each position that names a card, with that card's own copy, its password decrypted.
std::vector<ConnectionTestPair>
decrypted_card_pairs(const ConfigManager& config_manager, const Config& config, const std::vector<long>& positions);

// The sign-ins with their log lines. Returns the failed positions (each once, in test order): a
// card that did not sign in or whose check threw. The pause function defaults to sleeping.
// `progress` hears each card's サインイン (card i of the cards tested) as it begins. A card whose
// check could not reach the site (SiteUnreachableError) is failed too and, when `unreachable` is
// given, also listed there: the test learnt nothing about it.
std::vector<long> test_users_login(const std::vector<ConnectionTestPair>& pairs,
                                   const CardCheck& check,
                                   const ConnectionLog& log,
                                   const PauseFunction& pause = {},
                                   const ProgressCallback& progress = {},
                                   std::vector<long>* unreachable = nullptr);
// The same with the site automation's check_single_user.
std::vector<long> test_users_login(OPACScraper& scraper,
                                   const std::vector<ConnectionTestPair>& pairs,
                                   const ConnectionLog& log,
                                   const PauseFunction& pause = {},
                                   const ProgressCallback& progress = {},
                                   std::vector<long>* unreachable = nullptr);

// Records "verified"/"success" or "unverified"/"failed" for every requested position that
// exists (on root "users"), except the unreachable ones, which keep what they had.
void record_connection_test_outcome(const ConfigManager& config_manager,
                                    Config& config,
                                    const std::vector<long>& positions,
                                    const std::vector<long>& failed_positions,
                                    const std::vector<long>& unreachable_positions = {});

// The summary line after the outcome was recorded; unreachable_count of the failed cards could not
// be checked because the site could not be reached.
std::string connection_test_summary(const ConfigManager& config_manager,
                                    const Config& config,
                                    std::size_t failed_count,
                                    std::size_t unreachable_count = 0);

// The message of a failed test as shown to the user: every "Gmail ID" becomes "ID".
std::string connection_test_error_text(const std::string& message);

} // namespace shelfwise
