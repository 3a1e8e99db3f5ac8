// SPDX-License-Identifier: GPL-3.0-or-later
#include "extension_attempts.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include <foundation/card_digest.h>
#include <foundation/errors.h>
#include <foundation/json_read.h>
#include <foundation/path_utils.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise::extension_attempts {

namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;
using nlohmann::json;

constexpr int FORMAT_VERSION = 1;
constexpr int MAX_JSON_DEPTH = 6;
constexpr auto KEPT_FOR = chrono::hours(72);
constexpr auto REFUSAL_REST = chrono::hours(24);

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::EXTENDED:
        return "extended";
    case Outcome::REFUSED:
        return "refused";
    case Outcome::ASKED:
        break;
    }
    return "asked";
}

Outcome outcome_from(const std::string& name) {
    if (name == "extended")
        return Outcome::EXTENDED;
    if (name == "refused")
        return Outcome::REFUSED;
    return Outcome::ASKED;
}

std::string local_day(chrono::system_clock::time_point when) {
    const std::tm tm = platform::local_time(chrono::system_clock::to_time_t(when));
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::string local_minute(chrono::system_clock::time_point when) {
    const std::tm tm = platform::local_time(chrono::system_clock::to_time_t(when));
    char buf[32];
    std::strftime(buf, sizeof buf, "%m/%d %H:%M", &tm);
    return buf;
}

std::string title_key(const std::string& title) {
    return text::collapse_whitespace(text::nfkc(title));
}

} // namespace

std::string card_key(const std::string& card) {
    return card_digest("shelfwise-extension-card", card);
}

fs::path Store::default_path() {
    return get_data_path(FILE_NAME);
}

Store Store::load(const fs::path& path) {
    Store store;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return store;
    try {
        const json root = parse_json_limited<json>(platform::read_file(path, MAX_FILE_BYTES), MAX_JSON_DEPTH);
        if (!root.is_object() || root.value("version", 0) != FORMAT_VERSION || !root.contains("attempts") ||
            !root["attempts"].is_array())
            throw ValueError("not in the expected form");
        for (const auto& entry : root["attempts"]) {
            if (!entry.is_object() || !entry.value("at", json()).is_number_integer())
                throw ValueError("an attempt not in the expected form");
            Attempt attempt;
            attempt.library = entry.value("library", "");
            attempt.card_key = entry.value("card", "");
            attempt.title = entry.value("title", "");
            attempt.at = chrono::system_clock::time_point(chrono::seconds(entry["at"].get<long long>()));
            attempt.outcome = outcome_from(entry.value("outcome", ""));
            store.attempts_.push_back(std::move(attempt));
        }
    } catch (const std::exception& e) {
        throw AppError("延長の記録 (" + platform::path_to_utf8(path) +
                       ") を読み込めないため、同じ本に二度申し込まないよう延長を行いませんでした。"
                       "ファイルを確認するか削除してください: " +
                       e.what());
    }
    return store;
}

void Store::save(const fs::path& path) const {
    const auto oldest = chrono::system_clock::now() - KEPT_FOR;
    json list = json::array();
    for (const auto& attempt : attempts_) {
        if (attempt.at < oldest)
            continue;
        list.push_back({{"library", attempt.library},
                        {"card", attempt.card_key},
                        {"title", attempt.title},
                        {"at", chrono::duration_cast<chrono::seconds>(attempt.at.time_since_epoch()).count()},
                        {"day", local_day(attempt.at)},
                        {"outcome", outcome_name(attempt.outcome)}});
    }
    platform::write_private_file_atomically(path, json{{"version", FORMAT_VERSION}, {"attempts", list}}.dump(1) + "\n");
}

std::optional<std::string> Store::why_not(const std::string& library,
                                          const std::string& card,
                                          const std::string& title,
                                          chrono::system_clock::time_point now) const {
    const std::string key = card_key(card);
    const std::string wanted = title_key(title);
    const std::string today = local_day(now);
    for (auto it = attempts_.rbegin(); it != attempts_.rend(); ++it) {
        if (it->library != library || it->card_key != key || title_key(it->title) != wanted)
            continue;
        if (it->outcome == Outcome::REFUSED && now - it->at < REFUSAL_REST)
            return "図書館が " + local_minute(it->at) + " に延長を断ったため、24時間は申し込みません";
        if (local_day(it->at) == today)
            return "本日 " + local_minute(it->at) + " に延長を申し込み済みです";
    }
    return std::nullopt;
}

Attempt* Store::today_of(const std::string& library,
                         const std::string& card,
                         const std::string& title,
                         chrono::system_clock::time_point now) {
    const std::string key = card_key(card);
    const std::string wanted = title_key(title);
    const std::string today = local_day(now);
    for (auto it = attempts_.rbegin(); it != attempts_.rend(); ++it) {
        if (it->library == library && it->card_key == key && title_key(it->title) == wanted &&
            local_day(it->at) == today)
            return &*it;
    }
    return nullptr;
}

void Store::record(const std::string& library,
                   const std::string& card,
                   const std::string& title,
                   Outcome outcome,
                   chrono::system_clock::time_point now) {
    if (Attempt* attempt = today_of(library, card, title, now); attempt && attempt->outcome == Outcome::ASKED) {
        attempt->outcome = outcome;
        return;
    }
    attempts_.push_back({library, card_key(card), title, now, outcome});
}

void Store::forget(const std::string& library,
                   const std::string& card,
                   const std::string& title,
                   chrono::system_clock::time_point now) {
    if (Attempt* attempt = today_of(library, card, title, now); attempt && attempt->outcome == Outcome::ASKED) {
        const auto index = attempt - attempts_.data();
        attempts_.erase(attempts_.begin() + index);
    }
}

} // namespace shelfwise::extension_attempts
