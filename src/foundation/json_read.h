// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// JSON read from a file or a cell, with a limit on its nesting: a value nested a hundred thousand
// levels deep parses, but every later copy or comparison of it recurses that deep and ends the
// process. Nothing the program stores nests more than a few levels. And the text a member holds,
// as stored files and pages can hold anything where text is expected.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <foundation/errors.h>

namespace shelfwise {

inline constexpr int JSON_MAX_DEPTH = 256;

// Parses text (nlohmann::json or ordered_json). Fails with nlohmann's parse error for text that
// is no JSON, and with ValueError for a nesting deeper than max_depth.
template <class Json> Json parse_json_limited(std::string_view text, int max_depth = JSON_MAX_DEPTH) {
    const typename Json::parser_callback_t guard = [max_depth](int depth, typename Json::parse_event_t, Json&) {
        if (depth > max_depth)
            throw ValueError("JSONの入れ子が深すぎます（上限" + std::to_string(max_depth) + "段）");
        return true;
    };
    return Json::parse(text, guard);
}

// The text at key of object (nlohmann::json or ordered_json): empty when object is no object, has
// no member key, or holds something other than text there.
template <class Json> std::string text_member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

} // namespace shelfwise
