// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace shelfwise::platform {

// Whether the process's standard error is a terminal a person watches (not a file, a pipe or a
// scheduler's log), where a line that rewrites itself makes sense.
bool is_terminal_stderr();

} // namespace shelfwise::platform
