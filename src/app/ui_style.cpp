// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui_style.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace shelfwise::app {
namespace {

// Supplies the palette, the fonts and the style sheet text that give the windows their look. Font
// set-up works through the name "Meiryo": one family is chosen per process and registered as its
// substitute, so the sheet can keep naming Meiryo on systems without it. The large sheet carries
// the fixed rules and takes shared colours from the palette, while three small builders return the
// colours that depend on the current status. Rules selected by a dynamic property take effect
// after a change only once repolish() has run on the widget.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// Built on the first call and shared from then on; the reference stays valid until static objects
// are destroyed at exit. The sheet builders look keys up with at(), so renaming one here makes
// them throw.
const UiColors& default_ui_colors() {
    static const UiColors colors = {
        {"app_bg", "#f3f6fa"},
        {"panel", "#ffffff"},
        {"panel_border", "#d7dee8"},
        {"text", "#172033"},
        {"muted", "#667085"},
        {"primary", "#2563eb"},
        {"primary_hover", "#1d4ed8"},
        {"success", "#16a34a"},
        {"success_bg", "#dcfce7"},
        {"warning", "#f59e0b"},
        {"warning_bg", "#fff7ed"},
        {"danger", "#dc2626"},
        {"danger_bg", "#fee2e2"},
    };
    return colors;
}

// The first call must come after the QApplication exists, because Qt's font database needs it, and
// the answer is then cached: a font installed or registered later is not noticed.
QString ui_font_family() {
    static const QString family = [] {
        if (QFontDatabase::hasFamily("Meiryo"))
            return QStringLiteral("Meiryo");
        // The order is the preference. With both "IPAGothic" and "Noto Sans JP" installed, "Noto
        // Sans JP" is returned.
        for (const char* candidate : {"Noto Sans CJK JP", "Noto Sans JP", "IPAexGothic", "IPAGothic"})
            if (QFontDatabase::hasFamily(candidate))
                return QString::fromLatin1(candidate);
        return QStringLiteral("Meiryo"); // nothing Japanese installed: the platform's fallback decides
    }();
    return family;
}

QFont ui_font(int pixel_size, bool bold) {
    QFont font(ui_font_family());
    // Qt rejects pixel sizes of zero or less with a warning, so those leave the default size in
    // place.
    if (pixel_size > 0)
        font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

void prepare_toolkit_appearance() {
    // Every "Meiryo" of the style sheets finds the chosen family.
    if (ui_font_family() != "Meiryo")
        QFont::insertSubstitution("Meiryo", ui_font_family());
    // create() returns null when the style is unavailable, and the current style then stays.
    // QApplication takes ownership of the style handed to it.
    if (auto* fusion = QStyleFactory::create("Fusion"); fusion && qApp)
        QApplication::setStyle(fusion);
    // Names Meiryo directly and so relies on the substitution registered above; that step has to
    // stay first.
    QFont base("Meiryo");
    base.setPixelSize(13);
    QApplication::setFont(base);
}

// Where two rules are equally specific, the later one wins, so the order of the lines matters,
// above all for hover and selected states. An id selector outranks a property selector, which
// outranks a bare type.
QString build_style_sheet(const UiColors& c) {
    auto col = [&](const char* key) { return q(c.at(key)); };
    QString s;
    // Window, tabs and dialogs. The window itself sits on a slightly warmer grey than its pages.
    s += "QMainWindow { background: #f5f7f9; }\n";
    // A bare type selector, the weakest kind in the sheet; the more specific rules below override
    // its text colour.
    s += "QWidget { font-family: \"Meiryo\"; color: " + col("text") + "; }\n";
    s += "QDialog, QMessageBox, QWidget#tab_page { background: " + col("app_bg") + "; }\n";
    s += "QTabWidget::pane { border: none; background: " + col("app_bg") + "; }\n";
    s += "QTabWidget::tab-bar { alignment: center; }\n";
    s += "QTabBar { background: #e7edf5; border-radius: 7px; }\n";
    // Four fixed-width buttons in a 500 x 38 bar, 10 px apart.
    s += "QTabBar::tab { width: 113px; height: 30px; margin: 4px 10px 4px 0px; border-radius: 7px;"
         " background: #f8fafc; font-size: 14px; font-weight: bold; color: " +
         col("text") + "; }\n";
    // Four tabs of 113 px, three gaps of 10 and this left margin of 4 add up to 486 px, within the
    // 500 px bar. Vertically, 30 px plus 4 above and below fills the 38.
    s += "QTabBar::tab:first { margin-left: 4px; }\n";
    s += "QTabBar::tab:last { margin-right: 0px; }\n";
    s += "QTabBar::tab:hover { background: #dbe4f0; }\n";
    // Must follow the plain hover rule, which is equally specific, or a selected tab would lose
    // its colour under the mouse. The combined selector after it outranks both.
    s += "QTabBar::tab:selected { background: #dbeafe; }\n";
    s += "QTabBar::tab:selected:hover { background: #bfdbfe; }\n";

    // Card panels.
    s += "QFrame[card=\"true\"] { background: " + col("panel") + "; border: 1px solid " + col("panel_border") +
         "; border-radius: 8px; }\n";
    s += "QFrame[card=\"true\"] QLabel { border: none; background: transparent; }\n";
    s += "QLabel[role=\"card_title\"] { font-size: 16px; font-weight: bold; }\n";
    s += "QLabel[role=\"note\"] { font-size: 12px; color: " + col("muted") + "; }\n";

    // Status panel of the 実行 tab; the status colours themselves are set per state.
    s += "QFrame#status_badge { background: #ffffff; border-radius: 8px; }\n";
    s += "QLabel#status_icon { font-size: 15px; font-weight: bold; border-radius: 17px; }\n";
    s += "QLabel#status_label { font-size: 15px; font-weight: bold; background: transparent; }\n";

    // The three action buttons.
    s += "QPushButton#execute_button { font-size: 15px; font-weight: bold; color: white; border: 1px solid #7f8c8d;"
         " border-radius: 6px; }\n";
    s += "QPushButton#execute_button[ready=\"true\"] { background: #3498db; }\n";
    s += "QPushButton#execute_button[ready=\"false\"] { background: #95a5a6; }\n";
    // As specific as the two ready rules, since a pseudo-state counts like a property; it shows
    // under the mouse only because it comes after them.
    s += "QPushButton#execute_button:hover { background: #7f8c8d; }\n";
    s += "QPushButton#open_excel_button { font-size: 13px; font-weight: bold; background: white; color: #243447;"
         " border: 1px solid #cbd5e1; border-radius: 6px; }\n";
    s += "QPushButton#open_excel_button:hover { background: #f1f5f9; }\n";
    s += "QPushButton#execute_candidate_button { font-size: 15px; font-weight: bold; background: #15803d; color: white;"
         " border: none; border-radius: 6px; }\n";
    s += "QPushButton#execute_candidate_button:hover { background: #166534; }\n";
    // A locked run button keeps its colour (the status decides that) and dims its text.
    s += "QPushButton#execute_button:disabled, QPushButton#execute_candidate_button:disabled"
         " { color: rgba(255, 255, 255, 130); }\n";
    s += "QPushButton#open_excel_button:disabled { color: #94a3b8; }\n";

    // Log card.
    s += "QLabel#log_title { font-size: 14px; font-weight: bold; color: #1f2933; }\n";
    s += "QLabel#log_note { font-size: 12px; color: #64748b; }\n";
    s += "QPlainTextEdit#log_text { font-size: 12px; background: #f8fafc; color: #111827; border: 1px solid #e2e8f0;"
         " border-radius: 6px; padding: 4px; }\n";

    // Settings tabs: entries, primary and secondary buttons, save feedback pill.
    s += "QLineEdit, QComboBox { min-height: 33px; padding: 0px 6px; border-radius: 6px; background: white;"
         " border: 1px solid " +
         col("panel_border") + "; color: " + col("text") + "; }\n";
    // Masked passwords are drawn as "*" (42), not the style's dot.
    s += "QLineEdit { lineedit-password-character: 42; }\n";
    // The property makes this stronger than the general QLineEdit rule, so it replaces background,
    // border and text colour, while height, padding and radius still come from there.
    s += "QLineEdit[entry=\"field\"] { background: #f9f9f9; border: 1px solid #ced4da; color: #0056b3; }\n";
    // Base for the kind variants below. The buttons styled by id above keep their own font sizes
    // although this comes later, but they do take the 10 px side padding, which they do not set
    // themselves.
    s += "QPushButton { border-radius: 6px; font-size: 12px; font-weight: bold; padding: 0px 10px; }\n";
    s += "QPushButton[kind=\"primary\"] { background: " + col("primary") + "; color: white; border: none; }\n";
    s += "QPushButton[kind=\"primary\"]:hover { background: " + col("primary_hover") + "; }\n";
    s += "QPushButton[kind=\"danger\"] { background: #dc3545; color: white; border: none; }\n";
    s += "QPushButton[kind=\"danger\"]:hover { background: #c82333; }\n";
    s += "QPushButton[kind=\"outline_danger\"] { background: transparent; color: #d32f2f; border: 1px solid #d32f2f; "
         "}\n";
    s += "QPushButton[kind=\"outline_danger\"]:hover { background: #fee; }\n";
    s += "QPushButton[kind=\"card\"] { background: #3B8ED0; color: white; border: none; }\n";
    s += "QPushButton[kind=\"test\"] { background: #2e7d32; color: white; border: none; }\n";
    s += "QPushButton[kind=\"test\"]:hover { background: #1b5e20; }\n";
    s += "QPushButton[kind=\"mail_test\"] { background: #3498db; color: white; border: 1px solid #2980b9;"
         " font-size: 14px; }\n";
    s += "QPushButton[kind=\"mail_test\"]:hover { background: #2980b9; }\n";
    s += "QPushButton[kind=\"light\"] { background: white; color: #2c3e50; border: 1px solid #ced4da; }\n";
    s += "QPushButton[kind=\"light\"]:hover { background: #f0f2f5; }\n";
    s += "QPushButton[kind=\"link\"] { background: white; color: " + col("primary") +
         "; border: 1px solid #cbd5e1; font-size: 13px; }\n";
    s += "QPushButton[kind=\"link\"]:hover { background: #eff6ff; }\n";
    s += "QPushButton[kind=\"save\"] { background: " + col("primary") +
         "; color: white; border: none; font-size: 14px; }\n";
    s += "QPushButton[kind=\"save\"]:hover { background: " + col("primary_hover") + "; }\n";
    // The radius of 15 is half the minimum height of 30, which rounds the ends into a full pill;
    // change both together.
    s += "QLabel[role=\"feedback\"] { min-height: 30px; border-radius: 15px; padding: 0px 14px; font-size: 12px;"
         " font-weight: bold; background: #eef2f7; color: " +
         col("muted") + "; }\n";
    s += "QListWidget#user_listbox { font-size: 12px; background: #f9f9f9; color: #2c3e50; border: 1px solid #ced4da;"
         " }\n";
    s += "QListWidget#user_listbox::item:selected { background: #3B8ED0; color: white; }\n";
    s += "QPlainTextEdit#changelog_text { font-size: 12px; background: #f8fafc; border: 1px solid #e2e8f0;"
         " border-radius: 6px; }\n";
    return s;
}

// Gives only the two colours; font and corner radius stay with the rule for the same id in the
// main sheet. Qt lets a widget's own sheet win over an inherited one where they conflict.
QString status_icon_style(const std::string& color, const std::string& background) {
    return "QLabel#status_icon { color: " + q(color) + "; background: " + q(background) + "; }";
}

QString status_label_style(const std::string& color) {
    return "QLabel#status_label { color: " + q(color) + "; }";
}

// Sets just the border, since background and radius come from the main sheet.
QString status_badge_style(const std::string& border) {
    return "QFrame#status_badge { border: 1px solid " + q(border) + "; }";
}

// Qt evaluates property selectors when a widget is polished, not when the property changes.
// Without this, a button whose ready property goes from "true" to "false" would stay blue. The
// widget must not be null.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace shelfwise::app
