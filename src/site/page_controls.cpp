// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_controls.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <foundation/errors.h>

namespace shelfwise::page_controls {

using nlohmann::json;

namespace {

// The gap between the two clean readings that end the rounds: long enough for a page's handler
// that runs on the next turn of its event loop, short enough to cost nothing worth counting.
constexpr int QUIET_MS = 40;
constexpr int SET_LIMIT_MS = 5000;
constexpr int READ_LIMIT_MS = 3000;

// Chooses the option by its label, never by its value: a site that numbers its values from 0
// would otherwise get every place shifted by one.
const std::string SELECT_BY_LABEL_SCRIPT = R"JS((el, label) => {
  const i = [...el.options].findIndex((o) => String(o.text || '').trim() === label);
  if (i < 0) return false;
  el.selectedIndex = i;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
})JS";

const std::string READ_ONE_SCRIPT = R"JS((el) => {
  const shown = el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  let value = '';
  if (el.tagName === 'SELECT') {
    value = el.selectedIndex >= 0 ? String(el.options[el.selectedIndex].text || '').trim() : '';
  } else if (el.type === 'checkbox' || el.type === 'radio') {
    value = el.checked ? 'checked' : 'unchecked';
  } else {
    value = String(el.value == null ? '' : el.value);
  }
  return { value, settable: shown && !el.disabled && !el.readOnly };
})JS";

bool drifted(const Control& c) {
    return c.shown != c.want;
}

void set(const Control& c) {
    switch (c.kind) {
    case Kind::box:
        c.target.click(SET_LIMIT_MS);
        break;
    case Kind::select:
        c.target.evaluate(SELECT_BY_LABEL_SCRIPT, c.want, SET_LIMIT_MS);
        break;
    case Kind::field:
        c.target.fill(c.want, SET_LIMIT_MS);
        break;
    case Kind::fixed:
        break;
    }
}

std::vector<std::string> drifted_list(const Reading& reading) {
    std::vector<std::string> names;
    for (const auto& c : reading.controls) {
        if (drifted(c)) {
            names.push_back(c.name);
        }
    }
    return names;
}

} // namespace

Outcome settle(const std::function<Reading()>& read, int settle_ms) {
    Outcome outcome;
    auto take = [&](Reading& reading) {
        try {
            reading = read();
            return true;
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception&) {
            // a page moving on under the program reads as nothing it could press on
            return false;
        }
    };
    bool clean_before = false;
    std::string clean_rest;
    bool changed = false; // whether anything was set
    while (true) {
        Reading reading;
        if (!take(reading)) {
            // A page between two states (a script redrawing it, a late load) gets the next round.
            outcome.drifted = {"画面の読み取り"};
            if (outcome.rounds >= MAX_ROUNDS) {
                return outcome;
            }
            ++outcome.rounds;
            clean_before = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(QUIET_MS));
            continue;
        }
        if (!reading.refusal.empty()) {
            outcome.refusal = reading.refusal;
            return outcome;
        }
        const std::vector<std::string> names = drifted_list(reading);
        if (names.empty()) {
            if (clean_before && reading.rest == clean_rest) {
                outcome.settled = true;
                return outcome;
            }
            if (clean_before) {
                // Every control as wanted, but the rest of the page still moving.
                outcome.drifted = {"画面の他の選択"};
                if (outcome.rounds >= MAX_ROUNDS) {
                    return outcome;
                }
                ++outcome.rounds;
            }
            clean_before = true;
            clean_rest = reading.rest;
            std::this_thread::sleep_for(std::chrono::milliseconds(changed ? std::max(QUIET_MS, settle_ms) : QUIET_MS));
            continue;
        }
        clean_before = false;
        outcome.drifted = names;
        if (outcome.rounds >= MAX_ROUNDS) {
            return outcome;
        }
        for (const auto& c : reading.controls) {
            if (drifted(c) && (c.kind == Kind::fixed || !c.settable)) {
                outcome.drifted = {c.name};
                return outcome;
            }
        }
        ++outcome.rounds;
        changed = true;
        try {
            for (const auto& c : reading.controls) {
                if (drifted(c)) {
                    set(c);
                }
            }
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception&) {
            // the next reading shows what the page holds; a control that cannot be set stays drifted
        }
        // Read again at once: that reading is the first of the two a quiet moment apart, so a
        // change the page makes just after the events still shows in the second.
    }
}

void read_each(std::vector<Control>& controls) {
    for (auto& c : controls) {
        try {
            const json state = c.target.evaluate(READ_ONE_SCRIPT, nullptr, READ_LIMIT_MS);
            c.shown = state.value("value", std::string());
            c.settable = state.value("settable", false);
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception&) {
            // Not readable at this moment (the page still loading): the setter, which waits until
            // the control can take input, is given its try.
            c.shown.clear();
            c.settable = true;
        }
        if (c.kind == Kind::fixed) {
            c.settable = false;
        }
    }
}

std::string drifted_names(const Outcome& outcome) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(outcome.drifted.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        out += (i ? "、" : "") + outcome.drifted[i];
    }
    if (outcome.drifted.size() > shown) {
        out += " ほか" + std::to_string(outcome.drifted.size() - shown) + "件";
    }
    return out;
}

} // namespace shelfwise::page_controls
