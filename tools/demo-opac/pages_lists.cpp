// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_parts.h"
#include "pages_cancel.h"

#include <nlohmann/json.hpp>

namespace shelfwise::demo_opac {

namespace {

// Renders the patron's loan, reservation and history lists from the card in the page context, with
// the scenario deciding wording, digits, columns and controls. Each renderer builds a header and a
// vector of finished row strings, hands both to list_table, and wraps the result through
// page_with_heading; an empty list gets a message instead of a table. The helpers return whole
// cells, so a column added to a header needs its cell in the row loop too. ctx.card is read
// without a check and must be set by the caller.
bool fullwidth(const Scenario& s) {
    return s.count_digits == "fullwidth";
}

// Heading and content are inserted as they are, so content must be finished markup with its data
// already escaped. The heading serves as both the h2 and the layout title.
std::string page_with_heading(const PageContext& ctx, const std::string& heading, const std::string& content) {
    std::string body = "<h2>" + heading + "</h2>\n" + content;
    body += "<p><a href=\"WOpacMnuTopInitAction.do\">メニューへ戻る</a></p>\n";
    return layout(heading, body, layout_options(ctx));
}

// The count phrase and zero message of an empty list; the table is left out.
std::string zero_content(const Scenario& s, const std::string& count_phrase, const std::string& message) {
    std::string html;
    // The count phrase needs both a zero_style that asks for it and digits to write it with;
    // count_digits "none" overrules zero_style.
    const bool count = (s.zero_style == "count" || s.zero_style == "both") && s.count_digits != "none";
    if (count) {
        html += "<p class=\"count\">" + count_phrase + "</p>\n";
    }
    // Guarantees that something is printed. With zero_style "count" and count_digits "none" the
    // phrase is dropped, and the message steps in; "both" prints the two, "message" only this one.
    if (!count || s.zero_style != "count") {
        html += "<p class=\"nodata\">" + escape_html(message) + "</p>\n";
    }
    return html;
}

// Builds the last cell of a loan row. Each renewable loan gets a small form of its own, so
// whichever control is used posts just that loan's lendcod.
std::string extension_control(const Loan& loan) {
    if (loan.control == "none") {
        return "<td class=\"ext\">－</td>";
    }
    std::string control;
    if (loan.control == "button") {
        control = "<button type=\"submit\">延長</button>";
    } else if (loan.control == "link") {
        // A link does not submit by itself, so the script finds the form around it; return false
        // keeps the browser from following "#".
        control = "<a href=\"#\" onclick=\"this.closest('form').submit();return false;\">延長</a>";
    } else if (loan.control == "image") {
        control = "<a href=\"#\" onclick=\"this.closest('form').submit();return false;\"><img src=\"img/extend.svg\" "
                  "alt=\"延長\" width=\"48\" height=\"22\"></a>";
    } else {
        // Any other control value, unknown ones included, ends up as a plain submit button.
        control = "<input type=\"submit\" value=\"延長\">";
    }
    return "<td class=\"ext\"><form method=\"post\" action=\"WOpacUsrLendExtAction.do\" style=\"margin:0\">"
           "<input type=\"hidden\" name=\"lendcod\" value=\"" +
           escape_html(loan.id) + "\">" + control + "</form></td>";
}

std::string title_cell(const std::string& id, const std::string& title, bool link) {
    if (!link) {
        return "<td class=\"title\">" + escape_html(title) + "</td>";
    }
    return "<td class=\"title\"><a href=\"WOpacTifTilDetailAction.do?bibid=" + escape_html(id) + "\">" +
           escape_html(title) + "</a></td>";
}

// Ordered reservation sets are drawn with box-drawing marks in the number cell.
std::string group_mark(const std::vector<Reservation>& list, std::size_t i) {
    // Compares direct neighbours only, so a set must stand together in the list. Groups A, A, A, B
    // give "┌", "│", "└" and nothing: a member without a neighbour of its own group gets no mark.
    const std::string& g = list[i].group;
    if (g.empty()) {
        return "";
    }
    const bool prev = i > 0 && list[i - 1].group == g;
    const bool next = i + 1 < list.size() && list[i + 1].group == g;
    if (!prev && next) {
        return "┌";
    }
    if (prev && next) {
        return "│";
    }
    if (prev) {
        return "└";
    }
    return "";
}

// The title cell, or after a `titles` renewal the title as plain text and a link that is no title.
std::string renewal_title_cell(const Scenario& s, const std::string& id, const std::string& title, bool link) {
    if (s.site_renewal != "titles") {
        return title_cell(id, title, link);
    }
    // The link argument has no effect in this mode, because the title is always plain text and the
    // link has its own cell.
    return title_cell(id, title, false) + "<td><a href=\"WOpacMyShelfAction.do?bibid=" + escape_html(id) +
           "\">マイ本棚へ</a></td>";
}

// Looks for the words anywhere in the status, so longer statuses that contain one of them also
// count as held. Decides whether a pickup deadline is shown.
bool held_status(const std::string& status) {
    return status.find("取置") != std::string::npos || status.find("確保") != std::string::npos;
}

} // namespace

PageResult render_loan_list(const PageContext& ctx) {
    const Scenario& s = ctx.scenario;
    const auto& loans = ctx.card->loans;
    const int n = static_cast<int>(loans.size());
    // With noun 資料, unit 冊 and three loans this reads "貸出中の資料は 3 冊です。". It is built before the
    // empty check because zero_content needs it too.
    const std::string phrase =
        "貸出中の" + s.loan_count_noun + "は " + digits(n, fullwidth(s)) + " " + s.loan_count_unit + "です。";
    std::string content;
    if (n == 0) {
        content = zero_content(s, phrase, s.loan_zero_message);
    } else {
        // One loan with a shelf link is enough to add the column; the other rows then get an empty
        // cell so that their later cells stay under the right headers.
        bool shelf_column = false;
        for (const auto& l : loans) {
            shelf_column = shelf_column || l.mybookshelf_link;
        }
        if (s.count_digits != "none") {
            content += "<p class=\"count\">" + phrase + "</p>\n";
        }
        std::string header = "<tr><th>No.</th><th>書名</th>";
        header += shelf_column ? "<th>マイ本棚</th>" : "";
        header += "<th>貸出日</th><th>返却期限日</th>";
        header += s.extension_count_column ? "<th>延長回数</th>" : "";
        header += "<th>延長</th></tr>\n";
        std::vector<std::string> rows;
        for (int i = 0; i < n; ++i) {
            const Loan& l = loans[static_cast<std::size_t>(i)];
            std::string row =
                "<tr><td>" + std::to_string(i + 1) + "</td>" + renewal_title_cell(s, l.id, l.title, l.title_link);
            if (shelf_column) {
                row += l.mybookshelf_link
                           ? "<td><a href=\"WOpacMyShelfAction.do?bibid=" + escape_html(l.id) + "\">マイ本棚へ</a></td>"
                           : "<td></td>";
            }
            // The date is withheld only if the loan has the hide flag and was also extended here;
            // the flag alone leaves the date visible.
            const std::string due = l.hide_due_after_extend && l.extended_here ? "延長手続中" : date_text(l.due, s);
            row += "<td>" + date_text(l.lent, s) + "</td><td class=\"due\">" + due + "</td>";
            // Used and allowed renewals in one cell, for example "1/2" for one renewal of two.
            if (s.extension_count_column)
                row += "<td class=\"renewals\">" + std::to_string(l.extensions) + "/" +
                       std::to_string(s.max_extensions) + "</td>";
            row += extension_control(l) + "</tr>\n";
            rows.push_back(row);
        }
        content += list_table(ctx, header, rows);
    }
    content += PAUSE_MARKER;
    content += "\n";
    return PageResult{200, page_with_heading(ctx, "貸出状況一覧", content), ""};
}

PageResult render_reservation_list(const PageContext& ctx) {
    const Scenario& s = ctx.scenario;
    // Rows the site has not yet reflected stay off the list until their read comes.
    const auto reads = ctx.card->page_reads.find("usrrsv");
    // A page with no recorded read counts as read 0, so then only reservations with
    // visible_from_read of 0 or less are listed.
    const long read = reads == ctx.card->page_reads.end() ? 0 : reads->second;
    std::vector<Reservation> list;
    for (const auto& r : ctx.card->reservations) {
        // A reservation with visible_from_read 2 is left out at read 1 and appears from read 2 on.
        // Row numbers, group marks and the count all work on this filtered copy.
        if (r.visible_from_read <= read) {
            list.push_back(r);
        }
    }
    int active = 0;
    for (const auto& r : list) {
        // Cancelled rows stay in the table but not in the count: three rows with one cancelled say
        // 2 while the numbering runs to 3. If all are cancelled the phrase says 0 above a filled
        // table.
        active += is_cancelled_status(r.status) ? 0 : 1;
    }
    const std::string phrase = "予約している書誌は " + digits(active, fullwidth(s)) + " 件です。";
    std::string content;
    if (list.empty()) {
        content = zero_content(s, phrase, s.reservation_zero_message);
    } else {
        if (s.count_digits != "none") {
            content += "<p class=\"count\">" + phrase + "</p>\n";
        }
        std::string header = "<tr><th>No.</th>";
        // The wide header spans the checkbox cell and the title cell, which is why the row loop
        // adds the checkbox under the same flag.
        header += s.header_colspan ? "<th colspan=\"2\">書名</th>" : "<th>書名</th>";
        header += "<th>予約日</th><th>予約状態</th><th>順位</th><th>取置期限日</th><th>受取館</th><th>備考</th>"
                  "<th>取消</th></tr>\n";
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Reservation& r = list[i];
            const bool cancelled = is_cancelled_status(r.status);
            std::string row = "<tr data-yoycod=\"" + escape_html(r.id) + "\"><td>" + group_mark(list, i) +
                              std::to_string(i + 1) + "</td>";
            if (s.header_colspan) {
                row += "<td><input type=\"checkbox\" name=\"chk\" value=\"" + escape_html(r.id) + "\"></td>";
            }
            row += renewal_title_cell(s, r.id, r.title, r.title_link);
            row += "<td>" + date_text(r.reserved, s) + "</td>";
            row += "<td class=\"status\">" + escape_html(r.status) + "</td>";
            // A position of zero or below means no rank to show, and the cell stays empty.
            row += "<td class=\"rank\">" + (r.position > 0 ? std::to_string(r.position) : std::string()) + "</td>";
            std::string deadline;
            // Needs both a stored deadline and a held status; otherwise the cell is blank. The
            // format "md" applies per reservation, anything else follows the scenario's date
            // style.
            if (r.pickup_deadline && held_status(r.status)) {
                deadline = r.deadline_format == "md" ? format_md(*r.pickup_deadline) : date_text(*r.pickup_deadline, s);
            }
            row += "<td class=\"deadline\">" + deadline + "</td>";
            row += "<td>" + escape_html(r.place) + "</td><td>" + escape_html(r.note) + "</td>";
            if (cancelled) {
                row += "<td></td>";
            } else {
                row += cancel_control_cell(r);
            }
            row += "</tr>\n";
            rows.push_back(row);
        }
        content += list_table(ctx, header, rows);
        // Added once after the table, not per row, and only when there are rows.
        content += cancel_script(s);
    }
    content += PAUSE_MARKER;
    content += "\n";
    return PageResult{200, page_with_heading(ctx, "予約状況一覧", content), ""};
}

PageResult render_history_list(const PageContext& ctx) {
    const Scenario& s = ctx.scenario;
    const auto& list = ctx.card->history;
    std::string content;
    if (list.empty()) {
        content = "<p class=\"nodata\">貸出履歴はありません</p>\n";
    } else {
        // Written whatever count_digits says: only "fullwidth" changes the digits here, and "none"
        // does not remove the line.
        content +=
            "<p class=\"count\">貸出履歴は " + digits(static_cast<int>(list.size()), fullwidth(s)) + " 件です。</p>\n";
        const std::string header = "<tr><th>No.</th><th>書名</th><th>貸出日</th><th>返却日</th></tr>\n";
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const HistoryEntry& h = list[i];
            // The link id is made from the row number, H1 for the first row, so it depends on the
            // order of the history. An entry without a return date gets an empty last cell.
            rows.push_back("<tr><td>" + std::to_string(i + 1) + "</td>" +
                           title_cell("H" + std::to_string(i + 1), h.title, true) + "<td>" + date_text(h.lent, s) +
                           "</td><td>" + (h.returned ? date_text(*h.returned, s) : std::string()) + "</td></tr>\n");
        }
        content += list_table(ctx, header, rows);
    }
    return PageResult{200, page_with_heading(ctx, "貸出履歴一覧", content), ""};
}

} // namespace shelfwise::demo_opac
