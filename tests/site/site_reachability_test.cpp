// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's navigation errors that mean the site is not there, in words, with the host.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <site/site_reachability.h>

namespace shelfwise {
namespace {

TEST(SiteReachability, NavigationErrorsInWordsWithTheHost) {
    const std::string url = "https://user:secret@opac.example.jp:8443/licsxp-opac/OpacInitLoginAction.do?x=1";
    const struct {
        const char* error;
        std::optional<std::string> said;
    } cases[] = {
        {"net::ERR_CONNECTION_REFUSED at "
         "https://opac.example.jp:8443/",
         "図書館のホームページ（opac.example.jp:8443）に接続できません"},
        {"net::ERR_NAME_NOT_RESOLVED at x",
         "図書館のホームページのアドレス（opac.example.jp:8443）を名前解決できません。URLが正しいか確認してください"},
        {"net::ERR_CONNECTION_TIMED_OUT at x", "図書館のホームページ（opac.example.jp:8443）から応答がありません"},
        {"net::ERR_TIMED_OUT", "図書館のホームページ（opac.example.jp:8443）から応答がありません"},
        // a navigation replaced by another, or a name that only begins like a known one
        {"net::ERR_ABORTED at x", std::nullopt},
        {"net::ERR_CONNECTION_REFUSED_SOMETHING", std::nullopt},
        {"Timeout 30000ms exceeded", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unreachable_site_message(c.error, url), c.said) << c.error;
    EXPECT_EQ(host_of("http://127.0.0.1:8080/a"), "127.0.0.1:8080");
    EXPECT_EQ(host_of("opac.example.jp"), "opac.example.jp");
}

} // namespace
} // namespace shelfwise
