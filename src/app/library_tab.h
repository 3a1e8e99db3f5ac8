// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pieces of the 図書館設定 tab that are not members of the window.

#include <functional>

class QWidget;

namespace shelfwise::app {

// Calls on_release for every key released in widget, whether or not the key edited anything.
void watch_key_release(QWidget* widget, std::function<void()> on_release);

} // namespace shelfwise::app
