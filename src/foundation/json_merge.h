// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Three-way merge of JSON settings files that more than one process saves (the configuration,
// the manager's preferences): what one process changed since it read the file (base to mine) is
// applied over the file as it is on disk now (theirs), so that what another process wrote
// meanwhile stays. A process that changed nothing of a value leaves theirs; one that changed it
// wins for that value alone.
//
// Objects merge member by member. Lists whose member name has an identity key (the profiles of
// "libraries" by "name", the cards of "users" by "card_number") merge element by element; the
// order is mine when mine added, removed or moved an element, else theirs. Any other list, and a
// keyed list that cannot be keyed (an element without its key, two elements with one key), is one
// value.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace shelfwise {

// Member name of a list to the member that identifies its elements.
using ListIdentities = std::map<std::string, std::string>;

nlohmann::ordered_json merge_changes(const nlohmann::ordered_json& base,
                                     const nlohmann::ordered_json& mine,
                                     const nlohmann::ordered_json& theirs,
                                     const ListIdentities& identities = {});

} // namespace shelfwise
