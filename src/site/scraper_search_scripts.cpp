// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed page scripts of the catalogue search and the result selection.

#include "scraper_search_scripts.h"

namespace shelfwise::search_scripts {

namespace {

// Helpers every script below starts with. Lengths are counted in characters (code points), as
// the rules on the C++ side count them.
const std::string PRELUDE = R"JS(
  const collapse = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const chars = (s) => Array.from(s).length;
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    return getComputedStyle(el).visibility !== 'hidden';
  };
  const attr = (el, name) => { const v = el.getAttribute(name); return v == null ? '' : v; };
  const valueOf = (el) => (el.tagName === 'INPUT' || el.tagName === 'BUTTON') ? String(el.value || '') : attr(el, 'value');
  const controlLabel = (el) => collapse([valueOf(el), el.textContent || '', attr(el, 'title'), attr(el, 'alt'),
      attr(el, 'aria-label'), attr(el, 'name'), attr(el, 'id')].map(collapse).filter((v) => v !== '').join(' '));
  const isHidden = (el) => el.tagName === 'INPUT' && String(el.type).toLowerCase() === 'hidden';
  const lower = (s) => s.toLowerCase();
  const hasAny = (s, words) => { const l = lower(s); return words.some((w) => l.includes(lower(w))); };
  const rowText = (row) => collapse(row.innerText);
  // The cells of a row, in the places the match rules read them (title third, series fourth,
  // author fifth, publisher sixth) when a header row above it names the columns: lists without a
  // No. or a type column, or with columns in another order, are then read by their names. A row
  // of a table inside a one-cell row takes the header of the table around it. Without such a
  // header the cells stay as the page has them.
  const HEADS = [['書名', 'タイトル', '資料名'], ['叢書名', 'シリーズ名', 'シリーズ', '叢書'],
                 ['著者', '著者名', '著者等', '著編者', '著者・編者'], ['出版者', '出版社', '出版者等', '出版']];
  const startsOf = (row) => { let at = 0; return Array.from(row.cells).map((c) => { const s = at; at += Math.max(1, c.colSpan || 1); return s; }); };
  // Per table: its first row that names the title column, and the columns it names.
  const heads = new Map();
  const namedColumns = (table) => {
    if (heads.has(table)) return heads.get(table);
    let found = null;
    for (const head of table.rows) {
      const names = Array.from(head.cells).map((c) => collapse(c.innerText));
      if (!names.some((n) => HEADS[0].includes(n))) continue;
      const starts = startsOf(head);
      found = {head, columns: HEADS.map((words) => { const i = names.findIndex((n) => words.includes(n)); return i < 0 ? -1 : starts[i]; })};
      break;
    }
    heads.set(table, found);
    return found;
  };
  // A header is above its rows.
  const headerOf = (row) => {
    let table = row.closest('table');
    for (let depth = 0; table && depth < 4; ++depth) {
      const found = namedColumns(table);
      if (found && found.head !== row && !found.head.contains(row) &&
          (found.head.compareDocumentPosition(row) & Node.DOCUMENT_POSITION_FOLLOWING)) return found.columns;
      table = table.parentElement ? table.parentElement.closest('table') : null;
    }
    return null;
  };
  const cellTexts = (row) => {
    const raw = Array.from(row.cells || []).map((c) => collapse(c.innerText));
    const columns = headerOf(row);
    if (!columns) return raw;
    const byStart = new Map();
    startsOf(row).forEach((s, i) => byStart.set(s, raw[i]));
    if (!byStart.has(columns[0])) return raw;
    const at = (c) => (c >= 0 && byStart.has(c) ? byStart.get(c) : '');
    return ['', '', at(columns[0]), at(columns[1]), at(columns[2]), at(columns[3])];
  };
  const innermostRows = () => Array.from(document.querySelectorAll('tr')).filter((r) => !r.querySelector('tr'));
)JS";

// Wraps the helpers and a body into one arrow function, so the text handed to evaluate stands on
// its own and takes its values through arg. The body must end with its own return. PRELUDE has to
// stay defined above the constants that call this: namespace-scope objects of one source file are
// initialised in order of definition, and these strings are built at start-up.
std::string script(const std::string& body) {
    // Helpers and body share one function scope, so a body that declares a const under a helper's
    // name, such as rowText or lower, makes the whole script a syntax error.
    return "(arg) => {" + PRELUDE + body + "}";
}

} // namespace

// The page text stays uncollapsed, and its length, the tail and the 60-unit count_text are
// measured in UTF-16 units, not with chars(). A zero counts as no hits only directly after 該当件数は
// (or after one space), so 該当件数は10 does not match. The loop stops once both flags are set, as
// visible() makes the browser compute layout. One visible カートを見る button sets both flags, because
// its label also contains カート.
const std::string RESULTS_STATE = script(R"JS(
  const body = document.body;
  const text = body ? String(body.innerText || '') : '';
  const noHits = ['該当件数は 0', '該当件数は0', '見つかりません', '該当する資料はありません'].some((w) => text.includes(w));
  const controls = Array.from(document.querySelectorAll('input, button, a'));
  const carries = (el, words) => {
    const fields = [valueOf(el), attr(el, 'title'), attr(el, 'alt')];
    if (el.tagName === 'BUTTON' || el.tagName === 'A') fields.push(el.textContent || '');
    return fields.some((f) => words.some((w) => f.includes(w)));
  };
  let bottom = text.includes('カートを見る') && text.includes('予約へ進む');
  let action = false;
  for (const el of controls) {
    if (bottom && action) break;
    if (!bottom && carries(el, ['カートを見る']) && visible(el)) bottom = true;
    if (!action && carries(el, ['予約', 'カート']) && visible(el)) action = true;
  }
  const at = text.indexOf('該当件数は');
  return {length: text.length, tail: text.slice(-arg.tail_chars), no_hits: noHits, bottom: bottom,
          action_visible: action, count_text: at < 0 ? '' : text.slice(at, at + 60)};
)JS");

// Working on innermost rows keeps a layout row that wraps the whole list from being read as one
// huge hit. An overlong row keeps its place as an empty entry with too_long set, so its text is
// never judged in part. Cells may come back rearranged: under a header 書名, 著者, 出版者, a row A, B, C
// becomes '', '', A, '', B, C, which puts the title third and leaves the missing series blank.
const std::string TABLE_ROWS = script(R"JS(
  const out = [];
  for (const row of innermostRows()) {
    const text = rowText(row);
    if (chars(text) > arg.max_text) { out.push({text: '', cells: [], too_long: true}); continue; }
    out.push({text: text, cells: cellTexts(row), too_long: false});
  }
  return {rows: out};
)JS");

// The first pass only collects the action controls, because the number of actions in each context
// can be told only once the list is complete; the second pass marks them. A control in a table row
// gets that row as its one context; otherwise up to arg.ancestors parents are looked at, nearest
// first, and blank or overlong ones are dropped but still use up a step. An overlong row is sent
// with empty text and its true length, so the caller can refuse it. Texts are cached because
// neighbouring controls share parents.
const std::string ACTION_CONTROLS = script(R"JS(
  const isAction = (label) => {
    if (label === '' || chars(label) > arg.max_label) return false;
    if (hasAny(label, arg.excluded)) return false;
    if (chars(label.replace(/\s+/g, '')) > arg.max_compact_label) return false;
    return hasAny(label, arg.must_any) && !hasAny(label, arg.must_none);
  };
  const all = Array.from(document.querySelectorAll('input, button, a, img'));
  const actions = [];
  for (const el of all) {
    if (isHidden(el)) continue;
    let label = controlLabel(el);
    if (label === '') label = collapse(attr(el, 'src'));
    if (isAction(label)) actions.push({el: el, label: label});
  }
  const texts = new Map();
  const textOf = (node) => { if (!texts.has(node)) texts.set(node, collapse(node.innerText)); return texts.get(node); };
  const countIn = (node) => actions.reduce((n, a) => n + (node.contains(a.el) ? 1 : 0), 0);
  const perRow = new Map();
  for (const a of actions) { a.row = a.el.closest('tr'); if (a.row) perRow.set(a.row, (perRow.get(a.row) || 0) + 1); }
  const out = [];
  actions.forEach((a, n) => {
    const mark = arg.token + '-' + n;
    a.el.setAttribute('data-shelfwise-scan', mark);
    const contexts = [];
    const row = a.row;
    if (row) {
      const text = textOf(row);
      const length = chars(text);
      contexts.push({text: length <= arg.max_context ? text : '', length: length, actions: perRow.get(row),
                     cells: length <= arg.max_context ? cellTexts(row) : [], row: true});
    } else {
      let node = a.el.parentElement;
      for (let i = 0; node && i < arg.ancestors; ++i, node = node.parentElement) {
        const text = textOf(node);
        const length = chars(text);
        if (text === '' || length > arg.max_context) continue;
        contexts.push({text: text, length: length, actions: countIn(node), cells: [], row: false});
      }
    }
    out.push({mark: mark, label: a.label, contexts: contexts});
  });
  return {controls: out};
)JS");

// The index is the row's place among the innermost rows, so a later call with only_row reads the
// same place again; the caller must compare the text, since rows may have shifted. A negative
// only_row reads the whole page. Header rows without a TD report data_cells 0 and no controls. In
// a mark, n counts hidden controls too: if the first of two controls in row 4 is hidden, the
// second is still token-4-1.
const std::string ROW_OPERATIONS = script(R"JS(
  const rows = innermostRows();
  const out = [];
  rows.forEach((row, index) => {
    if (arg.only_row >= 0 && index !== arg.only_row) return;
    const text = rowText(row);
    if (chars(text) > arg.max_text) { out.push({index: index, text: '', cells: [], data_cells: 0, too_long: true, controls: []}); return; }
    const data = Array.from(row.cells || []).filter((c) => c.tagName === 'TD');
    const controls = [];
    if (data.length > 0) {
      const cell = data[data.length - 1];
      Array.from(cell.querySelectorAll('input, button, a, img')).forEach((el, n) => {
        if (isHidden(el) || !visible(el)) return;
        const mark = arg.token + '-' + index + '-' + n;
        el.setAttribute('data-shelfwise-scan', mark);
        controls.push({mark: mark, label: collapse(controlLabel(el) + ' ' + attr(el, 'src'))});
      });
    }
    out.push({index: index, text: text, cells: cellTexts(row), data_cells: data.length, too_long: false, controls: controls});
  });
  return {rows: out};
)JS");

// A label is sent whole or the control is left out, so the caller's exclusion words see the full
// text. With extended set, with_src has no effect, as the image address is already included. The
// markup is read before the new mark is written, so this scan's mark is not in the label.
// className is tested because on SVG elements it is an object. Visibility and enabled state are
// only reported; links and images have no disabled property and count as enabled.
const std::string LABELLED_CONTROLS = script(R"JS(
  const out = [];
  Array.from(document.querySelectorAll('input, button, a, img')).forEach((el, n) => {
    if (isHidden(el)) return;
    let label = controlLabel(el);
    if (arg.extended) {
      label = collapse([label, typeof el.className === 'string' ? el.className : '', attr(el, 'src'),
                        attr(el, 'onclick'), el.outerHTML].join(' '));
    } else if (arg.with_src) {
      label = collapse(label + ' ' + attr(el, 'src'));
    }
    const length = chars(label);
    if (length > arg.max_markup) return;
    const mark = arg.token + '-' + n;
    el.setAttribute('data-shelfwise-scan', mark);
    out.push({mark: mark, label: label, length: length, visible: visible(el), enabled: !el.disabled});
  });
  return {controls: out};
)JS");

} // namespace shelfwise::search_scripts
