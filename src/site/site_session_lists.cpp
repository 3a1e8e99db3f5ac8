// SPDX-License-Identifier: GPL-3.0-or-later
// SiteSession: the loan and reservation status lists.

#include "site_session.h"

#include <foundation/errors.h>

namespace shelfwise {

using nlohmann::json;

// Recognises a finished status list. Its argument: heading, kind, zero_messages, table_selector.
// Results: null (not yet), {"rows": [...]}, or {"_opac_pending": "..."} while the count phrase
// and the rows disagree. A row is its td cells ({text, has_link}); when the reservation list's
// header names the queue column (順位, 予約順位, 順番), every cell also tells whether it is that
// column's cell (queue).
const std::string& SiteSession::status_list_script() {
    // A count of zero or a configured empty-list message answers with no rows before the table is
    // looked for, since an empty list may have none. The count phrase is matched with whitespace
    // removed and full-width digits converted, so "貸出中の資料は １２ 冊" gives 12. If just 11 rows hold a
    // link with text, the result is pending, not a short list. Cancelled reservations are dropped
    // before that comparison. Without a count phrase nothing can confirm completeness, so rows are
    // held back while the document is still parsing. Rows without any linked text give null, which
    // ends in the caller's time-out.
    static const std::string script = R"JS((arg) => {
  if (!document.body) return null;
  const bodyText = document.body.innerText || '';
  if (!bodyText.includes(arg.heading)) return null;
  const squeeze = (s) => String(s || '').replace(/\s+/g, '');
  const digits = (s) => s.replace(/[０-９]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xFEE0));
  const compact = squeeze(bodyText);
  const phrase = arg.kind === 'borrowed'
    ? compact.match(/貸出中の(?:資料|書誌)は([0-9０-９]+)(?:冊|件)/)
    : compact.match(/予約している書誌は([0-9０-９]+)件/);
  const expected = phrase ? parseInt(digits(phrase[1]), 10) : null;
  if (expected === 0 || arg.zero_messages.some((m) => { const z = squeeze(m); return z !== '' && compact.includes(z); }))
    return { rows: [] };
  const table = document.querySelector(arg.table_selector);
  if (!table || table.getClientRects().length === 0) return null;
  const allRows = [...table.rows];
  if (allRows.length === 0) return null;
  let statusColumn = -1, queueColumn = -1, position = 0;
  for (const cell of allRows[0].cells) {
    const name = squeeze(cell.innerText);
    if (name === '予約状態') statusColumn = position;
    if (arg.kind !== 'borrowed' && queueColumn < 0 && ['順位', '予約順位', '順番'].includes(name)) queueColumn = position;
    position += Math.max(1, cell.colSpan || 1);
  }
  // The cell of a row under the header's queue column, counting spanned columns as the header does.
  const queueCellOf = (row) => {
    let at = 0;
    for (const cell of row.cells) {
      const span = Math.max(1, cell.colSpan || 1);
      if (queueColumn >= at && queueColumn < at + span) return cell;
      at += span;
    }
    return null;
  };
  const cancelled = ['取消', '取消済', '取消済み', '予約取消', 'キャンセル'];
  const after = allRows.slice(1);
  const dataRows = after.filter((row) => {
    if (arg.kind === 'borrowed' || statusColumn < 0) return true;
    const cell = row.cells[statusColumn];
    return !(cell && cancelled.includes(squeeze(cell.innerText)));
  });
  const rows = [];
  for (const row of dataRows) {
    const queueCell = queueColumn >= 0 ? queueCellOf(row) : null;
    const cells = [...row.querySelectorAll('td')].map((td) => {
      const cell = { text: (td.innerText || '').trim(), has_link: td.querySelector('a') !== null };
      if (queueColumn >= 0) cell.queue = td === queueCell;
      return cell;
    });
    if (cells.some((c) => c.has_link && c.text !== '')) rows.push(cells);
  }
  if (expected !== null && rows.length !== expected) {
    return { _opac_pending: '読込=' + document.readyState + ', 表示件数=' + expected + ', 有効行=' + rows.length +
                            ', 除外行=' + (after.length - dataRows.length) };
  }
  if (document.readyState === 'loading' && expected === null) return null;
  return rows.length ? { rows } : null;
})JS";
    return script;
}

// Any kind other than exactly "borrowed" is treated as the reservation list. The result is an
// object whose "rows" is an array; failures leave as exceptions.
json SiteSession::_open_status_list(browser::Page& page, const std::string& kind, int user_index) {
    const bool borrowed = kind == "borrowed";
    const std::string heading = borrowed ? "貸出状況一覧" : "予約状況一覧";
    const std::string screen = borrowed ? "usrlend" : "usrrsv";
    const std::string prefix = borrowed ? "borrowed_" : "reservation_";
    // The index counts from zero and the text from one: index 0 is shown as ユーザー1.
    const std::string description = "ユーザー" + std::to_string(user_index + 1) + "の" + heading;
    // Taken before the navigation, so time spent opening the page counts against the same limit as
    // waiting for its list.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.page_ready_timeout_ms());
    _goto_opac_page(page, _get_base_url() + "WOpacMnuTopToPwdLibraryAction.do?gamen=" + screen, description, deadline);
    // The same object later serves the probe script, so heading, zero_messages and table_selector
    // must keep the names both scripts read. zero_messages has to be an array, because both call
    // some() on it.
    const json arg = {
        {"heading", heading},
        {"kind", borrowed ? "borrowed" : "reservation"},
        {"zero_messages",
         _get_selector_list(prefix + "zero_messages",
                            borrowed ? DEFAULT_BORROWED_ZERO_MESSAGES : DEFAULT_RESERVATION_ZERO_MESSAGES)},
        {"table_selector", _get_selector(prefix + "table_selector", DEFAULT_TABLE_SELECTOR)},
    };
    json result;
    try {
        result = _wait_for_opac_state(
            page, status_list_script(), arg, description, _page_wait_deadline(PageWait::status_list, deadline));
    } catch (const PageTimeoutError&) {
        // The page is examined once, after the wait has failed. An empty answer means it was still
        // loading, was another page, looked readable or could not be asked; the original time-out
        // then goes on with its type intact, which the list readers rely on to skip a retry.
        const std::string problem = _status_list_layout_problem(page, arg);
        if (problem.empty())
            throw;
        // Noted before the throw, so that site_change_notice() can name this list even though the
        // read ends here.
        _note_site_change(page, heading, screen);
        throw SiteLayoutError(heading + "を読み取れませんでした（" + problem + "。画面: " + screen + "）");
    }
    // The list readers index "rows" on a const json, where a missing key is undefined behaviour,
    // so the array has to exist in whatever is returned.
    if (!result.is_object() || !result.contains("rows") || !result["rows"].is_array()) {
        return json{{"rows", json::array()}};
    }
    return json{{"rows", result["rows"]}};
}

json SiteSession::_open_loan_status_page(browser::Page& page, int user_index) {
    return _open_status_list(page, "borrowed", user_index);
}

// Rows from here may carry the queue flag on their cells, which _reservation_record_from_row uses
// to pick the position.
json SiteSession::_open_reservation_status_page(browser::Page& page, int user_index) {
    return _open_status_list(page, "reservation", user_index);
}

} // namespace shelfwise
