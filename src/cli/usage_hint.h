// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The usage error for words a shell split off an option's value: `--title 星屑の庭 5` gives the
// title "星屑の庭" and a stray "5". The message names the stray word and shows the value quoted.

#include <cstddef>
#include <string>
#include <vector>

namespace shelfwise::cli {

// args[first] is the first stray word after option's value; the words up to the next option
// are taken as the rest of the value. what names the value ("書名").
std::string unquoted_words_message(const std::string& command,
                                   const std::string& option,
                                   const std::string& what,
                                   const std::string& value,
                                   const std::vector<std::string>& args,
                                   std::size_t first);

} // namespace shelfwise::cli
