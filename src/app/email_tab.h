// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The mail settings tab's rules that need no window: the form of an address, the correction of
// common typing slips in one, and the explanation shown when the mail connection test fails.
// ShelfwiseApp's members of the same names (email_tab*.cpp) use them.

#include <string>
#include <utility>
#include <vector>

namespace shelfwise::app {

// A provider domain as it is often typed with its dots left out ("gmailcom") and as it is meant.
struct EmailDomainTypo {
    std::string typed;   // compared without regard to letter case
    std::string correct; // written as lower case with its dots
};

// The six common provider domains the correction knows, in the order they are tried.
const std::vector<EmailDomainTypo>& email_domain_typos();

// The whole text is "[^@\s]+@[^@\s]+\.[^@\s]+".
bool is_valid_email_address(const std::string& text);

// Every white-space character removed (ideographic spaces included), then the first typo of
// email_domain_typos() that the text ends in (as "@" + typed) replaced by "@" + correct. Gives the
// result and whether it differs from the text received.
std::pair<std::string, bool> normalize_email_address(const std::string& text);

// The text of the dialog shown for a failed mail connection test: heading, the failure without its
// level tag, and the points worth checking for that kind of failure.
std::string format_email_connection_error(const std::string& message);

// The example address of the format warning.
inline constexpr const char* EXAMPLE_EMAIL_ADDRESS = "example@gmail.com";

} // namespace shelfwise::app
