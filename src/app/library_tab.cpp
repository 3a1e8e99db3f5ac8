// SPDX-License-Identifier: GPL-3.0-or-later
// The 図書館設定 tab: its controls, their look and what each one triggers. The cards' operations
// are in library_tab_cards.cpp.

#include "library_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <app/app_context.h>
#include <app/library_tab_rules.h>
#include <app/run_coordinator.h>

namespace shelfwise::app {
namespace {

// An event filter that reports key releases without subclassing the watched widget or taking the
// key away from it.
class KeyReleaseWatcher : public QObject {
public:
    KeyReleaseWatcher(QObject* parent, std::function<void()> on_release)
        : QObject(parent), on_release_(std::move(on_release)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease)
            on_release_();
        // The base class returns false, so the widget still handles the key itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_release_;
};

// The size is in pixels, not points, to go with the fixed pixel heights of the controls.
QFont meiryo(int pixel_size, bool bold = false) {
    QFont f("Meiryo");
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

// Hands back two things: the frame, which the caller must put into a layout, and through inner the
// layout for the section's contents. build() passes the same variable each time, so whatever is
// added after a call lands in the newest section.
QFrame* section(QWidget* parent, QVBoxLayout*& inner) {
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    inner = new QVBoxLayout(card);
    inner->setContentsMargins(14, 8, 14, 8);
    inner->setSpacing(4);
    return card;
}

// The label has no parent yet; it gets one when the layout holding it is installed on a widget.
// Without a role the property stays unset.
QLabel* label(const QString& text, int pixel_size = 13, bool bold = false, const char* role = nullptr) {
    auto* l = new QLabel(text);
    l->setFont(meiryo(pixel_size, bold));
    if (role)
        l->setProperty("role", role);
    return l;
}

QLabel* note(const QString& text) {
    auto* l = label(text, 12, false, "note");
    // The page never scrolls sideways, so a long note has to wrap to remain readable.
    l->setWordWrap(true);
    return l;
}

// The name becomes the object name and kind a dynamic property, by which style rules can tell the
// buttons apart. Size and font are fixed here; a caller that wants another font sets it
// afterwards, as the save button does.
QPushButton* button(const char* name, const QString& text, const char* kind, int w, int h) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setProperty("kind", kind);
    b->setFixedSize(w, h);
    b->setFont(meiryo(12, true));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLineEdit* entry(const char* name, int w, bool field_look) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    // A width of 0 leaves the width to the layout, as the URL entry uses it; the height is the
    // same for each entry.
    if (w)
        e->setFixedWidth(w);
    e->setFixedHeight(35);
    if (field_look)
        e->setProperty("entry", "field");
    return e;
}

// The trailing stretch keeps the widgets at the left at their own widths. Pass false to append
// more after them, and then add the stretch yourself, as the card buttons do. The caller must add
// the returned layout to another one, which also gives the widgets their parent.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* r = new QHBoxLayout;
    r->setSpacing(8);
    for (QWidget* w : widgets)
        r->addWidget(w);
    if (stretch)
        r->addStretch(1);
    return r;
}

} // namespace

void watch_key_release(QWidget* widget, std::function<void()> on_release) {
    // The watcher is a child of the widget and is deleted with it, so nobody has to keep or remove
    // it. Each call installs one more watcher; a second call on the same widget adds a callback
    // rather than replacing the first.
    widget->installEventFilter(new KeyReleaseWatcher(widget, std::move(on_release)));
}

LibraryTab::LibraryTab(AppContext& context, RunCoordinator& runs, LibraryTabHost host, QWidget* parent)
    : QWidget(parent), context_(context), runs_(runs), host_(std::move(host)) {
    // build() must run first, since connect_controls() uses the pointers it sets. Connecting last
    // also means that setting up the controls triggers none of the host's callbacks.
    build();
    connect_controls();
}

// Lays out the page as a scroll area above a fixed footer. The sections go into body, the widget
// that scrolls; the footer is added to the outer layout, so the save button stays visible at any
// scroll position.
void LibraryTab::build() {
    auto* page = this;
    page->setObjectName("tab_page");
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(15, 10, 15, 10);
    outer->setSpacing(10);
    auto* scroll = new QScrollArea(page);
    // The body follows the width of the viewport. As the horizontal bar is off, anything wider
    // than the viewport cannot be reached by scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName("tab_page");
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QVBoxLayout* in = nullptr;

    // Profile.
    layout->addWidget(section(body, in));
    in->addWidget(label("1. 編集する図書館プロファイルを選択", 16, true));
    in->addWidget(note("ここで切り替えると、URL・ユーザー・監視設定が連動します"));
    library_name_combo = new QComboBox;
    library_name_combo->setObjectName("library_name_combo");
    library_name_combo->setEditable(true);
    // The field is editable so that a name can be typed, but pressing Enter must not add the text
    // to the list: the list's names come from the profiles, through set_combo_values().
    library_name_combo->setInsertPolicy(QComboBox::NoInsert);
    library_name_combo->setFixedSize(380, 35);
    add_library_button = button("add_library_button", "追加", "primary", 64, 35);
    update_library_button = button("update_library_button", "更新", "primary", 64, 35);
    delete_library_button = button("delete_library_button", "削除", "danger", 64, 35);
    in->addLayout(row(
        {label("図書館名:"), library_name_combo, add_library_button, update_library_button, delete_library_button}));

    // URL.
    layout->addWidget(section(body, in));
    in->addWidget(label("2. 図書館ログイン用URL", 15, true));
    target_url_entry = entry("target_url_entry", 0, false);
    target_url_entry->setMinimumWidth(450);
    target_url_entry->setPlaceholderText("https://...");
    in->addWidget(target_url_entry);

    // Card.
    layout->addWidget(section(body, in));
    in->addWidget(label("3. ユーザー情報", 15, true));
    card_number_entry = entry("card_number_entry", 200, true);
    password_entry = entry("password_entry", 200, true);
    password_entry->setEchoMode(QLineEdit::Password);
    show_password_button = new QCheckBox("表示");
    show_password_button->setObjectName("show_password_button");
    in->addLayout(
        row({label("カード番号:"), card_number_entry, label("パスワード:"), password_entry, show_password_button}));
    add_user_button = button("add_user_button", "追加", "card", 100, 35);
    update_user_button = button("update_user_button", "更新", "card", 100, 35);
    delete_user_button = button("delete_user_button", "削除", "outline_danger", 100, 35);
    test_all_button = button("test_all_button", "接続確認", "test", 130, 35);
    // Built without the stretch so that the gap of 25 pixels and the connection test button can
    // follow directly; the stretch is added after them.
    auto* buttons = row({add_user_button, update_user_button, delete_user_button}, false);
    buttons->addSpacing(25);
    buttons->addWidget(test_all_button);
    buttons->addStretch(1);
    in->addLayout(buttons);

    // Mail watch of this library.
    layout->addWidget(section(body, in));
    library_monitor_switch = new QCheckBox("4. この図書館のメール監視を有効にする");
    library_monitor_switch->setObjectName("library_monitor_switch");
    library_monitor_switch->setFont(meiryo(15, true));
    in->addWidget(library_monitor_switch);
    auto* watch_note = note("※本アプリ起動中に以下の件名を検知したら、「今すぐ取得」を自動で実行します。");
    watch_note->setStyleSheet("color: #667085;");
    in->addWidget(watch_note);
    subject_keyword_entry = entry("subject_keyword_entry", 400, true);
    wait_time_entry = entry("wait_time_entry", 60, true);
    in->addLayout(
        row({label("検知する件名:"), subject_keyword_entry, label("受信後の待機時間(分):"), wait_time_entry}));

    // Automatic extension of this library's loans.
    layout->addWidget(section(body, in));
    auto_extend_switch = new QCheckBox("5. 取得のたびに返却期限の近い本を自動で延長する（自動延長）");
    auto_extend_switch->setObjectName("auto_extend_switch");
    auto_extend_switch->setFont(meiryo(15, true));
    in->addWidget(auto_extend_switch);
    auto* extend_note = note("※「今すぐ取得」・メール監視・shelfwise-cli fetch の取得で、延長できる本だけを申し込み、"
                             "結果をログとメールに書きます。同じ本は1日に1度しか申し込みません。");
    extend_note->setStyleSheet("color: #667085;");
    in->addWidget(extend_note);
    auto_extend_days_entry = entry("auto_extend_days_entry", 60, true);
    in->addLayout(row({label("返却期限までの日数:"), auto_extend_days_entry, label("日以内（今日が期限の本を含む）")}));

    // Card listbox.
    layout->addWidget(section(body, in));
    in->addWidget(label("登録ユーザー一覧", 16, true, "card_title"));
    in->addWidget(note("※選択したユーザーのみで更新、または接続確認が可能"));
    user_listbox = new QListWidget;
    user_listbox->setObjectName("user_listbox");
    user_listbox->setFont(meiryo(12));
    // Several rows can be chosen with Ctrl or Shift, which is why selected_card_positions()
    // returns a list while selected_user_index holds a single card.
    user_listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    user_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Four rows: every row is USER_LIST_ROW_HEIGHT high (set per item), plus the frame.
    user_listbox->setFixedHeight(4 * USER_LIST_ROW_HEIGHT + 6);
    in->addWidget(user_listbox);
    move_user_up_button = button("move_user_up_button", "↑ 上へ", "light", 100, 30);
    move_user_down_button = button("move_user_down_button", "↓ 下へ", "light", 100, 30);
    in->addLayout(row({move_user_up_button, move_user_down_button}));
    // Takes up the spare height, so the sections stay together at the top when the window is tall.
    layout->addStretch(1);
    // The scroll area takes ownership of body. The body's layout must be set before this call, or
    // its contents would not be shown.
    scroll->setWidget(body);
    // The stretch factor gives all spare height to the scroll area; the footer keeps its own.
    outer->addWidget(scroll, 1);

    // Footer fixed at the bottom of the tab.
    auto* footer = new QFrame(page);
    footer->setProperty("card", true);
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(12, 8, 12, 8);
    save_feedback_label = new QLabel(IDLE_FEEDBACK_TEXT);
    save_feedback_label->setObjectName("save_feedback_label");
    save_feedback_label->setProperty("role", "feedback");
    // A fixed height keeps the footer from moving when the feedback text changes.
    save_feedback_label->setFixedHeight(30);
    save_user_button = button("save_user_button", "設定を保存", "save", 180, 38);
    save_user_button->setFont(meiryo(14, true));
    f->addWidget(save_feedback_label);
    f->addStretch(1);
    f->addWidget(save_user_button);
    outer->addWidget(footer);
}

// What the controls trigger.
void LibraryTab::connect_controls() {
    // activated is emitted only for a choice made by the user. The profile code can therefore set
    // the drop-down's text or list without starting another selection.
    connect(library_name_combo, &QComboBox::activated, this, [this](int index) {
        host_.select_library(library_name_combo->itemText(index).toStdString());
    });
    // This signal also comes for text set by code. setEditText() below enters the handler again;
    // that inner call ends at once when the cut name needs no further cutting. Text that is
    // already short enough is left alone, so the cursor does not jump while typing.
    connect(library_name_combo, &QComboBox::editTextChanged, this, [this](const QString& typed) {
        const std::string cut = cut_library_name(typed.toStdString());
        if (cut != typed.toStdString())
            library_name_combo->setEditText(QString::fromStdString(cut));
    });
    connect(add_library_button, &QPushButton::clicked, this, [this] { host_.add_library(); });
    connect(update_library_button, &QPushButton::clicked, this, [this] { host_.update_library(); });
    connect(delete_library_button, &QPushButton::clicked, this, [this] { host_.delete_library(); });
    connect(add_user_button, &QPushButton::clicked, this, [this] { add_user(); });
    connect(update_user_button, &QPushButton::clicked, this, [this] { update_user(); });
    connect(delete_user_button, &QPushButton::clicked, this, [this] { delete_user(); });
    connect(move_user_up_button, &QPushButton::clicked, this, [this] { move_user_up(); });
    connect(move_user_down_button, &QPushButton::clicked, this, [this] { move_user_down(); });
    connect(test_all_button, &QPushButton::clicked, this, [this] { host_.check_connections(); });
    connect(save_user_button, &QPushButton::clicked, this, [this] { host_.save_settings(); });
    // toggled covers the mouse and the keyboard as well as a change made by code.
    connect(show_password_button, &QCheckBox::toggled, this, [this] { toggle_password_visibility(); });
    // Emitted for changes made by code too, so code that empties or refills the list has to block
    // the listbox's signals if the click handler must not run, as LibraryProfiles::add() does.
    connect(user_listbox, &QListWidget::itemSelectionChanged, this, [this] { on_user_list_click(); });

    // Every key released marks a change, even one that edits nothing; the mail-watch switch does not.
    watch_key_release(library_name_combo->lineEdit(), [this] { host_.mark_dirty(); });
    // The URL has a callback of its own, so the window can do something other than set the unsaved
    // mark directly.
    watch_key_release(target_url_entry, [this] { host_.url_edited(); });
    for (QLineEdit* e :
         {card_number_entry, password_entry, subject_keyword_entry, wait_time_entry, auto_extend_days_entry})
        watch_key_release(e, [this] { host_.mark_dirty(); });
    // toggled fires for setChecked() as well, so code that loads a profile into the form must
    // block this switch's signals, as LibraryProfiles::select() does, or loading would count as a
    // change.
    connect(auto_extend_switch, &QCheckBox::toggled, this, [this] { host_.mark_dirty(); });
}

} // namespace shelfwise::app
