// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shelfwise::demo_opac {

// Rows of a status list drawn by a script after the page has loaded: `initial` rows come with the
// markup, then one more every `interval_ms`; `stop_after` (when >= 0) leaves the list unfinished
// at that many rows.
struct StagedRows {
    int interval_ms = 0;
    int initial = 0;
    int stop_after = -1;
};

// Everything that makes the site behave in a particular way. The effective scenario of a request
// is the defaults, overlaid by the fixture's (or admin's) global scenario, overlaid by the signed-in
// card's own scenario. Page ids name the pages for the per-page maps: "login", "login_submit",
// "search", "menu", "usrlend", "usrrsv", "usrhis", "extend", "extend_confirm", "logout",
// "search_form", "result", "detail", "cart_add", "reserve_confirm", "reserve_login", "reserve_done",
// "cart", "order_form", "order_done", "order_login";
// "*" in `slow_ms` applies to every page without an entry of its own.
struct Scenario {
    // Timing.
    std::map<std::string, int> slow_ms;
    std::map<std::string, int> slow_before_ms; // before the handler runs (its effects come late too)
    std::map<std::string, int> stream_pause_ms;
    std::map<std::string, StagedRows> staged_rows;
    // JavaScript alert() raised when a page has loaded.
    std::map<std::string, std::string> alerts;

    // Login page.
    std::string first_visit_redirect = "off"; // off | once | always
    std::string login_fields = "userid";      // userid | usercd | ids | hidden_first
    std::string login_button = "input";       // input | image | button | id | none
    int login_button_delay_ms = 0;
    int login_form_delay_ms = 0;
    bool refuse_login = false;
    std::string refuse_message = "利用者番号またはパスワードが正しくありません。";
    std::string error_style = "font"; // font | error_class | error_id | msg_error | error_msg
    std::string login_notice;

    // After sign-in.
    int logout_delay_ms = 0;
    bool password_with_logout = false;
    std::string logout_style = "link"; // link | button | image

    // Status lists.
    std::string table_class = "list";
    // The catalogue software renewed: `table` gives the loan and reservation lists' tables a class
    // the program does not know; `titles` draws their titles as plain text beside a マイ本棚へ link.
    std::string site_renewal = "off";     // off | table | titles
    std::string count_digits = "ascii";   // ascii | fullwidth | none
    std::string loan_count_noun = "資料"; // 資料 | 書誌
    std::string loan_count_unit = "冊";   // 冊 | 件
    std::string zero_style = "count";     // count | message | both
    std::string loan_zero_message = "現在貸出中の資料はありません";
    std::string reservation_zero_message = "予約中の資料はありません";
    bool header_colspan = false;
    bool date_padded = true;
    // A new reservation shows on the card's list from its Nth read after it was made; 0: never.
    int reflect_after_reads = 1;
    // Page id -> the numbers (1-based, per card) of the requests answered with a system error.
    std::map<std::string, std::vector<int>> fail_reads;

    // Loan extension.
    std::string extension_flow = "confirm"; // confirm | direct | result
    std::string extend_confirm_dialog;
    int extension_days = 14;
    int max_extensions = 1;
    // The loan list shows a 延長回数 column, "done/allowed" (0/1), before the 延長 column.
    bool extension_count_column = false;

    // Catalogue search.
    bool single_hit_detail = false;           // a search with exactly one hit opens its detail page
    bool isbn_in_rows = false;                // result rows show the ISBN after the publisher
    bool result_overflow = false;             // the result list says the search found over 1000 hits
    bool narrow_button_disabled = false;      // the result page's 再検索 button stays disabled
    int detail_actions_delay_ms = 0;          // the detail page draws its buttons by script after this
    bool search_form_kw2 = true;              // the search form has its second word field
    int result_overflow_over = -1;            // a query matching more titles than this gets the over-1000 page
    std::string result_count_style = "ascii"; // ascii | fullwidth | none (no readable count)
    int result_count_shown = -1;              // the count phrase states this number instead of the real one
    std::string no_hit_text = "both";         // both | count | not_found | no_material
    std::string narrow_display = "condition"; // condition | count_only: narrowing changes only the count
    int result_churn_ms = 0;                  // the result page changes its text this often, forever

    // Single reservation.
    std::string reserve_reauth = "off"; // off | before_confirm | after_confirm: asks for the login again
    std::string reserve_confirm_dialog = "予約します。よろしいですか？"; // confirm() of the confirm button
    std::string reserve_done_alert = "予約登録出来ました。";             // alert() of the completion page
    std::string reserve_outcome = "success";                             // success | error | silent | not_reflected
    int reservation_limit = 15;

    // Reservation cancellation.
    std::string cancel_flow = "page";       // page | dialog | direct: what a row's 取消 control does
    std::string cancel_outcome = "removed"; // removed | marked | stays: what a cancellation does to the row
    // form | other_number | two_buttons | other_label: the confirmation page as drawn (the last
    // three are pages a careful client must not confirm)
    std::string cancel_confirm_page = "form";
    std::string confirm_button = "input"; // input | image | image_bare | link | apply
    std::string reserve_done_text = "予約を受け付けました。";
    std::string reserve_error_message = "システムの都合により予約できません。";
    std::string reserve_error_style = "font"; // font | error_class | error_id | msg_error | error_msg | plain
    std::string reserve_intermediate = "off"; // off | cart | confirm: a page with 予約する comes first

    // Cart and ordered submission.
    int cart_extra_rows = 0; // unrelated rows the cart page lists after the card's own
    // A select-all box in the cart: in the header row, in a footer row, or above the table. Ticking
    // or unticking it does the same to every row; a row changed by hand sets it to "all ticked".
    std::string cart_select_all = "off";    // off | header | footer | outside
    bool cart_ticked = false;               // the cart opens with every row (and the select-all box) ticked
    std::string order_options = "full";     // full | short (one place missing) | text (labels 1番目…)
    std::string ordered_dialogs = "normal"; // normal | done_only | double_confirm | error | select_message
    std::string ordered_confirm_dialog = "順番予約を申し込みます。よろしいですか？";
    std::string ordered_done_alert = "予約登録出来ました。";
    bool ordered_reauth = false; // the first ordered application answers with the login form

    // Dialogs of the reservation pages.
    std::string dialog_noise = "off"; // off | huge (100 KB more) | control (control characters)
    int dialog_burst = 0;             // this many further alerts follow a completion alert
};

// Reads a scenario from its JSON form; keys not given keep their defaults. Unknown keys and
// values outside the listed choices throw std::invalid_argument naming them, so a mistyped
// switch in a test fails loudly instead of silently testing the default.
Scenario scenario_from_json(const nlohmann::json& json);
nlohmann::json scenario_to_json(const Scenario& scenario);

// RFC 7386 merge of `patch` into `target` (null removes a key).
void merge_scenario_json(nlohmann::json& target, const nlohmann::json& patch);

} // namespace shelfwise::demo_opac
