// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one rule for every change the program makes to a page before a press that sends something:
// set the controls, read them back, set again what drifted (a page's own scripts may change other
// controls when one changes: a select-all box, a box that unticks the others, a select that
// resets its neighbours, a field that reformats its value), and press only when what the page
// shows equals the plan. A page that cannot be brought there within a few rounds is left alone:
// the caller logs the line and presses nothing.

#include <functional>
#include <string>
#include <vector>

#include <browser/browser.h>

namespace shelfwise::page_controls {

enum class Kind {
    box,    // a check box: want/shown are CHECKED or UNCHECKED
    select, // a select: want/shown are the chosen option's label (trimmed)
    field,  // a text field: want/shown are its value
    fixed,  // a control the program never sets (a number a form is bound to): only compared
};

inline constexpr const char* CHECKED = "checked";
inline constexpr const char* UNCHECKED = "unchecked";

// One control a press depends on, as one reading of the page found it.
struct Control {
    Kind kind = Kind::box;
    browser::Locator target;
    std::string want;
    std::string shown;
    bool settable = true; // visible and enabled: a control that is neither cannot be set
    std::string name;     // what it is, for the log (never its value: it may be a password)
};

// One reading of the page: the controls with what each must show, or, when the page cannot be
// planned at all (a row two volumes accept), the line that says why.
struct Reading {
    std::vector<Control> controls;
    std::string refusal;
    // What else of the page the plan rests on (a select-all box the plan leaves alone): the two
    // clean readings that end the rounds must show the same.
    std::string rest;
};

struct Outcome {
    bool settled = false;
    int rounds = 0;                   // rounds that set something
    std::string refusal;              // the reading's refusal, when that ended it
    std::vector<std::string> drifted; // names of the controls that did not hold, at the end
};

// Rounds of setting before the page is given up.
inline constexpr int MAX_ROUNDS = 3;

// Sets what a reading shows as different, reads again, and so on for at most MAX_ROUNDS rounds.
// Settled only when two readings in a row, a moment apart, show every control as wanted and the
// same rest, so that a change the page makes just after an event is seen too. Once anything was
// set, the second of them comes `settle_ms` after the first: a page that applies a change late
// (a select-all box that redraws its rows a while after a row changed) has shown it by then, and
// is set again or given up. A control that cannot be set (fixed, hidden or disabled) and is not
// as wanted ends it at once. `read` is called afresh every time, so a page that draws its rows
// late is planned again from what it shows. A reading or a setting that fails uses up its round;
// a closed page is thrown.
Outcome settle(const std::function<Reading()>& read, int settle_ms = 0);

// Reads what each control shows now (value, chosen label or checked state) and whether it can be
// set, one control at a time: for the few controls of a form. A control that cannot be read now
// reads as empty and settable, so that the setter (which waits for it) gets its try.
void read_each(std::vector<Control>& controls);

// The names of the drifted controls joined for a log line, cut to a few.
std::string drifted_names(const Outcome& outcome);

} // namespace shelfwise::page_controls
