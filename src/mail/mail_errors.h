// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How mail failures are judged and explained to the user.

#include <exception>
#include <string>
#include <string_view>

namespace shelfwise::mail {

// Whether a failed check is worth retrying quietly: network trouble is, a refused sign-in or an
// unverifiable certificate is not.
bool is_transient_mail_error(const std::exception& error);
bool is_transient_mail_error_text(std::string_view text);

// The error's text followed by the likely cause, for the monitor's messages and the mail test:
// "{text}（原因候補: {cause}）".
std::string explain_mail_error(const std::exception& error);
std::string explain_mail_error(std::string_view text);

// The same for the result mail, whose causes are ordered differently.
std::string explain_send_mail_error(const std::exception& error);
std::string explain_send_mail_error(std::string_view text);

// The short kind name of an error, used in the key of a repeated error report.
std::string mail_error_kind(const std::exception& error);

} // namespace shelfwise::mail
