// SPDX-License-Identifier: GPL-3.0-or-later
#include "site_reachability.h"

#include <array>
#include <cctype>
#include <utility>

namespace shelfwise {

namespace {

// Turns a browser navigation error into a Japanese sentence a person can act on. NET_ERRORS sorts
// Chromium's error names into three outcomes, unreachable_site_message searches the error text for
// each name in turn, and the outcome picks the sentence around the host that host_of cuts from the
// address. A name outside the table, such as ERR_ABORTED, gives nullopt.
enum class Reach { REFUSED, UNKNOWN_HOST, NO_ANSWER };

// Chromium's network error names (net_error_list.h) that mean the site is not there for us.
constexpr std::array<std::pair<std::string_view, Reach>, 14> NET_ERRORS = {{
    {"ERR_CONNECTION_REFUSED", Reach::REFUSED},
    {"ERR_CONNECTION_RESET", Reach::REFUSED},
    {"ERR_CONNECTION_CLOSED", Reach::REFUSED},
    {"ERR_CONNECTION_FAILED", Reach::REFUSED},
    {"ERR_ADDRESS_UNREACHABLE", Reach::REFUSED},
    {"ERR_ADDRESS_INVALID", Reach::REFUSED},
    {"ERR_INTERNET_DISCONNECTED", Reach::REFUSED},
    {"ERR_NETWORK_CHANGED", Reach::REFUSED},
    {"ERR_NAME_NOT_RESOLVED", Reach::UNKNOWN_HOST},
    {"ERR_NAME_RESOLUTION_FAILED", Reach::UNKNOWN_HOST},
    {"ERR_TIMED_OUT", Reach::NO_ANSWER},
    {"ERR_CONNECTION_TIMED_OUT", Reach::NO_ANSWER},
    {"ERR_EMPTY_RESPONSE", Reach::NO_ANSWER},
    {"ERR_SSL_PROTOCOL_ERROR", Reach::REFUSED},
}};

} // namespace

std::string host_of(std::string_view url) {
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    else
        return std::string(url);
    // The path, query and fragment go before the search for '@', so an '@' inside them is not
    // taken for the end of a user name. After the scheme, "u:p@host:8080/x" becomes
    // "u:p@host:8080" and then "host:8080"; the port stays.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1); // never a user name or password of the address
    return std::string(rest);
}

std::optional<std::string> unreachable_site_message(std::string_view navigation_error, std::string_view url) {
    for (const auto& [name, reach] : NET_ERRORS) {
        const auto at = navigation_error.find(name);
        if (at == std::string_view::npos)
            continue;
        // ERR_CONNECTION_REFUSED must not be read inside a longer name.
        const std::size_t end = at + name.size();
        // A space or the end of the text after the name is accepted. The cast matters because
        // isalnum is undefined for negative char values, which bytes of non-ASCII text can be.
        if (end < navigation_error.size() &&
            (navigation_error[end] == '_' || std::isalnum(static_cast<unsigned char>(navigation_error[end]))))
            continue;
        const std::string host = host_of(url);
        switch (reach) {
        case Reach::REFUSED:
            return "図書館のホームページ（" + host + "）に接続できません";
        case Reach::UNKNOWN_HOST:
            return "図書館のホームページのアドレス（" + host + "）を名前解決できません。URLが正しいか確認してください";
        case Reach::NO_ANSWER:
            return "図書館のホームページ（" + host + "）から応答がありません";
        }
    }
    return std::nullopt;
}

} // namespace shelfwise
