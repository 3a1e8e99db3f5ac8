// SPDX-License-Identifier: GPL-3.0-or-later
#include "scenario.h"

#include <functional>
#include <initializer_list>
#include <stdexcept>

namespace shelfwise::demo_opac {

namespace {

using nlohmann::json;

// Turns a JSON object of settings into a Scenario and back, and merges partial changes into stored
// JSON. Reading starts from a default Scenario and looks up each input key in a table of setters,
// so absent keys keep their defaults while unknown keys, wrong types and unlisted choices end in
// std::invalid_argument. Merging checks no keys or values; mistakes in a patch come to light when
// the merged JSON is read. A new setting needs a field, a setter and an entry in the writer, all
// under the same key.
std::string choice(const json& value, const std::string& key, std::initializer_list<const char*> allowed) {
    // A value that is not a string throws a json exception here, which scenario_from_json rewraps
    // with the key.
    const std::string text = value.get<std::string>();
    for (const char* a : allowed) {
        // Exact match, case included: "Image" is refused where "image" is allowed.
        if (text == a) {
            return text;
        }
    }
    // For {"login_button": "big"} the text is: scenario key login_button: unknown value "big". It
    // already names the key, so it needs no rewrapping further up.
    throw std::invalid_argument("scenario key " + key + ": unknown value \"" + text + "\"");
}

// Reads an object of names to numbers, such as {"usrrsv": 200}. A string like "200" is not
// converted but throws from get.
std::map<std::string, int> int_map(const json& value) {
    std::map<std::string, int> out;
    for (const auto& [k, v] : value.items()) {
        out[k] = v.get<int>();
    }
    return out;
}

// Same walk as int_map, but each value must be a JSON string.
std::map<std::string, std::string> text_map(const json& value) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : value.items()) {
        out[k] = v.get<std::string>();
    }
    return out;
}

// Each value must be an array, even for one number: {"usrrsv": [1, 3]} is accepted, {"usrrsv": 1}
// throws.
std::map<std::string, std::vector<int>> int_list_map(const json& value) {
    std::map<std::string, std::vector<int>> out;
    for (const auto& [k, v] : value.items()) {
        out[k] = v.get<std::vector<int>>();
    }
    return out;
}

// Fills only the fields given; the others keep the defaults of StagedRows. Field names are checked
// as strictly as the top-level keys.
StagedRows staged_from_json(const json& value) {
    StagedRows s;
    for (const auto& [k, v] : value.items()) {
        if (k == "interval_ms") {
            s.interval_ms = v.get<int>();
        } else if (k == "initial") {
            s.initial = v.get<int>();
        } else if (k == "stop_after") {
            // JSON null is stored as -1. The writer outputs that -1 as a number, which reads back
            // to the same value.
            s.stop_after = v.is_null() ? -1 : v.get<int>();
        } else {
            // Catches a misspelt field, which would otherwise be dropped silently and leave the
            // default in force.
            throw std::invalid_argument("scenario key staged_rows: unknown field " + k);
        }
    }
    return s;
}

} // namespace

Scenario scenario_from_json(const json& input) {
    Scenario s;
    // Defaults come from the Scenario type itself. A JSON null returns them unchanged, so having
    // no scenario at all is valid input, whereas an array, string or number is refused just below.
    if (input.is_null()) {
        return s;
    }
    if (!input.is_object()) {
        throw std::invalid_argument("scenario must be a JSON object");
    }
    using Setter = std::function<void(const json&)>;
    // One setter per accepted key, rebuilt on every call because the lambdas hold a reference to
    // the local s; they must not outlive this function. The key inside each choice call is used
    // only for the error text and has to repeat the map key by hand.
    const std::map<std::string, Setter> setters = {
        {"slow_ms", [&](const json& v) { s.slow_ms = int_map(v); }},
        {"slow_before_ms", [&](const json& v) { s.slow_before_ms = int_map(v); }},
        {"stream_pause_ms", [&](const json& v) { s.stream_pause_ms = int_map(v); }},
        {"staged_rows",
         [&](const json& v) {
             // Two levels: the outer object is keyed by page, and each inner object is one
             // StagedRows. An unknown field in any of them rejects the whole scenario.
             for (const auto& [page, spec] : v.items()) {
                 s.staged_rows[page] = staged_from_json(spec);
             }
         }},
        {"alerts", [&](const json& v) { s.alerts = text_map(v); }},
        {"first_visit_redirect",
         [&](const json& v) {
             s.first_visit_redirect = choice(v, "first_visit_redirect", {"off", "once", "always"});
         }},
        {"login_fields",
         [&](const json& v) {
             // These variants must match the branches of login_fields_markup and
             // login_field_names; "userid" is the fallback of both.
             s.login_fields = choice(v, "login_fields", {"userid", "usercd", "ids", "hidden_first"});
         }},
        {"login_button",
         [&](const json& v) {
             // "input" has no branch in login_button_markup and is its fallback. "none" also
             // switches off login_button_delay_ms.
             s.login_button = choice(v, "login_button", {"input", "image", "button", "id", "none"});
         }},
        {"login_button_delay_ms", [&](const json& v) { s.login_button_delay_ms = v.get<int>(); }},
        {"login_form_delay_ms", [&](const json& v) { s.login_form_delay_ms = v.get<int>(); }},
        {"refuse_login", [&](const json& v) { s.refuse_login = v.get<bool>(); }},
        {"refuse_message", [&](const json& v) { s.refuse_message = v.get<std::string>(); }},
        {"error_style",
         [&](const json& v) {
             // "plain" is not offered for the login page, although error_markup knows it;
             // reserve_error_style accepts it.
             s.error_style = choice(v, "error_style", {"font", "error_class", "error_id", "msg_error", "error_msg"});
         }},
        {"login_notice", [&](const json& v) { s.login_notice = v.get<std::string>(); }},
        {"logout_delay_ms", [&](const json& v) { s.logout_delay_ms = v.get<int>(); }},
        {"password_with_logout", [&](const json& v) { s.password_with_logout = v.get<bool>(); }},
        {"logout_style",
         [&](const json& v) {
             s.logout_style = choice(v, "logout_style", {"link", "button", "image"});
         }},
        {"table_class", [&](const json& v) { s.table_class = v.get<std::string>(); }},
        {"site_renewal",
         [&](const json& v) {
             s.site_renewal = choice(v, "site_renewal", {"off", "table", "titles"});
         }},
        {"count_digits",
         [&](const json& v) {
             // "none" drops the count line from the loan and reservation lists, and also makes an
             // empty list print its message whatever zero_style says.
             s.count_digits = choice(v, "count_digits", {"ascii", "fullwidth", "none"});
         }},
        {"loan_count_noun",
         [&](const json& v) {
             // Noun and unit are set apart from each other, so all four combinations can appear in
             // the loan count sentence.
             s.loan_count_noun = choice(v, "loan_count_noun", {"資料", "書誌"});
         }},
        {"loan_count_unit",
         [&](const json& v) {
             s.loan_count_unit = choice(v, "loan_count_unit", {"冊", "件"});
         }},
        {"zero_style",
         [&](const json& v) {
             // Applies to the empty loan and reservation lists; the history list has a fixed
             // message.
             s.zero_style = choice(v, "zero_style", {"count", "message", "both"});
         }},
        {"loan_zero_message", [&](const json& v) { s.loan_zero_message = v.get<std::string>(); }},
        {"reservation_zero_message", [&](const json& v) { s.reservation_zero_message = v.get<std::string>(); }},
        {"header_colspan", [&](const json& v) { s.header_colspan = v.get<bool>(); }},
        {"date_padded", [&](const json& v) { s.date_padded = v.get<bool>(); }},
        {"extension_flow",
         [&](const json& v) {
             s.extension_flow = choice(v, "extension_flow", {"confirm", "direct", "result"});
         }},
        {"extend_confirm_dialog", [&](const json& v) { s.extend_confirm_dialog = v.get<std::string>(); }},
        {"extension_days", [&](const json& v) { s.extension_days = v.get<int>(); }},
        {"max_extensions", [&](const json& v) { s.max_extensions = v.get<int>(); }},
        {"extension_count_column", [&](const json& v) { s.extension_count_column = v.get<bool>(); }},
        {"single_hit_detail", [&](const json& v) { s.single_hit_detail = v.get<bool>(); }},
        {"isbn_in_rows", [&](const json& v) { s.isbn_in_rows = v.get<bool>(); }},
        {"result_overflow", [&](const json& v) { s.result_overflow = v.get<bool>(); }},
        {"narrow_button_disabled", [&](const json& v) { s.narrow_button_disabled = v.get<bool>(); }},
        {"detail_actions_delay_ms", [&](const json& v) { s.detail_actions_delay_ms = v.get<int>(); }},
        {"reserve_reauth",
         [&](const json& v) {
             s.reserve_reauth = choice(v, "reserve_reauth", {"off", "before_confirm", "after_confirm"});
         }},
        {"reserve_confirm_dialog", [&](const json& v) { s.reserve_confirm_dialog = v.get<std::string>(); }},
        {"reserve_done_alert", [&](const json& v) { s.reserve_done_alert = v.get<std::string>(); }},
        {"reserve_outcome",
         [&](const json& v) {
             s.reserve_outcome = choice(v, "reserve_outcome", {"success", "error", "silent", "not_reflected"});
         }},
        {"reservation_limit", [&](const json& v) { s.reservation_limit = v.get<int>(); }},
        {"cancel_flow",
         [&](const json& v) {
             s.cancel_flow = choice(v, "cancel_flow", {"page", "dialog", "direct"});
         }},
        {"cancel_outcome",
         [&](const json& v) {
             s.cancel_outcome = choice(v, "cancel_outcome", {"removed", "marked", "stays"});
         }},
        {"cancel_confirm_page",
         [&](const json& v) {
             s.cancel_confirm_page =
                 choice(v, "cancel_confirm_page", {"form", "other_number", "two_buttons", "other_label"});
         }},
        {"reflect_after_reads", [&](const json& v) { s.reflect_after_reads = v.get<int>(); }},
        {"fail_reads", [&](const json& v) { s.fail_reads = int_list_map(v); }},
        {"search_form_kw2", [&](const json& v) { s.search_form_kw2 = v.get<bool>(); }},
        {"result_overflow_over", [&](const json& v) { s.result_overflow_over = v.get<int>(); }},
        {"result_count_style",
         [&](const json& v) {
             s.result_count_style = choice(v, "result_count_style", {"ascii", "fullwidth", "none"});
         }},
        {"result_count_shown", [&](const json& v) { s.result_count_shown = v.get<int>(); }},
        {"no_hit_text",
         [&](const json& v) {
             s.no_hit_text = choice(v, "no_hit_text", {"both", "count", "not_found", "no_material"});
         }},
        {"narrow_display",
         [&](const json& v) {
             s.narrow_display = choice(v, "narrow_display", {"condition", "count_only"});
         }},
        {"result_churn_ms", [&](const json& v) { s.result_churn_ms = v.get<int>(); }},
        {"confirm_button",
         [&](const json& v) {
             // "input" is the fallback of confirm_control, so a new choice added here without a
             // branch there would look just like it.
             s.confirm_button = choice(v, "confirm_button", {"input", "image", "image_bare", "link", "apply"});
         }},
        {"reserve_done_text", [&](const json& v) { s.reserve_done_text = v.get<std::string>(); }},
        {"reserve_error_message", [&](const json& v) { s.reserve_error_message = v.get<std::string>(); }},
        {"reserve_error_style",
         [&](const json& v) {
             s.reserve_error_style = choice(
                 v, "reserve_error_style", {"font", "error_class", "error_id", "msg_error", "error_msg", "plain"});
         }},
        {"reserve_intermediate",
         [&](const json& v) {
             // The intermediate page tests only for "cart" and uses its confirmation wording
             // otherwise.
             s.reserve_intermediate = choice(v, "reserve_intermediate", {"off", "cart", "confirm"});
         }},
        {"cart_extra_rows", [&](const json& v) { s.cart_extra_rows = v.get<int>(); }},
        {"cart_select_all",
         [&](const json& v) {
             s.cart_select_all = choice(v, "cart_select_all", {"off", "header", "footer", "outside"});
         }},
        {"cart_ticked", [&](const json& v) { s.cart_ticked = v.get<bool>(); }},
        {"order_options",
         [&](const json& v) {
             s.order_options = choice(v, "order_options", {"full", "short", "text"});
         }},
        {"ordered_dialogs",
         [&](const json& v) {
             s.ordered_dialogs =
                 choice(v, "ordered_dialogs", {"normal", "done_only", "double_confirm", "error", "select_message"});
         }},
        {"ordered_confirm_dialog", [&](const json& v) { s.ordered_confirm_dialog = v.get<std::string>(); }},
        {"ordered_done_alert", [&](const json& v) { s.ordered_done_alert = v.get<std::string>(); }},
        {"ordered_reauth", [&](const json& v) { s.ordered_reauth = v.get<bool>(); }},
        {"dialog_noise",
         [&](const json& v) {
             s.dialog_noise = choice(v, "dialog_noise", {"off", "huge", "control"});
         }},
        {"dialog_burst", [&](const json& v) { s.dialog_burst = v.get<int>(); }},
    };
    // Each key sets its own field, so the order of the keys does not matter.
    for (const auto& [key, value] : input.items()) {
        const auto it = setters.find(key);
        // Unknown keys are errors rather than ignored, so a typing mistake cannot pass as a
        // scenario that runs with defaults.
        if (it == setters.end()) {
            throw std::invalid_argument("unknown scenario key: " + key);
        }
        try {
            // If a setter throws, s is discarded with the call, and no caller receives a
            // half-filled scenario.
            it->second(value);
        } catch (const json::exception& e) {
            // Type errors from the JSON library do not say which setting was at fault, so the key
            // is put in front. The invalid_argument errors from choice and staged_from_json are
            // not json exceptions and pass through as they are.
            throw std::invalid_argument("scenario key " + key + ": " + e.what());
        }
    }
    return s;
}

// Writes every setting that has a setter, defaults included, under the same key, so the result is
// a full scenario rather than a list of changes.
json scenario_to_json(const Scenario& s) {
    // Starts as an object so that a scenario without staged rows gives {} and not null.
    json staged = json::object();
    for (const auto& [page, st] : s.staged_rows) {
        // Built by hand, as the struct is spelled out field by field; the names must match those
        // staged_from_json accepts.
        staged[page] = {{"interval_ms", st.interval_ms}, {"initial", st.initial}, {"stop_after", st.stop_after}};
    }
    // The library turns this list into an object because each element is a pair that starts with a
    // string. One entry of another shape would make the whole result an array.
    return json{
        {"slow_ms", s.slow_ms},
        {"slow_before_ms", s.slow_before_ms},
        {"stream_pause_ms", s.stream_pause_ms},
        {"staged_rows", staged},
        {"alerts", s.alerts},
        {"first_visit_redirect", s.first_visit_redirect},
        {"login_fields", s.login_fields},
        {"login_button", s.login_button},
        {"login_button_delay_ms", s.login_button_delay_ms},
        {"login_form_delay_ms", s.login_form_delay_ms},
        {"refuse_login", s.refuse_login},
        {"refuse_message", s.refuse_message},
        {"error_style", s.error_style},
        {"login_notice", s.login_notice},
        {"logout_delay_ms", s.logout_delay_ms},
        {"password_with_logout", s.password_with_logout},
        {"logout_style", s.logout_style},
        {"table_class", s.table_class},
        {"site_renewal", s.site_renewal},
        {"count_digits", s.count_digits},
        {"loan_count_noun", s.loan_count_noun},
        {"loan_count_unit", s.loan_count_unit},
        {"zero_style", s.zero_style},
        {"loan_zero_message", s.loan_zero_message},
        {"reservation_zero_message", s.reservation_zero_message},
        {"header_colspan", s.header_colspan},
        {"date_padded", s.date_padded},
        {"extension_flow", s.extension_flow},
        {"extend_confirm_dialog", s.extend_confirm_dialog},
        {"extension_days", s.extension_days},
        {"max_extensions", s.max_extensions},
        {"extension_count_column", s.extension_count_column},
        {"single_hit_detail", s.single_hit_detail},
        {"isbn_in_rows", s.isbn_in_rows},
        {"result_overflow", s.result_overflow},
        {"narrow_button_disabled", s.narrow_button_disabled},
        {"detail_actions_delay_ms", s.detail_actions_delay_ms},
        {"reserve_reauth", s.reserve_reauth},
        {"reserve_confirm_dialog", s.reserve_confirm_dialog},
        {"reserve_done_alert", s.reserve_done_alert},
        {"reserve_outcome", s.reserve_outcome},
        {"reservation_limit", s.reservation_limit},
        {"cancel_flow", s.cancel_flow},
        {"cancel_outcome", s.cancel_outcome},
        {"cancel_confirm_page", s.cancel_confirm_page},
        {"reflect_after_reads", s.reflect_after_reads},
        {"fail_reads", s.fail_reads},
        {"search_form_kw2", s.search_form_kw2},
        {"result_overflow_over", s.result_overflow_over},
        {"result_count_style", s.result_count_style},
        {"result_count_shown", s.result_count_shown},
        {"no_hit_text", s.no_hit_text},
        {"narrow_display", s.narrow_display},
        {"result_churn_ms", s.result_churn_ms},
        {"confirm_button", s.confirm_button},
        {"reserve_done_text", s.reserve_done_text},
        {"reserve_error_message", s.reserve_error_message},
        {"reserve_error_style", s.reserve_error_style},
        {"reserve_intermediate", s.reserve_intermediate},
        {"cart_extra_rows", s.cart_extra_rows},
        {"cart_select_all", s.cart_select_all},
        {"cart_ticked", s.cart_ticked},
        {"order_options", s.order_options},
        {"ordered_dialogs", s.ordered_dialogs},
        {"ordered_confirm_dialog", s.ordered_confirm_dialog},
        {"ordered_done_alert", s.ordered_done_alert},
        {"ordered_reauth", s.ordered_reauth},
        {"dialog_noise", s.dialog_noise},
        {"dialog_burst", s.dialog_burst},
    };
}

// Changes target in place. The result is not validated, so pass it to scenario_from_json to find
// unknown keys or wrong types.
void merge_scenario_json(json& target, const json& patch) {
    // Anything that is not an object, null included, is replaced by an empty one, and its old
    // content is lost.
    if (!target.is_object()) {
        target = json::object();
    }
    // Follows JSON Merge Patch: nested objects merge, other values replace, and null deletes.
    // Patching {"slow_ms": {"a": 100}, "dialog_burst": 2} with {"slow_ms": {"b": 50},
    // "dialog_burst": null} leaves {"slow_ms": {"a": 100, "b": 50}}, and dialog_burst returns to
    // its default on the next read. Arrays are replaced whole, so a new fail_reads list for a page
    // does not extend the old one. A patch that is not an object replaces target entirely.
    target.merge_patch(patch);
}

} // namespace shelfwise::demo_opac
