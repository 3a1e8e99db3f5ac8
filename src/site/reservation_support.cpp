// SPDX-License-Identifier: GPL-3.0-or-later
// Shared rules and page helpers of the reservation submission.

#include "reservation_support.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>

namespace shelfwise::reservation_support {

namespace {

using clock = std::chrono::steady_clock;

// Matches bytes as they stand, case included, so a caller that wants any case lowers the text
// first, as masked_input does.
bool contains_any(const std::string& haystack, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (haystack.find(w) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Covers U+0000 to U+001F, DEL and U+0080 to U+009F. Tab and line breaks are among them, which is
// how log_text gets a single line out of several.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of Japanese text would be where char is signed.
std::string lower_ascii(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

bool is_tag_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// One attribute of a tag as written: its name in lower case and where its value lies (the
// characters between the quotes, or the bare word).
struct TagAttribute {
    std::string name;
    // npos marks an attribute written without a value, such as a bare "disabled"; an empty value
    // such as value="" has begin equal to end instead.
    std::size_t value_begin = std::string::npos;
    std::size_t value_end = std::string::npos;
};

// Reads the attributes of the tag whose name ends at `pos`; returns the position after the tag.
std::size_t read_tag_attributes(const std::string& html, std::size_t pos, std::vector<TagAttribute>& attributes) {
    // The offsets stored in the attributes index html itself, so mask_debug_html can copy
    // everything around a value unchanged. A tag that is never closed ends at the end of the text.
    const std::size_t n = html.size();
    while (pos < n) {
        while (pos < n && (is_tag_space(html[pos]) || html[pos] == '/')) {
            ++pos;
        }
        if (pos >= n) {
            break;
        }
        // A '>' ends the tag only here, between attributes. One inside quotes is skipped together
        // with its value, so value="a>b" does not cut the tag short.
        if (html[pos] == '>') {
            return pos + 1;
        }
        TagAttribute attribute;
        const std::size_t name_begin = pos;
        while (pos < n && !is_tag_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') {
            ++pos;
        }
        attribute.name = lower_ascii(html.substr(name_begin, pos - name_begin));
        // Looks past spaces for a '=' without moving pos. In "checked name=x" the character found
        // is 'n', so "checked" gets no value and "name" is read as an attribute of its own.
        std::size_t look = pos;
        while (look < n && is_tag_space(html[look])) {
            ++look;
        }
        if (look < n && html[look] == '=') {
            pos = look + 1;
            while (pos < n && is_tag_space(html[pos])) {
                ++pos;
            }
            if (pos < n && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos];
                attribute.value_begin = pos + 1;
                // A quote that is never closed makes the value run to the end of the text, so when
                // the value is masked, all that follows goes with it.
                const std::size_t close = html.find(quote, pos + 1);
                attribute.value_end = close == std::string::npos ? n : close;
                pos = close == std::string::npos ? n : close + 1;
            } else {
                attribute.value_begin = pos;
                while (pos < n && !is_tag_space(html[pos]) && html[pos] != '>') {
                    ++pos;
                }
                attribute.value_end = pos;
            }
        }
        if (pos == name_begin) {
            ++pos; // a stray character such as '=' on its own
        }
        attributes.push_back(std::move(attribute));
    }
    return n;
}

// Needs the complete attribute list, because "value" may stand before the "type" or "name" that
// decides. One match is enough: type "Password" counts after lowering, and so does a name that
// merely contains a word, such as "userId".
bool masked_input(const std::string& html, const std::vector<TagAttribute>& attributes) {
    for (const auto& a : attributes) {
        if (a.value_begin == std::string::npos) {
            continue;
        }
        const std::string value = lower_ascii(html.substr(a.value_begin, a.value_end - a.value_begin));
        if (a.name == "type" && text::strip(value) == "password") {
            return true;
        }
        if ((a.name == "name" || a.name == "id") && contains_any(value, {"pass", "user", "card", "login"})) {
            return true;
        }
    }
    return false;
}

bool starts_input_tag(const std::string& html, std::size_t at) {
    static const std::string open = "<input";
    // Asks for one character beyond "<input", which keeps the loop and the read of next within the
    // text. That next character must end the name, so "<inputs" is not taken for an input tag.
    if (html.size() < at + open.size() + 1) {
        return false;
    }
    for (std::size_t k = 0; k < open.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(html[at + k])) != open[k]) {
            return false;
        }
    }
    const char next = html[at + open.size()];
    return is_tag_space(next) || next == '>' || next == '/';
}

// Rounds toward zero, so less than a millisecond left already reads as 0, and a deadline that has
// passed gives a negative number.
long long ms_until(clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
}

} // namespace

std::string log_text(const std::string& raw, std::size_t limit) {
    std::u32string cleaned = text::to_u32(text::sanitize_utf8(raw));
    // Control characters become spaces before the whitespace is collapsed, so words on two lines
    // stay apart instead of running together. The cut comes last and applies to the cleaned line;
    // a limit of 0 cuts nothing.
    for (char32_t& c : cleaned) {
        if (is_control(c)) {
            c = U' ';
        }
    }
    std::string line = text::collapse_whitespace(text::from_u32(cleaned));
    if (limit > 0 && text::length(line) > limit) {
        line = text::slice(line, 0, static_cast<long>(limit));
    }
    return line;
}

std::string visible_actions_line(const std::vector<std::string>& labels) {
    std::vector<std::string> kept;
    for (const auto& raw : labels) {
        // A label longer than a page's controls ever carry cannot be told apart from page text.
        const std::string label = log_text(raw, 400);
        if (label.empty() || !contains_any(label, {"予約", "確定", "申込", "カート", "ログイン"})) {
            continue;
        }
        // Compared after cleaning, so two labels that differ only in line breaks or runs of spaces
        // are listed once. The first six distinct labels are kept in page order.
        if (std::find(kept.begin(), kept.end(), label) != kept.end()) {
            continue;
        }
        kept.push_back(label);
        if (kept.size() == 6) {
            break;
        }
    }
    if (kept.empty()) {
        return "画面上に予約確定に使えそうなボタンを検出できませんでした";
    }
    std::string joined;
    for (const auto& label : kept) {
        joined += (joined.empty() ? "" : " / ") + label;
    }
    return "画面上の操作候補: " + text::slice(joined, 0, 240);
}

std::string unconfirmed_page_line(const std::string& url, const std::string& page_text) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    const std::string body = text::sanitize_utf8(page_text);
    // The last line moves start to one past the size, which ends the loop; a start equal to the
    // size is still a valid, empty line. A "\r\n" pair gives an empty line between its two
    // characters, which is skipped below.
    while (start <= body.size() && kept.size() < 4) {
        std::size_t end = body.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string line = log_text(body.substr(start, end - start), 400);
        start = end + 1;
        if (line.empty() ||
            !contains_any(line, {"予約", "申込", "受付", "できません", "エラー", "上限", "失敗", "完了", "確定"})) {
            continue;
        }
        if (std::find(kept.begin(), kept.end(), line) == kept.end()) {
            kept.push_back(line);
        }
    }
    std::string detail;
    for (const auto& line : kept) {
        detail += (detail.empty() ? "" : " / ") + line;
    }
    detail = detail.empty() ? "結果を示す文言を検出できません" : text::slice(detail, 0, 240);
    // Keeps what follows the last slash: "a/b/list.do" gives "list.do". An address without a slash
    // is used whole.
    const auto slash = url.rfind('/');
    const std::string screen = log_text(slash == std::string::npos ? url : url.substr(slash + 1), 240);
    return messages::unconfirmed_screen_line(screen, detail);
}

// Masks by the length of a whole run of digits: 7 digits are replaced, while a 4-digit year and a
// 13-digit number stay as they are. The work is done on code points, so a multi-byte digit counts
// as one.
std::string mask_number_runs(const std::string& raw) {
    const std::u32string s = text::to_u32(text::sanitize_utf8(raw));
    static const std::u32string mask = text::to_u32("***MASKED_NUMBER***");
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (!text::is_unicode_digit(s[i])) {
            out.push_back(s[i++]);
            continue;
        }
        // The run is measured to its end before anything is written. Otherwise the first 12 digits
        // of a 13-digit number would be masked and the last left over.
        std::size_t j = i;
        while (j < s.size() && text::is_unicode_digit(s[j])) {
            ++j;
        }
        const std::size_t run = j - i;
        if (run >= 6 && run <= 12) {
            out += mask;
        } else {
            out.append(s, i, run);
        }
        i = j;
    }
    return text::from_u32(out);
}

// Works in two passes: first the values of the input tags that masked_input picks are replaced,
// then mask_number_runs goes over the whole result. Markup that is not masked is copied byte for
// byte, so the saved page keeps its structure.
std::string mask_debug_html(const std::string& html) {
    std::string out;
    out.reserve(html.size());
    std::size_t pos = 0;
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        if (lt == std::string::npos) {
            out.append(html, pos, std::string::npos);
            break;
        }
        out.append(html, pos, lt - pos);
        if (!starts_input_tag(html, lt)) {
            // Only the '<' is copied and the search goes on right behind it, so an input tag that
            // follows inside other markup is still found.
            out.push_back('<');
            pos = lt + 1;
            continue;
        }
        std::vector<TagAttribute> attributes;
        const std::size_t tag_end = read_tag_attributes(html, lt + 6, attributes);
        if (!masked_input(html, attributes)) {
            out.append(html, lt, tag_end - lt);
            pos = tag_end;
            continue;
        }
        // copied marks how far the source has been written out. For <input name="user" value="ab">
        // the text up to the opening quote is copied, ab is replaced, and the rest follows from
        // the closing quote. Attributes are in source order, so copied only moves forward, and a
        // repeated value attribute is masked too.
        std::size_t copied = lt;
        for (const auto& a : attributes) {
            if (a.name != "value" || a.value_begin == std::string::npos) {
                continue;
            }
            out.append(html, copied, a.value_begin - copied);
            out += "***MASKED***";
            copied = a.value_end;
        }
        out.append(html, copied, tag_end - copied);
        pos = tag_end;
    }
    // Runs last and over everything, so digits in plain text, scripts and inputs left unmasked are
    // covered as well.
    return mask_number_runs(out);
}

// Takes the dialogs in the order they appeared. nullopt means the sequence is still open and the
// next dialog is awaited; a returned step is the verdict. The accept check comes first because a
// dialog that was not accepted proves nothing, whatever its text says.
std::optional<OrderedDialogStep> OrderedDialogSequence::take(const CandidateDialogRecord& record) {
    if (!record.accept_success) {
        return OrderedDialogStep{OrderedOutcome::ACCEPT_FAILED,
                                 std::string("順番予約ダイアログのOK処理に失敗しました: type=") +
                                     to_text(record.classification)};
    }
    if (record.classification == DialogClass::CONFIRMATION) {
        if (confirmation_seen_) {
            return OrderedDialogStep{OrderedOutcome::UNEXPECTED_DIALOG,
                                     "順番予約の確認ダイアログが重複して表示されました"};
        }
        // The one piece of state: it lets a later success count, turns a second confirmation into
        // an unexpected dialog, and decides what at_limit reports.
        confirmation_seen_ = true;
        return std::nullopt;
    }
    if (record.classification == DialogClass::SUCCESS) {
        if (!confirmation_seen_) {
            return OrderedDialogStep{OrderedOutcome::SUCCESS_WITHOUT_CONFIRMATION,
                                     "確認前に完了ダイアログが表示されたため、成功扱いにしません"};
        }
        return OrderedDialogStep{OrderedOutcome::SUCCESS_DIALOG,
                                 "順番予約の完了通知「予約登録出来ました。」を確認しました"};
    }
    if (record.classification == DialogClass::REFUSAL) {
        return OrderedDialogStep{OrderedOutcome::ERROR_DIALOG,
                                 "順番予約のエラー通知を確認しました: " + log_text(record.message, 200)};
    }
    return OrderedDialogStep{OrderedOutcome::UNKNOWN_DIALOG,
                             messages::unknown_reservation_dialog_line(log_text(record.message, 200))};
}

// The verdict when no dialog has given one. An accepted confirmation alone is reported as such and
// not as success; without one the step is left at its defaults.
OrderedDialogStep OrderedDialogSequence::at_limit() const {
    if (confirmation_seen_) {
        return {
            OrderedOutcome::CONFIRMATION_ONLY,
            "順番予約の確認ダイアログは承認しましたが、続く完了通知「予約登録出来ました。」を確認できませんでした。"};
    }
    return {};
}

bool OrderedDialogSequence::page_shows_error(const std::string& page_text) {
    return contains_any(page_text, {"エラー", "できません", "失敗", "上限", "選択してください"});
}

// Offers each row to every item. With two items and three rows, of which the first two are
// accepted by one item each, tick becomes true, true, false. A row that no item accepts stays
// unticked and is no error.
CartRowPlan
plan_cart_rows(const std::vector<std::string>& row_texts, std::size_t item_count, const RowAcceptor& accepts) {
    CartRowPlan plan;
    plan.tick.assign(row_texts.size(), false);
    std::vector<bool> taken(item_count, false);
    for (std::size_t r = 0; r < row_texts.size(); ++r) {
        std::vector<std::size_t> accepting;
        for (std::size_t i = 0; i < item_count; ++i) {
            if (accepts(i, row_texts[r])) {
                accepting.push_back(i);
            }
        }
        // Ambiguity has two forms: one row that several items accept, or a second row for an item
        // that already has one. The plan returns at once, with earlier ticks still set and missing
        // not worked out, so ambiguous has to be looked at before the rest.
        if (accepting.size() > 1 || (accepting.size() == 1 && taken[accepting[0]])) {
            plan.ambiguous = true;
            return plan;
        }
        if (accepting.size() == 1) {
            taken[accepting[0]] = true;
            plan.tick[r] = true;
        }
    }
    for (std::size_t i = 0; i < item_count; ++i) {
        if (!taken[i]) {
            plan.missing.push_back(i);
        }
    }
    // With no items nothing is missing and the plan counts as complete; plan_receipt_order decides
    // the opposite for an empty list.
    plan.complete = plan.missing.empty();
    return plan;
}

// An item's place is its index plus one, so the caller's item order is the order requested. If the
// first select stands in the row of the third item, the choice is select 0, place 3, item 2.
ReceiptPlan
plan_receipt_order(const std::vector<ReceiptSelect>& selects, std::size_t item_count, const RowAcceptor& accepts) {
    ReceiptPlan plan;
    std::vector<bool> given(item_count, false);
    for (std::size_t s = 0; s < selects.size(); ++s) {
        // Only a select that offers every number from 1 to item_count is taken for a place select.
        // For three items, one offering just 1 and 2 is passed over and does not count as stray.
        bool offers_every_place = true;
        for (std::size_t place = 1; place <= item_count && offers_every_place; ++place) {
            const std::string wanted = std::to_string(place);
            offers_every_place = std::any_of(selects[s].options.begin(),
                                             selects[s].options.end(),
                                             [&](const std::string& o) { return text::strip(o) == wanted; });
        }
        if (!offers_every_place) {
            continue;
        }
        bool placed = false;
        // The first item without a select that accepts the row gets it, and given keeps it from
        // getting a second one.
        for (std::size_t i = 0; i < item_count && !placed; ++i) {
            if (!given[i] && accepts(i, selects[s].row_text)) {
                given[i] = true;
                placed = true;
                plan.choices.push_back({s, static_cast<int>(i + 1), i});
            }
        }
        // Stays true once a place select has found no item. It is separate from complete: every
        // item can have its place while a further row remains, so both have to be read.
        plan.stray = plan.stray || !placed;
    }
    plan.complete = item_count > 0 && std::all_of(given.begin(), given.end(), [](bool g) { return g; });
    return plan;
}

// Sorts a copy and leaves the caller's list as it was. The sort is stable, so items of equal
// volume keep the order they came in.
std::vector<CandidateItem> sorted_by_volume(const std::vector<CandidateItem>& items) {
    std::vector<CandidateItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CandidateItem& a, const CandidateItem& b) {
        return a.target_volume < b.target_volume;
    });
    return sorted;
}

// Any failure to read gives the fallback and is not reported, so a caller that must tell a failure
// from a page's text needs a fallback it can recognise.
std::string page_text_or(browser::Page& page, int timeout_ms, const std::string& fallback) {
    try {
        return page.body_text(timeout_ms);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Returning does not prove that the page has loaded: a timeout and an error of a page in
// transition both end the wait quietly. Other errors are passed on.
void wait_for_dom_content(browser::Page& page, int timeout_ms) {
    try {
        page.wait_for_load_state(browser::WaitUntil::domcontentloaded, timeout_ms);
    } catch (const TimeoutError&) {
    } catch (const std::exception& e) {
        if (!SiteSession::_is_page_transition_error(e)) {
            throw;
        }
    }
}

// Puts a token on the window object of the current document. A new document has a new window
// without it, which is how await_next_document notices the change, so the mark must be set before
// the press. An empty token means the mark failed.
std::string mark_document(browser::Page& page) {
    static std::atomic<long long> counter{0};
    // The counter keeps tokens apart within the process, even across threads; the clock reading
    // sets them apart from those of another run.
    const std::string token =
        "d" + std::to_string(++counter) + "-" + std::to_string(clock::now().time_since_epoch().count());
    try {
        page.evaluate("(token) => { window.__shelfwiseDocument = token; return true; }", token, 2000);
        return token;
    } catch (const std::exception&) {
        return {};
    }
}

// Ends on a new document, on done_early or at the limit, without saying which, so the caller has
// to look at the page afterwards. Without a token it returns at once, since old and new could not
// be told apart.
void await_next_document(browser::Page& page,
                         const std::string& token,
                         int limit_ms,
                         const std::function<bool()>& done_early) {
    if (token.empty()) {
        return;
    }
    static const std::string script =
        "(token) => window.__shelfwiseDocument === token ? 'same' : (document.readyState || 'loading')";
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(0, limit_ms));
    while (true) {
        // Asked before the deadline is checked, so it gets its turn at least once even with a
        // limit of 0.
        if (done_early && done_early()) {
            return;
        }
        const long long left = ms_until(deadline);
        if (left <= 0) {
            return;
        }
        try {
            // One question to the page waits at most a second: with 2500 ms left it gets 1000,
            // with 300 left it gets 300. While a dialog holds the page, done_early is thus still
            // asked between attempts.
            const auto state = page.evaluate(script, token, static_cast<int>(std::clamp<long long>(left, 1, 1000)));
            // "same" is the old document and "loading" a new one still being parsed; a readyState
            // of "interactive" or "complete" ends the wait.
            if (state.is_string() && state != "same" && state != "loading") {
                return;
            }
        } catch (const TimeoutError&) {
            // a dialog holds the page, or it is between documents
        } catch (const std::exception& e) {
            if (!SiteSession::_is_page_transition_error(e)) {
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(50, std::max<long long>(1, left))));
    }
}

// The order of the selectors is the order of preference, and within one selector the first match
// that is visible and enabled is taken. False means that nothing was pressed.
bool press_first_visible(browser::Page& page, const std::vector<std::string>& selectors) {
    for (const auto& selector : selectors) {
        // Finding and pressing are caught separately: a failed search moves on to the next
        // selector, while a failed press must not.
        std::optional<browser::Locator> control;
        try {
            const browser::Locator matches = page.locator(selector);
            const int n = matches.count();
            for (int i = 0; i < n && !control; ++i) {
                browser::Locator candidate = matches.nth(i);
                if (candidate.is_visible() && candidate.is_enabled()) {
                    control = candidate;
                }
            }
        } catch (const std::exception&) {
            continue; // this selector cannot be answered here
        }
        if (!control) {
            continue;
        }
        try {
            control->click();
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception&) {
            // The press may have reached the site; what it did is read from the site afterwards.
        }
        // True means a press was attempted, not that it worked. Going on to another selector after
        // a failed click could send the same request twice.
        return true;
    }
    return false;
}

} // namespace shelfwise::reservation_support

namespace shelfwise {

// The enumerator's value is the index, so a new outcome needs its code at the same position here;
// otherwise the later codes shift or the read goes past the end.
const char* to_text(OrderedOutcome outcome) {
    static constexpr const char* CODES[] = {// in declaration order
                                            "",
                                            "success_dialog",
                                            "confirmation_only",
                                            "success_without_confirmation",
                                            "unexpected_dialog",
                                            "error_dialog",
                                            "unknown_dialog",
                                            "accept_failed",
                                            "error_page"};
    return CODES[static_cast<std::size_t>(outcome)];
}

} // namespace shelfwise
