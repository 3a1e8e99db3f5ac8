// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/debug_logger.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

#include <openssl/rand.h>

#include <foundation/path_utils.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

namespace fs = std::filesystem;

namespace {

// One lock for both files and every thread, so that entries never interleave.
std::mutex& log_mutex() {
    // A function-local static is created on first use, thread-safely, so logging also works while
    // other files' static objects are still being set up.
    static std::mutex m;
    return m;
}

// Creates the folder on each call, so a folder deleted while the program runs comes back with the
// next entry. An error falls through to the bare file name.
fs::path log_file(const char* name) {
    try {
        const fs::path folder = get_data_path("debug");
        platform::create_private_directories(folder);
        return folder / name;
    } catch (...) {
    }
    return fs::path(name);
}

// The logs hold card numbers' last digits, titles and the user's steps: owner-only like the rest.
void append(const fs::path& p, const std::string& entry) {
    // Taken around the file write alone. The mutex is not recursive, so nothing called under it
    // may log.
    std::lock_guard lock(log_mutex());
    try {
        platform::append_private_file(p, entry);
    } catch (...) {
    }
}

// Local time with milliseconds: date_time_separator is ' ' for debug.log and 'T' for audit records.
std::string now_text(char date_time_separator) {
    const auto now = std::chrono::system_clock::now();
    // The remainder gives the milliseconds within the second, which the format pads to three
    // digits: 7 becomes .007.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = platform::local_time(std::chrono::system_clock::to_time_t(now));
    std::array<char, 64> buf{};
    std::snprintf(buf.data(),
                  buf.size(),
                  "%04d-%02d-%02d%c%02d:%02d:%02d.%03d",
                  tm.tm_year + 1900,
                  tm.tm_mon + 1,
                  tm.tm_mday,
                  date_time_separator,
                  tm.tm_hour,
                  tm.tm_min,
                  tm.tm_sec,
                  static_cast<int>(ms));
    return buf.data();
}

// Changes the bytes a to z and nothing else, so the bytes of multi-byte UTF-8 characters survive
// and the locale has no influence.
std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Substring match with case respected: the caller lowers the key first, and the parts must be
// written in lower case.
bool contains_any(const std::string& key, std::initializer_list<std::string_view> parts) {
    for (auto p : parts) {
        if (key.find(p) != std::string::npos)
            return true;
    }
    return false;
}

std::string value_as_text(const nlohmann::json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return {};
    if (v.is_boolean())
        return v.get<bool>() ? "True" : "False";
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw and lose the whole audit entry.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Walks the value recursively because dump without indentation puts no space after commas and
// colons. Keys and scalars still go through dump, which does the quoting and escaping. Keys come
// out sorted since nlohmann::json keeps its objects in a sorted map.
void write_json(std::string& out, const nlohmann::json& v) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [k, item] : v.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += nlohmann::json(k).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            out += ": ";
            write_json(out, item);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ", ";
            first = false;
            write_json(out, item);
        }
        out += ']';
    } else {
        out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

} // namespace

fs::path get_debug_log_path() {
    return log_file("debug.log");
}

fs::path get_audit_log_path() {
    return log_file("audit.log");
}

void write_debug_log(std::string_view message) noexcept {
    // Tested before any formatting, so a switched-off log costs one atomic read.
    if (!ENABLE_DEBUG_LOG.load())
        return;
    try {
        std::string entry = "[" + now_text(' ') + "] ";
        entry += text::sanitize_utf8(message);
        entry += '\n';
        append(get_debug_log_path(), entry);
    } catch (...) {
    }
}

void write_audit_log(std::string_view level,
                     std::string_view event,
                     std::string_view run_id,
                     const nlohmann::json& fields) noexcept {
    try {
        nlohmann::json record = nlohmann::json::object();
        // Anything other than an object is ignored, and the record is then written with its fixed
        // keys alone.
        if (fields.is_object()) {
            for (const auto& [k, v] : fields.items())
                record[k] = sanitize_audit_value(k, v);
        }
        // The fixed keys win over fields of the same name.
        record["timestamp"] = now_text('T');
        record["level"] = level.empty() ? std::string("INFO") : upper_ascii(text::sanitize_utf8(level));
        record["event"] = event.empty() ? std::string("unknown") : text::sanitize_utf8(event);
        record["run_id"] = text::sanitize_utf8(run_id);
        std::string line = format_audit_record(record);
        line += '\n';
        append(get_audit_log_path(), line);
    } catch (...) {
    }
}

std::string create_run_id(std::string_view prefix) {
    std::array<unsigned char, 4> bytes{};
    // OpenSSL's generator comes first; std::random_device steps in when it fails, so a run still
    // gets an id.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    // Eight hex digits and the terminating zero.
    std::array<char, 9> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    const std::tm tm = platform::local_time(std::time(nullptr));
    std::array<char, 20> when{};
    std::strftime(when.data(), when.size(), "%Y%m%d-%H%M%S", &tm);
    return std::string(prefix) + "-" + when.data() + "-" + hex.data();
}

std::string mask_user_id(std::string_view value) {
    const std::string s = text::strip(value);
    if (s.empty())
        return {};
    // Length and slice come from the text helpers rather than from std::string, whose size counts
    // bytes and could cut a multi-byte character in half.
    const std::size_t n = text::length(s);
    return "***" + (n > 4 ? text::slice_from(s, -4) : s);
}

std::string mask_user_id_value(const nlohmann::json& value) {
    return mask_user_id(value_as_text(value));
}

// Works on code points so that a full-width digit, three bytes in UTF-8, counts as one. Each run
// is measured whole before the decision: "No 12345678" becomes "No ***5678", while runs of 6 or 13
// digits stay as they are.
std::string mask_digit_runs(std::string_view input) {
    const std::u32string s = text::to_u32(input);
    std::string out;
    out.reserve(input.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (!text::is_unicode_digit(s[i])) {
            out += text::from_u32(std::u32string_view(&s[i], 1));
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && text::is_unicode_digit(s[j]))
            ++j;
        const std::string run = text::from_u32(std::u32string_view(s).substr(i, j - i));
        const std::size_t len = j - i;
        out += len >= 7 && len <= 12 ? mask_user_id(run) : run;
        i = j;
    }
    return out;
}

// The key decides first, then the type of the value. Keys match by substring in any letter case:
// "Login_ID" is masked to its last four characters, "access_token" is replaced entirely. This test
// precedes the object and list branches, so a whole object under a secret key is replaced without
// being walked.
nlohmann::json sanitize_audit_value(std::string_view key, const nlohmann::json& value) {
    const std::string k = text::lower(key);
    if (contains_any(k,
                     {"password",
                      "pass",
                      "cookie",
                      "token",
                      "secret",
                      "card_number",
                      "user_id",
                      "userid",
                      "login_id",
                      "person_name"})) {
        // Card-number keys are tested first within the secret ones, so a key that matches both
        // groups is masked, not redacted.
        if (contains_any(k, {"card_number", "user_id", "userid", "login_id"}))
            return mask_user_id_value(value);
        return "[REDACTED]";
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [ik, iv] : value.items())
            out[ik] = sanitize_audit_value(ik, iv);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        // List members have no key of their own and are judged under the key of the list.
        for (const auto& item : value)
            out.push_back(sanitize_audit_value(key, item));
        return out;
    }
    if (value.is_string())
        return mask_digit_runs(text::sanitize_utf8(value.get<std::string>()));
    return value;
}

std::string format_audit_record(const nlohmann::json& record) {
    std::string out;
    write_json(out, record);
    return out;
}

} // namespace shelfwise
