// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The browser's words for a site it could not reach ("net::ERR_CONNECTION_REFUSED at http://...")
// said as a person would: which host, and whether it refused, was unknown or did not answer.

#include <optional>
#include <string>
#include <string_view>

namespace shelfwise {

// "図書館のホームページ（host）に接続できません" and the like for a navigation error that means the
// site could not be reached; nullopt for any other error (an aborted or replaced navigation).
std::optional<std::string> unreachable_site_message(std::string_view navigation_error, std::string_view url);

// host[:port] of an address, or the address itself when it has no host part.
std::string host_of(std::string_view url);

} // namespace shelfwise
