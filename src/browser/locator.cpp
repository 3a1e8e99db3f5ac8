// SPDX-License-Identifier: GPL-3.0-or-later
#include "locator.h"

#include "driver_errors.h"
#include "page.h"

#include <chrono>
#include <thread>

#include <foundation/errors.h>

namespace shelfwise::browser {

namespace {

using clock = std::chrono::steady_clock;

// Never returns less than 1, even for a deadline already passed: 40 ms ahead gives about 40, 300
// ms late gives 1. The floor matters because Page::resolve_timeout reads a negative number as "use
// the default", which would turn an expired deadline into a whole new wait.
int remaining_ms(clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 1));
}

// Errors that only say the page moved on underneath a query; an action's wait retries them.
bool is_transient(const std::exception& e) {
    // The browser's wording is all a ProtocolError carries, so the decision rests on matching
    // parts of that text.
    const std::string text = e.what();
    for (const char* words : {"Execution context was destroyed",
                              "Cannot find context",
                              "Inspected target navigated",
                              "script context",
                              "Target closed"}) {
        if (text.find(words) != std::string::npos) {
            // A closed target cannot come back, so its text answers false even though it is in the
            // list. It stands last, so a message that also holds an earlier phrase still counts as
            // transient.
            return std::string(words) != "Target closed";
        }
    }
    return false;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

// Nothing is sent to the page here, so a malformed selector shows up only at the first query. The
// page pointer is not owned: the Page has to outlive this locator and every locator derived from
// it.
Locator::Locator(Page* page, const std::string& selectors) : page_(page), steps_(json::array()) {
    steps_.push_back({{"selector", selectors}, {"nth", nullptr}});
}

Locator Locator::locator(const std::string& selectors) const {
    Locator child = *this;
    // A new step searches inside every match of the steps before it, after their nth has been
    // applied. The parent locator stays as it was, since only the copy grows.
    child.steps_.push_back({{"selector", selectors}, {"nth", nullptr}});
    return child;
}

Locator Locator::nth(int index) const {
    Locator child = *this;
    auto& last = child.steps_.back();
    // The first nth fills the open slot of the last step: locator("li").nth(2) is one step with
    // nth 2. A further .nth(0) must not overwrite that 2, so it becomes a step of its own that
    // picks from the single element left.
    if (last["nth"].is_null()) {
        last["nth"] = index;
    } else {
        // nth of an nth: the single element when index is 0 or -1, else nothing
        child.steps_.push_back({{"selector", ":scope"}, {"nth", index}});
    }
    return child;
}

std::string Locator::describe() const {
    std::string text;
    for (const auto& step : steps_) {
        const std::string selector = step["selector"].get<std::string>();
        // A ":scope" step comes from a repeated nth and prints only its index, so the chain reads
        // as it was written: "locator('li').nth(2).nth(0)".
        if (selector != ":scope") {
            text += text.empty() ? "locator(" + quoted(selector) + ")" : ".locator(" + quoted(selector) + ")";
        }
        if (!step["nth"].is_null()) {
            text += ".nth(" + std::to_string(step["nth"].get<int>()) + ")";
        }
    }
    return text;
}

// `extra` has to be a JSON object, because the steps and the operation are added to it as members.
// An exception thrown by the script, such as one for a malformed :has-text(), arrives as
// EvaluationError; the waiting loops below do not catch that kind, so a bad selector ends a wait
// at once.
json Locator::query(const std::string& op, json extra, int timeout_ms) const {
    extra["steps"] = steps_;
    extra["op"] = op;
    return page_->evaluate(locator_script(), extra, timeout_ms);
}

// Looks once and does not wait for a match: an empty page gives 0 right away. The timeout covers
// only the wait for a script context and the evaluation itself.
int Locator::count(int timeout_ms) const {
    return query("count", json::object(), timeout_ms).get<int>();
}
int Locator::first_visible_index(int timeout_ms) const {
    return query("first_visible", json::object(), timeout_ms).get<int>();
}
bool Locator::is_visible(int timeout_ms) const {
    return query("visible", json::object(), timeout_ms).get<bool>();
}
bool Locator::is_enabled(int timeout_ms) const {
    return query("enabled", json::object(), timeout_ms).get<bool>();
}
bool Locator::is_checked(int timeout_ms) const {
    return query("checked", json::object(), timeout_ms).get<bool>();
}

namespace {

std::string found_value(const json& reply, const std::string& what) {
    if (!reply.value("found", false)) {
        throw ElementError("No element matches " + what);
    }
    // An element was found, but its value may still be null or of another type; that reads as an
    // empty text and is not treated as a missing element.
    return reply["value"].is_string() ? reply["value"].get<std::string>() : std::string();
}

} // namespace

std::string Locator::inner_text(int timeout_ms) const {
    return found_value(query("inner_text", json::object(), timeout_ms), describe());
}

std::string Locator::text_content(int timeout_ms) const {
    return found_value(query("text_content", json::object(), timeout_ms), describe());
}

std::string Locator::input_value(int timeout_ms) const {
    return found_value(query("input_value", json::object(), timeout_ms), describe());
}

std::optional<std::string> Locator::get_attribute(const std::string& name, int timeout_ms) const {
    const json reply = query("attribute", {{"name", name}}, timeout_ms);
    if (!reply.value("found", false)) {
        throw ElementError("No element matches " + describe());
    }
    // found_value() is not used here because the difference matters: an attribute that is present
    // but empty gives "", while an element without the attribute gives nullopt.
    if (reply["value"].is_string()) {
        return reply["value"].get<std::string>();
    }
    return std::nullopt;
}

std::vector<std::string> Locator::all_inner_texts(int timeout_ms) const {
    std::vector<std::string> texts;
    for (const auto& text : query("all_inner_texts", json::object(), timeout_ms)) {
        // An entry that is not a string becomes an empty text instead of being dropped, so
        // position i of the result still belongs to match i.
        texts.push_back(text.is_string() ? text.get<std::string>() : std::string());
    }
    return texts;
}

json Locator::prepare_action(const std::string& action, json extra, int timeout_ms, int shown_timeout_ms) const {
    const int timeout = page_->resolve_timeout(timeout_ms);
    // A click limited to 30000 ms whose second round has 12000 ms left passes 12000 as the wait
    // and 30000 as the limit to show, so the message names the limit the caller set.
    const int shown = shown_timeout_ms > 0 ? shown_timeout_ms : timeout;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    extra["action"] = action;
    std::string last_state = "missing";
    while (true) {
        try {
            // Each attempt acts on the page as well as testing it: it scrolls the element to the
            // centre and, depending on the action, focuses it, empties it or installs the click
            // guard. Any state other than "ok" and "error" leads to another round.
            json reply = query("prepare", extra, remaining_ms(deadline));
            last_state = reply.value("state", std::string("missing"));
            if (last_state == "ok") {
                return reply;
            }
            if (last_state == "error") {
                throw ElementError(reply.value("message", std::string("unsupported element")) + ": " + describe());
            }
        } catch (const TimeoutError&) {
            // The evaluation's own time-out is swallowed, so that the error below can name the
            // locator and the awaited condition instead.
            last_state = "unanswered";
        } catch (const ProtocolError& e) {
            if (!is_transient(e)) {
                throw;
            }
        }
        // The deadline is tested after an attempt, so even a 1 ms limit gets one try.
        if (clock::now() >= deadline) {
            const std::string wanted = action == "scroll" ? "visible" : "visible and enabled";
            throw TimeoutError("Timeout " + std::to_string(shown) + "ms exceeded while waiting for " + describe() +
                               " to be " + wanted + " (" + last_state + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, remaining_ms(deadline))));
    }
}

bool Locator::click_reached_another(const std::chrono::steady_clock::time_point& deadline) const {
    try {
        // Asking also removes the guard from the page, so the answer can be had once per click.
        // With 28000 ms left the wait is capped at 2000; with 700 left it is about 700.
        return query("click_result", json::object(), std::max(1, std::min(2000, remaining_ms(deadline))))
            .value("blocked", false);
    } catch (const std::exception&) {
        return false; // the click led to another page: it reached its element
    }
}

void Locator::click(int timeout_ms) const {
    // The slow-motion pause comes before the deadline is set, so it does not use up the caller's
    // time.
    page_->slow_down();
    const int timeout = page_->resolve_timeout(timeout_ms);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        // The point is worked out afresh in every round: a blocked click means the element is no
        // longer where the previous round found it.
        const json point = prepare_action("click", json::object(), std::max(1, remaining_ms(deadline)), timeout);
        page_->mouse_click(point["x"].get<double>(), point["y"].get<double>(), remaining_ms(deadline));
        if (!click_reached_another(deadline)) {
            return;
        }
        if (clock::now() >= deadline) {
            throw TimeoutError("Timeout " + std::to_string(timeout) + "ms exceeded while clicking " + describe() +
                               ": the page moved, and the click reached another element");
        }
    }
}

void Locator::fill(const std::string& value, int timeout_ms) const {
    page_->slow_down();
    const int timeout = page_->resolve_timeout(timeout_ms);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    prepare_action("fill", json::object(), timeout);
    // The "fill" preparation has already focused the field, emptied it and fired an input event,
    // so an empty value needs no typing. insert_text is given no element and depends on that
    // focus.
    if (!value.empty()) {
        page_->insert_text(value, remaining_ms(deadline));
    }
    // Setting a value from a script fires no change event, so this last step sends it after the
    // text is in place.
    query("finish_fill", json::object(), remaining_ms(deadline));
}

void Locator::press(const std::string& key, int timeout_ms) const {
    page_->slow_down();
    const int timeout = page_->resolve_timeout(timeout_ms);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    prepare_action("press", json::object(), timeout);
    // press_key is told only the key; the preparation's focus() decides which element receives it.
    page_->press_key(key, remaining_ms(deadline));
}

void Locator::set_checked(bool checked, int timeout_ms) const {
    page_->slow_down();
    const int timeout = page_->resolve_timeout(timeout_ms);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        const json state = prepare_action("check", {{"want", checked}}, std::max(1, remaining_ms(deadline)), timeout);
        // When the box already has the wanted state, the script returns without installing a
        // guard, and no click is made; clicking would toggle it the wrong way.
        if (state.value("checked", false) == checked) {
            return;
        }
        page_->mouse_click(state["x"].get<double>(), state["y"].get<double>(), remaining_ms(deadline));
        if (!click_reached_another(deadline)) {
            break;
        }
        if (clock::now() >= deadline) {
            throw TimeoutError("Timeout " + std::to_string(timeout) + "ms exceeded while clicking " + describe() +
                               ": the page moved, and the click reached another element");
        }
    }
    // The state is read again after the click, because a click need not change it: a selected
    // radio button stays selected, so unchecking one ends in this ElementError.
    if (is_checked(remaining_ms(deadline)) != checked) {
        throw ElementError("Clicking " + describe() + " did not change its checked state");
    }
}

std::vector<std::string> Locator::select_option(const std::vector<std::string>& values, int timeout_ms) const {
    page_->slow_down();
    const int timeout = page_->resolve_timeout(timeout_ms);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    std::string last_state;
    while (true) {
        // Finding, matching and selecting happen in one evaluation. "missing", "disabled" and
        // "no_match" are polled again, so options that the page fills in later are still found.
        const json reply = query("select", {{"values", values}}, remaining_ms(deadline));
        last_state = reply.value("state", std::string());
        if (last_state == "ok") {
            // These are option values, even where a label was asked for: "Germany" may come back
            // as "de". A single-choice list takes the first matching option in its own order, not
            // in the order of `values`.
            return reply["selected"].get<std::vector<std::string>>();
        }
        if (last_state == "error") {
            throw ElementError(reply.value("message", std::string()) + ": " + describe());
        }
        if (clock::now() >= deadline) {
            throw TimeoutError("Timeout " + std::to_string(timeout) + "ms exceeded while selecting an option of " +
                               describe() + " (" + last_state + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, remaining_ms(deadline))));
    }
}

void Locator::scroll_into_view(int timeout_ms) const {
    // The "scroll" action skips the enabled test, so disabled elements can be scrolled to as well.
    // The timeout is passed on unresolved because prepare_action resolves it.
    prepare_action("scroll", json::object(), timeout_ms);
}

void Locator::wait_for(bool visible, int timeout_ms) const {
    const int timeout = page_->resolve_timeout(timeout_ms);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        try {
            // No match counts as not visible, so waiting for hidden returns at once when the
            // element is absent.
            if (is_visible(remaining_ms(deadline)) == visible) {
                return;
            }
        } catch (const ProtocolError& e) {
            if (!is_transient(e)) {
                throw;
            }
        }
        if (clock::now() >= deadline) {
            throw TimeoutError("Timeout " + std::to_string(timeout) + "ms exceeded while waiting for " + describe() +
                               (visible ? " to be visible" : " to be hidden"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, remaining_ms(deadline))));
    }
}

json Locator::evaluate(const std::string& script, const json& arg, int timeout_ms) const {
    // The "handle" operation gives the element itself, which stays inside the page:
    // evaluate_on_element passes it straight to `script` in the same call. There is no wait for a
    // match; none found raises ElementError.
    json locate = {{"steps", steps_}, {"op", "handle"}};
    return page_->evaluate_on_element(locator_script(), locate, script, arg, timeout_ms);
}

} // namespace shelfwise::browser
