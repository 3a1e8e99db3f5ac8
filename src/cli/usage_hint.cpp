// SPDX-License-Identifier: GPL-3.0-or-later
#include "usage_hint.h"

namespace shelfwise::cli {

// Joins a value's stray words back on with single spaces for the usage error; args[first] must
// exist.
std::string unquoted_words_message(const std::string& command,
                                   const std::string& option,
                                   const std::string& what,
                                   const std::string& value,
                                   const std::vector<std::string>& args,
                                   std::size_t first) {
    std::string whole = value;
    // rfind from position 0 tests for a leading dash: with 5, 6, --all left over, 5 and 6 are
    // joined and --all ends the loop.
    for (std::size_t i = first; i < args.size() && args[i].rfind("-", 0) != 0; ++i)
        whole += " " + args[i];
    return command + ": 不明な引数です: " + args[first] + "\n" + what + "に空白があるときは、" + what +
           "全体を引用符で囲んでください: " + option + " \"" + whole + "\"";
}

} // namespace shelfwise::cli
