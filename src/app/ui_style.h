// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's look: the colour palette `ui_colors` shared by every tab and dialog, the fonts and
// the one application style sheet built from the palette. Controls are addressed in the sheet by
// their object names (the names the other window code uses for them).

#include <QFont>
#include <QString>
#include <map>
#include <string>

class QWidget;

namespace shelfwise::app {

// The 13 keys of the palette, with their colours.
using UiColors = std::map<std::string, std::string>;
const UiColors& default_ui_colors();

// Meiryo where it is installed, else Noto Sans CJK JP (registered as Meiryo's substitute, so
// every "Meiryo" in the sheet finds Japanese glyphs), plus the Fusion style. Safe to call again.
void prepare_toolkit_appearance();

// The family every window uses: Meiryo where it is installed, else a Japanese UI font (Noto Sans
// CJK JP on Debian). Decided once per process.
QString ui_font_family();
// That family at a pixel size (0 keeps the default size), bold or not.
QFont ui_font(int pixel_size, bool bold = false);

// The style sheet of the main window and the dialogs it owns.
QString build_style_sheet(const UiColors& colors);

// State-dependent colours that the sheet cannot know in advance (any colour may be asked for).
QString status_icon_style(const std::string& color, const std::string& background);
QString status_label_style(const std::string& color);
QString status_badge_style(const std::string& border);

// Re-applies the sheet after a dynamic property used by it changed.
void repolish(QWidget* widget);

} // namespace shelfwise::app
