// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/json_merge.h"

#include <optional>
#include <set>
#include <vector>

namespace shelfwise {

namespace {

using Json = nlohmann::ordered_json;

// A value that may be absent (a member one side does not have).
using Maybe = const Json*;

bool same(Maybe a, Maybe b) {
    if (!a || !b)
        return a == b;
    return *a == *b;
}

std::optional<Json>
merge_value(Maybe base, Maybe mine, Maybe theirs, const std::string& name, const ListIdentities& identities);

Json merge_objects(const Json& base, const Json& mine, const Json& theirs, const ListIdentities& identities) {
    Json result = Json::object();
    auto find = [](const Json& object, const std::string& key) -> Maybe {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    for (const auto& [key, value] : theirs.items()) {
        if (auto merged = merge_value(find(base, key), find(mine, key), &value, key, identities))
            result[key] = std::move(*merged);
    }
    for (const auto& [key, value] : mine.items()) {
        if (theirs.contains(key))
            continue;
        if (auto merged = merge_value(find(base, key), &value, nullptr, key, identities))
            result[key] = std::move(*merged);
    }
    return result;
}

// The identities of a list's elements in order; absent when some element has none or one
// identity occurs twice.
std::optional<std::vector<std::string>> identities_of(const Json& list, const std::string& key) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& element : list) {
        if (!element.is_object())
            return std::nullopt;
        const auto it = element.find(key);
        if (it == element.end() || !(it->is_string() || it->is_number()))
            return std::nullopt;
        std::string id = it->is_string() ? it->get<std::string>() : it->dump();
        if (!seen.insert(id).second)
            return std::nullopt;
        ids.push_back(std::move(id));
    }
    return ids;
}

std::optional<Json> merge_keyed_lists(
    const Json& base, const Json& mine, const Json& theirs, const std::string& key, const ListIdentities& identities) {
    const auto base_ids = identities_of(base, key);
    const auto mine_ids = identities_of(mine, key);
    const auto their_ids = identities_of(theirs, key);
    if (!base_ids || !mine_ids || !their_ids)
        return std::nullopt;
    auto index = [&key](const Json& list) {
        std::map<std::string, const Json*> by_id;
        for (const auto& element : list) {
            const Json& id = element[key];
            by_id[id.is_string() ? id.get<std::string>() : id.dump()] = &element;
        }
        return by_id;
    };
    const auto in_base = index(base);
    const auto in_mine = index(mine);
    const auto in_theirs = index(theirs);
    auto at = [](const std::map<std::string, const Json*>& by_id, const std::string& id) -> Maybe {
        const auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second;
    };

    // An element one side deleted is gone, whatever the other changed in it: a card or profile
    // the user removed must not come back because another process recorded something on it.
    std::vector<std::string> order;
    const std::vector<std::string>& leading = *mine_ids != *base_ids ? *mine_ids : *their_ids;
    for (const auto& id : leading) {
        const bool deleted = (at(in_base, id) && (!at(in_mine, id) || !at(in_theirs, id)));
        if (!deleted)
            order.push_back(id);
    }
    const std::vector<std::string>& trailing = &leading == &*mine_ids ? *their_ids : *mine_ids;
    const std::set<std::string> placed(order.begin(), order.end());
    for (const auto& id : trailing) {
        if (!at(in_base, id) && !placed.count(id))
            order.push_back(id);
    }

    Json result = Json::array();
    for (const auto& id : order) {
        if (auto merged = merge_value(at(in_base, id), at(in_mine, id), at(in_theirs, id), std::string(), identities))
            result.push_back(std::move(*merged));
    }
    return result;
}

std::optional<Json>
merge_value(Maybe base, Maybe mine, Maybe theirs, const std::string& name, const ListIdentities& identities) {
    if (same(base, mine))
        return theirs ? std::optional<Json>(*theirs) : std::nullopt;
    if (!mine)
        return std::nullopt;
    if (!theirs || same(base, theirs) || same(mine, theirs))
        return *mine;
    const Json empty_object = Json::object();
    const Json empty_list = Json::array();
    if (mine->is_object() && theirs->is_object() && (!base || base->is_object()))
        return merge_objects(base ? *base : empty_object, *mine, *theirs, identities);
    const auto keyed = identities.find(name);
    if (keyed != identities.end() && mine->is_array() && theirs->is_array() && (!base || base->is_array())) {
        if (auto merged = merge_keyed_lists(base ? *base : empty_list, *mine, *theirs, keyed->second, identities))
            return merged;
    }
    return *mine;
}

} // namespace

nlohmann::ordered_json merge_changes(const nlohmann::ordered_json& base,
                                     const nlohmann::ordered_json& mine,
                                     const nlohmann::ordered_json& theirs,
                                     const ListIdentities& identities) {
    auto merged = merge_value(&base, &mine, &theirs, std::string(), identities);
    return merged ? std::move(*merged) : nlohmann::ordered_json();
}

} // namespace shelfwise
