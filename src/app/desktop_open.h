// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Opening an address with the desktop's own handler (the default web browser for a page), with
// the answer that tells whether it really opened. On Windows the shell answers at once. Elsewhere
// QDesktopServices answers true as soon as xdg-open has started, whatever became of it, so the
// opener is run here and its exit status is the answer, which comes once it has ended.

#include <functional>
#include <string>

class QObject;

namespace shelfwise::app {

// done(opened, why) is called once on context's thread: opened true when the handler took the
// address; otherwise why says what went wrong (an opener that could not be started, or its exit
// status). Nothing is called when context is gone first.
void open_with_desktop(QObject* context,
                       const std::string& url,
                       std::function<void(bool opened, const std::string& why)> done);

} // namespace shelfwise::app
