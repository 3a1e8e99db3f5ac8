// SPDX-License-Identifier: GPL-3.0-or-later
#include "locator.h"

namespace shelfwise::browser {

// One fixed script for every locator query. Its argument carries the selector steps, the
// operation and the operation's values; nothing is ever spliced into the text below.
const std::string& locator_script() {
    // resolve() starts from the document and, for each step, queries inside every current root,
    // merges duplicates through a Set, restores document order and then applies nth. splitList()
    // cuts at commas outside quotes and brackets, and parsePart() takes the :has-text() filters
    // off what is left as plain CSS. So 'li:has-text("A, b"), p' becomes 'li' filtered by the text
    // 'a, b', and 'p'; a bare ':has-text("x")' becomes '*'. With nth -1 and five matches the index
    // is 4; an index out of range leaves an empty list, which later steps keep empty.
    static const std::string script = R"JS((arg) => {
  const norm = (s) => String(s || '').replace(/\s+/g, ' ').trim().toLowerCase();
  const isCombinator = (c) => c === ' ' || c === '>' || c === '+' || c === '~' || c === '\t' || c === '\n';
  const splitList = (s) => {
    const parts = []; let depth = 0, quote = null, cur = '';
    for (let i = 0; i < s.length; i++) {
      const c = s[i];
      if (quote) { cur += c; if (c === '\\') { cur += s[++i] || ''; } else if (c === quote) quote = null; continue; }
      if (c === '"' || c === "'") { quote = c; cur += c; continue; }
      if (c === '(' || c === '[') depth++; else if (c === ')' || c === ']') depth--;
      if (c === ',' && depth === 0) { if (cur.trim()) parts.push(cur.trim()); cur = ''; continue; }
      cur += c;
    }
    if (cur.trim()) parts.push(cur.trim());
    return parts;
  };
  const parsePart = (p) => {
    const texts = []; let css = '', i = 0, depth = 0, quote = null, sawText = false;
    while (i < p.length) {
      const c = p[i];
      if (quote) { css += c; if (c === '\\') { css += p[i + 1] || ''; i += 2; continue; } if (c === quote) quote = null; i++; continue; }
      if (depth === 0 && p.startsWith(':has-text(', i)) {
        i += 10;
        while (p[i] === ' ') i++;
        let t = '';
        const q = p[i];
        if (q === '"' || q === "'") {
          i++;
          while (i < p.length && p[i] !== q) { if (p[i] === '\\') i++; t += p[i] || ''; i++; }
          i++;
        } else {
          while (i < p.length && p[i] !== ')') t += p[i++];
        }
        while (p[i] === ' ') i++;
        if (p[i] !== ')') throw new Error('Malformed :has-text() in selector: ' + p);
        i++;
        texts.push(norm(t)); sawText = true;
        continue;
      }
      if (c === '"' || c === "'") quote = c;
      else if (c === '(' || c === '[') depth++;
      else if (c === ')' || c === ']') depth--;
      else if (depth === 0 && sawText && isCombinator(c) && p.slice(i).trim() !== '')
        throw new Error(':has-text() is supported on the last part of a selector only: ' + p);
      css += c; i++;
    }
    css = css.trim();
    if (css === '' || isCombinator(css[css.length - 1])) css += '*';
    return { css, texts };
  };
  const textOf = (el) => norm(el.textContent);
  const queryList = (root, selectors) => {
    const found = new Set();
    for (const part of splitList(selectors)) {
      const { css, texts } = parsePart(part);
      for (const el of root.querySelectorAll(css)) {
        if (texts.length) { const t = textOf(el); if (!texts.every((x) => t.includes(x))) continue; }
        found.add(el);
      }
    }
    return [...found].sort((a, b) => a === b ? 0 : (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  };
  const resolve = (steps) => {
    let current = [document];
    for (const step of steps) {
      const next = new Set();
      if (step.selector === ':scope') current.forEach((el) => next.add(el));
      else for (const root of current) for (const el of queryList(root, step.selector)) next.add(el);
      let list = [...next];
      if (current.length > 1) list.sort((a, b) => a === b ? 0 : (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
      if (step.nth !== null && step.nth !== undefined) {
        const n = step.nth < 0 ? list.length + step.nth : step.nth;
        list = n >= 0 && n < list.length ? [list[n]] : [];
      }
      current = list;
    }
    return current;
  };
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    return getComputedStyle(el).visibility !== 'hidden';
  };
  const enabled = (el) => {
    if (['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP'].includes(el.tagName) && el.disabled) return false;
    const fs = el.closest('fieldset[disabled]');
    if (fs) { const legend = fs.querySelector(':scope > legend'); if (!legend || !legend.contains(el)) return false; }
    return true;
  };
  const fillable = (el) => {
    if (el.isContentEditable) return true;
    if (el.tagName === 'TEXTAREA') return true;
    if (el.tagName !== 'INPUT') return false;
    return !['checkbox', 'radio', 'file', 'submit', 'button', 'image', 'reset', 'hidden', 'range', 'color'].includes((el.type || '').toLowerCase());
  };
  const fire = (el, type) => el.dispatchEvent(new Event(type, { bubbles: true }));
  const els = resolve(arg.steps);
  const el = els[0];
  switch (arg.op) {
    case 'count': return els.length;
    case 'first_visible': return els.findIndex(visible);
    case 'visible': return !!el && visible(el);
    case 'enabled': return !!el && enabled(el);
    case 'checked': return !!el && !!el.checked;
    case 'inner_text': return el ? { found: true, value: el.innerText } : { found: false };
    case 'text_content': return el ? { found: true, value: el.textContent } : { found: false };
    case 'input_value': return el ? { found: true, value: el.value === undefined ? '' : String(el.value) } : { found: false };
    case 'attribute': return el ? { found: true, value: el.getAttribute(arg.name) } : { found: false };
    case 'all_inner_texts': return els.map((e) => e.innerText);
    case 'prepare': {
      if (!el) return { state: 'missing' };
      if (!el.isConnected) return { state: 'missing' };
      el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      if (!visible(el)) return { state: 'hidden' };
      if (arg.action !== 'scroll' && !enabled(el)) return { state: 'disabled' };
      if (arg.action === 'fill') {
        if (!fillable(el)) return { state: 'error', message: 'Element is not an <input>, <textarea> or editable element' };
        if (el.readOnly) return { state: 'readonly' };
        el.focus();
        if (el.isContentEditable) { el.textContent = ''; }
        else { el.value = ''; if (typeof el.select === 'function') el.select(); }
        fire(el, 'input');
      }
      if (arg.action === 'press') el.focus();
      if (arg.action === 'check') {
        const type = (el.type || '').toLowerCase();
        if (el.tagName !== 'INPUT' || (type !== 'checkbox' && type !== 'radio'))
          return { state: 'error', message: 'Not a checkbox or radio button' };
      }
      const r = el.getBoundingClientRect();
      if ((arg.action !== 'click' && arg.action !== 'check') || (arg.action === 'check' && arg.want === !!el.checked)) {
        return { state: 'ok', x: r.left + r.width / 2, y: r.top + r.height / 2, checked: !!el.checked };
      }
      // A click goes to whatever is at its point: the point must show the element itself (a
      // page still drawing moves its controls, an overlay covers them), and a guard lets the
      // click's events through only to the element, so that a page that moved in between gets
      // no click on another control.
      const inside = (node) => node instanceof Node && (node === el || el.contains(node));
      const centre = (b) => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });
      const points = [centre(r), ...[...el.getClientRects()].map(centre)];
      const point = points.find((p) => inside(document.elementFromPoint(p.x, p.y)));
      if (!point) return { state: 'covered' };
      const old = window.__shelfwiseClickGuard;
      if (old) old.remove();
      const guard = { blocked: false };
      const types = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'];
      const check = (e) => {
        if (!e.isTrusted) return;
        if (!inside(e.target)) { guard.blocked = true; e.preventDefault(); e.stopImmediatePropagation(); }
        if (e.type === 'click') guard.remove();
      };
      guard.remove = () => types.forEach((t) => window.removeEventListener(t, check, true));
      types.forEach((t) => window.addEventListener(t, check, true));
      window.__shelfwiseClickGuard = guard;
      return { state: 'ok', x: point.x, y: point.y, checked: !!el.checked };
    }
    case 'click_result': {
      const guard = window.__shelfwiseClickGuard;
      if (!guard) return { blocked: false };
      guard.remove();
      window.__shelfwiseClickGuard = null;
      return { blocked: guard.blocked };
    }
    case 'finish_fill': if (el) fire(el, 'change'); return true;
    case 'select': {
      if (!el) return { state: 'missing' };
      if (el.tagName !== 'SELECT') return { state: 'error', message: 'Element is not a <select> element' };
      if (!enabled(el)) return { state: 'disabled' };
      const wanted = arg.values;
      const options = [...el.options].filter((o) => wanted.includes(o.value) || wanted.includes(o.label) || wanted.includes(o.text.trim()));
      if (options.length === 0) return { state: 'no_match' };
      for (const o of el.options) o.selected = el.multiple ? options.includes(o) : false;
      if (!el.multiple) options[0].selected = true; else options.forEach((o) => { o.selected = true; });
      fire(el, 'input'); fire(el, 'change');
      return { state: 'ok', selected: [...el.selectedOptions].map((o) => o.value) };
    }
    case 'handle': return el || null;
  }
  throw new Error('Unknown locator operation ' + arg.op);
})JS";
    // The text has to stay one function expression without a closing semicolon, because
    // evaluate_on_element puts it in parentheses. The state names and reply members are a contract
    // with the waiting loops in Locator: "ok" ends a wait, "error" throws, other states are
    // retried. For a click, "prepare" leaves its guard on the window, and "click_result" reads and
    // clears it, so the two operations belong together. The guard ignores events the page makes
    // itself (isTrusted false) and takes its listeners off at the first trusted click, while its
    // `blocked` flag stays readable.
    return script;
}

} // namespace shelfwise::browser
