// SPDX-License-Identifier: GPL-3.0-or-later
// SiteSession: telling a rebuilt site from a slow one. Libraries renew their catalogue software
// now and then; afterwards the status lists still open, but their table has another class or the
// titles are no longer links, and the run would only report page time-outs or, worse, write an
// empty loan list. These members name what happened in words the family understands.

#include "reservation_support.h"
#include "site_session.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>

#include <foundation/config_manager.h>
#include <foundation/messages.h>
#include <platform/platform.h>

namespace shelfwise {

using nlohmann::json;

// Looks once at a status list that never became ready. Its argument: heading, zero_messages,
// table_selector. Results: "loading", "not_list", "no_table", "no_titles" or "readable".
const std::string& SiteSession::status_list_probe_script() {
    static const std::string script = R"JS((arg) => {
  if (!document.body || document.readyState !== 'complete') return 'loading';
  const squeeze = (s) => String(s || '').replace(/\s+/g, '');
  const compact = squeeze(document.body.innerText || '');
  if (!compact.includes(squeeze(arg.heading))) return 'not_list';
  if (arg.zero_messages.some((m) => { const z = squeeze(m); return z !== '' && compact.includes(z); }))
    return 'readable';
  const table = document.querySelector(arg.table_selector);
  if (!table) return 'no_table';
  const rows = [...table.rows].slice(1);
  const titled = rows.some((row) => [...row.querySelectorAll('td')].some(
    (td) => td.querySelector('a') !== null && (td.innerText || '').trim() !== ''));
  return rows.length > 0 && !titled ? 'no_titles' : 'readable';
})JS";
    return script;
}

std::string SiteSession::_status_list_layout_problem(browser::Page& page, const json& arg) {
    json state;
    try {
        state = page.evaluate(status_list_probe_script(), arg, SiteSettings::PAGE_EVALUATE_LIMIT_MS);
    } catch (const std::exception&) {
        return {}; // a page that cannot even be asked keeps its time-out error
    }
    if (state == "no_table")
        return "一覧の表も、資料がないことを示す表示も見つかりません";
    if (state == "no_titles")
        return "一覧に行はありますが、書名を読み取れません";
    return {};
}

void SiteSession::_note_site_change(browser::Page& page, const std::string& page_name, const std::string& screen) {
    if (std::find(site_change_pages_.begin(), site_change_pages_.end(), page_name) == site_change_pages_.end())
        site_change_pages_.push_back(page_name);
    if (!settings_.debug_mode())
        return;
    // The record helps whoever adapts the program to the new pages; card numbers and passwords
    // have no business in it.
    try {
        const std::filesystem::path folder = std::filesystem::absolute("debug_screenshots");
        platform::create_private_directories(folder);
        const std::tm local = platform::local_time(std::time(nullptr));
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        const std::filesystem::path path = folder / ("site_change_" + screen + "_" + stamp + ".html");
        platform::write_private_file_atomically(
            path, reservation_support::mask_debug_html(page.content(SiteSettings::PAGE_EVALUATE_LIMIT_MS)));
        std::cout << messages::line(messages::DEBUG_TAG,
                                    "ページ記録保存（マスク済み）: " + platform::path_to_utf8(path))
                  << std::endl;
    } catch (const std::exception& e) {
        std::cout << messages::line(messages::DEBUG_TAG, std::string("デバッグ情報保存エラー: ") + e.what())
                  << std::endl;
    }
}

std::string SiteSession::site_change_notice() const {
    if (site_change_pages_.empty())
        return {};
    std::string library;
    if (settings_.config().is_object() && settings_.config().contains("library_name") &&
        settings_.config()["library_name"].is_string())
        library = settings_.config()["library_name"].get<std::string>();
    if (library.empty())
        library = std::string(DEFAULT_LIBRARY_NAME);
    std::string pages;
    for (const auto& name : site_change_pages_)
        pages += (pages.empty() ? "" : "・") + name;
    return "⚠️ 「" + library + "」のホームページの作りが変わった可能性があります。" + pages +
           "を読み取れなかったため、取得できませんでした。図書館のページが新しくなった場合は、Shelfwiseの更新が必要です"
           "。";
}

} // namespace shelfwise
