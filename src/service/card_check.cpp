// SPDX-License-Identifier: GPL-3.0-or-later
#include "card_check.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <site/site_errors.h>

namespace shelfwise {

namespace {

// Tests whether library cards can sign in and records what was learnt. Positions in the "users"
// list tie the steps together: they are picked, paired with a decrypted copy of their card, tested
// in order, and returned as failed or unreachable. Those lists then decide which state each card
// gets, and their sizes decide the wording of the summary. Recording has to come before the
// summary, which looks at the configuration for cards still unverified.
std::string card_number_of(const Config& card) {
    if (card.is_object()) {
        const auto it = card.find("card_number");
        // Only a text counts as a card number here. A number in that field yields an empty string,
        // so usable_card_positions leaves the entry out.
        if (it != card.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

void emit(const ConnectionLog& log, const std::string& line) {
    if (log)
        log(line);
}

} // namespace

// decrypted_users must line up index by index with the configured list, because the position is
// used both to pick the card here and to record its outcome later. Positions out of range are
// dropped, while a repeated position gives a repeated pair.
std::vector<ConnectionTestPair> connection_test_pairs(const Config& decrypted_users,
                                                      const std::vector<long>& positions) {
    std::vector<ConnectionTestPair> pairs;
    if (!decrypted_users.is_array())
        return pairs;
    const long count = static_cast<long>(decrypted_users.size());
    for (const long position : positions) {
        if (position >= 0 && position < count)
            pairs.push_back({position, decrypted_users[static_cast<std::size_t>(position)]});
    }
    return pairs;
}

std::vector<long> all_card_positions(const Config& config) {
    std::vector<long> positions;
    const auto it = config.find("users");
    if (it != config.end() && it->is_array()) {
        for (long i = 0; i < static_cast<long>(it->size()); ++i)
            positions.push_back(i);
    }
    return positions;
}

std::vector<long> usable_card_positions(const Config& config) {
    std::vector<long> positions;
    const auto it = config.find("users");
    if (it == config.end() || !it->is_array())
        return positions;
    for (long i = 0; i < static_cast<long>(it->size()); ++i) {
        // A card number made of blanks alone is treated as missing.
        if (!text::strip(card_number_of((*it)[static_cast<std::size_t>(i)])).empty())
            positions.push_back(i);
    }
    return positions;
}

std::vector<ConnectionTestPair>
decrypted_card_pairs(const ConfigManager& config_manager, const Config& config, const std::vector<long>& positions) {
    std::vector<ConnectionTestPair> pairs;
    const auto it = config.find("users");
    if (it == config.end() || !it->is_array())
        return pairs;
    for (const long position : positions) {
        if (position < 0 || position >= static_cast<long>(it->size()))
            continue;
        // One card at a time, so a position never meets another entry's card.
        Config one = Config::object();
        one["users"] = Config::array({(*it)[static_cast<std::size_t>(position)]});
        const Config decrypted = config_manager.get_decrypted_users(one);
        // An entry for which decryption returns nothing gets no pair, so the result can be shorter
        // than positions. Match by the pair's position, not by its index.
        if (!decrypted.empty())
            pairs.push_back({position, decrypted[0]});
    }
    return pairs;
}

std::vector<long> test_users_login(const std::vector<ConnectionTestPair>& pairs,
                                   const CardCheck& check,
                                   const ConnectionLog& log,
                                   const PauseFunction& pause,
                                   const ProgressCallback& progress,
                                   std::vector<long>* unreachable) {
    const std::size_t total = pairs.size();
    emit(log, "🔍 接続確認開始: " + std::to_string(total) + "名のユーザーをテスト中...");
    std::vector<long> failed;
    // Keeps the list free of repeats when the same position was paired twice; the first failure
    // sets its place in the order.
    const auto fail = [&failed](long position) {
        if (std::find(failed.begin(), failed.end(), position) == failed.end())
            failed.push_back(position);
    };
    for (std::size_t i = 0; i < total; ++i) {
        const auto& pair = pairs[i];
        // Masked once and used in each log line about this card in place of the full number.
        const std::string masked = mask_user_id(card_number_of(pair.card));
        emit(log, "接続確認中 (" + std::to_string(i + 1) + "/" + std::to_string(total) + "): " + masked);
        report_progress(progress, RunProgress{static_cast<int>(i) + 1, static_cast<int>(total), RunStep::SIGN_IN});
        try {
            if (check(pair.card)) {
                emit(log, "  ✅ " + masked + ": 接続成功");
            } else {
                emit(log, messages::card_check_failed_line(masked));
                fail(pair.position);
            }
        } catch (const SiteUnreachableError& e) {
            // Handlers are tried from top to bottom, so this one has to stay above the general
            // ones; otherwise the card would count as a plain failure and its recorded state would
            // be overwritten.
            emit(log, "⚠️ " + masked + ": " + e.what() + "（カードの接続状態は変更しません）");
            fail(pair.position);
            if (unreachable)
                unreachable->push_back(pair.position);
        } catch (const std::exception& e) {
            emit(log, "⚠️ ユーザー " + masked + " テストエラー: " + e.what());
            fail(pair.position);
        } catch (...) {
            emit(log, "⚠️ ユーザー " + masked + " テストエラー: unknown error");
            fail(pair.position);
        }
        // Three cards get two pauses. The pause also follows a failed or throwing check, since
        // exceptions are handled inside the loop.
        if (i + 1 < total) {
            if (pause)
                pause(CONNECTION_TEST_PAUSE);
            else
                std::this_thread::sleep_for(CONNECTION_TEST_PAUSE);
        }
    }
    return failed;
}

// A position in neither of the two outcome lists is recorded as verified, so positions should name
// only cards that were really tested.
void record_connection_test_outcome(const ConfigManager& config_manager,
                                    Config& config,
                                    const std::vector<long>& positions,
                                    const std::vector<long>& failed_positions,
                                    const std::vector<long>& unreachable_positions) {
    const auto users = config.find("users");
    if (users == config.end() || !users->is_array())
        return;
    const long count = static_cast<long>(users->size());
    for (const long position : positions) {
        // Unreachable positions are in the failed list as well, so they must be skipped before
        // that list is consulted.
        if (position < 0 || position >= count ||
            std::find(unreachable_positions.begin(), unreachable_positions.end(), position) !=
                unreachable_positions.end())
            continue;
        const bool failed =
            std::find(failed_positions.begin(), failed_positions.end(), position) != failed_positions.end();
        // The users iterator taken before the loop is used again right after this call, which
        // relies on the call leaving the list in place.
        config_manager.set_user_connection_status(config, position, failed ? "unverified" : "verified");
        auto& card = (*users)[static_cast<std::size_t>(position)];
        // Indexing by key throws on a text or a number and would turn a null entry into an object,
        // so only real objects are marked.
        if (card.is_object())
            card["last_status"] = failed ? "failed" : "success";
    }
}

// unreachable_count is a part of failed_count, not an addition to it: 5 failed with 2 unreachable
// is reported as 3 that could not sign in and 2 that could not be checked.
std::string connection_test_summary(const ConfigManager& config_manager,
                                    const Config& config,
                                    std::size_t failed_count,
                                    std::size_t unreachable_count) {
    if (unreachable_count > 0) {
        const std::string unchecked =
            std::to_string(unreachable_count) +
            "名のユーザーは図書館のホームページに接続できなかったため確認できませんでした（接続状"
            "態は変更していません）";
        // The comparison also guards the unsigned subtraction. When both counts are equal, no card
        // was refused and only the unchecked part is shown.
        if (failed_count > unreachable_count)
            return "⚠️ 接続確認完了: " + std::to_string(failed_count - unreachable_count) +
                   "名のユーザーが接続できませんでした。" + unchecked;
        return "⚠️ 接続確認完了: " + unchecked;
    }
    if (failed_count > 0)
        return "⚠️ 接続確認完了: " + std::to_string(failed_count) + "名のユーザーが接続できませんでした";
    // No tested card failed, but others may still be unverified, for example when only some were
    // chosen. The message then speaks of the requested users and not of all.
    if (config_manager.has_unverified_users(config))
        return "✅ 指定されたユーザーの接続確認が完了しました";
    return "✅ 全ユーザーの接続確認が完了しました（すべて成功）";
}

std::string connection_test_error_text(const std::string& message) {
    static const std::string from = "Gmail ID";
    std::string text = message;
    // The search resumes 2 characters on, just past the "ID" put in, so the replacement itself is
    // not scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 2))
        text.replace(at, from.size(), "ID");
    return text;
}

} // namespace shelfwise
