// SPDX-License-Identifier: GPL-3.0-or-later
// A page script looked at again in the page itself whenever the document changes.
#include "page.h"

#include <algorithm>

namespace shelfwise::browser {

json Page::evaluate_until(
    const std::string& script, const json& arg, int wait_ms, const std::string& pending_member, int timeout_ms) {
    // The page's own code sees nothing of it but an observer of its document and two timers,
    // all gone when the wait ends. Looks that come close together are spread to one per 15 ms,
    // so a page being parsed in many small steps is not looked at after each of them.
    static const std::string head = "async function (arg, waitMs, pendingMember) {\nconst check = (";
    static const std::string tail = R"JS();
const empty = (v) => v === null || v === undefined || v === false || v === 0 || v === '' ||
  (typeof v === 'number' && Number.isNaN(v)) || (typeof v === 'object' && Object.keys(v).length === 0);
const done = (v) => !empty(v) && !(pendingMember && typeof v === 'object' && !empty(v[pendingMember]));
let value = await check(arg);
if (done(value) || waitMs <= 0) return value;
return await new Promise((resolve, reject) => {
  let finished = false, scheduled = false, last = Date.now();
  const observer = new MutationObserver(() => schedule());
  const end = () => {
    finished = true;
    observer.disconnect();
    clearInterval(tick);
    clearTimeout(limit);
    document.removeEventListener('DOMContentLoaded', schedule);
    window.removeEventListener('load', schedule);
  };
  const look = async () => {
    scheduled = false;
    if (finished) return;
    last = Date.now();
    try {
      value = await check(arg);
    } catch (error) {
      end();
      reject(error);
      return;
    }
    if (done(value)) { end(); resolve(value); }
  };
  const schedule = () => {
    if (scheduled || finished) return;
    scheduled = true;
    setTimeout(look, Math.max(0, last + 15 - Date.now()));
  };
  observer.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  const tick = setInterval(schedule, 100);
  const limit = setTimeout(() => { end(); resolve(value); }, waitMs);
  document.addEventListener('DOMContentLoaded', schedule);
  window.addEventListener('load', schedule);
});
})JS";
    const int timeout = timeout_ms >= 0 ? std::max(timeout_ms, 1) : default_timeout() + std::max(wait_ms, 0);
    return evaluate_function(
        head + script + tail,
        json::array({json{{"value", arg}}, json{{"value", std::max(wait_ms, 0)}}, json{{"value", pending_member}}}),
        timeout);
}

} // namespace shelfwise::browser
