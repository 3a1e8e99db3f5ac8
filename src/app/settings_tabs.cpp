// The 図書館設定 tab with its named controls, laid out as it will be used. What the controls do
// (profiles and cards, validation and saving) is wired by the code of those flows; the processing
// state already locks them by name. The メール設定 and その他 tabs are in email_tab.cpp and
// other_tab.cpp.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <app/main_window.h>

namespace shelfwise::app {
namespace {

// Builds the tab from small factory functions that set the object name, the size and the dynamic
// properties of one control each. _create_library_tab stacks five cards in a scroll area and puts
// a footer with the save button below it. Object names link these controls to the rest of the
// window, which finds entries and labels through findChild, so renaming one here breaks the lookup
// there. Properties such as role, kind and card give style sheets something to select on.
QWidget* make_page(QVBoxLayout*& layout, int margin) {
    auto* page = new QWidget;
    page->setObjectName("tab_page");
    page->setAttribute(Qt::WA_StyledBackground, true);
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(margin, 10, margin, 10);
    layout->setSpacing(10);
    return page;
}

// Returns the card and, through inner, the layout that takes its content. The caller passes the
// same variable for each card, so a card must be filled before the next call points it elsewhere.
QFrame* make_card(QWidget* parent, QVBoxLayout*& inner) {
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    inner = new QVBoxLayout(card);
    inner->setContentsMargins(14, 10, 14, 10);
    inner->setSpacing(6);
    return card;
}

// With a pixel_size of 0 the label keeps the inherited font and bold has no effect; (nullptr, 16,
// true) gives a bold 16 px heading without a role.
QLabel* make_label(const QString& text, const char* role, int pixel_size = 0, bool bold = false) {
    auto* l = new QLabel(text);
    if (role)
        l->setProperty("role", role);
    if (pixel_size) {
        QFont f("Meiryo");
        f.setPixelSize(pixel_size);
        f.setBold(bold);
        l->setFont(f);
    }
    l->setWordWrap(true);
    return l;
}

QPushButton* make_button(const char* name, const QString& label, const char* kind, int w, int h) {
    auto* b = new QPushButton(label);
    if (name)
        b->setObjectName(name);
    // Set before the button is first shown, so a style sheet that selects on the property applies
    // without a repolish.
    b->setProperty("kind", kind);
    b->setFixedSize(w, h);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A width of 0 leaves the entry free to grow with its layout, while the height is fixed at 35 in
// either case.
QLineEdit* make_entry(const char* name, int w, bool field_look, bool password = false) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    if (w)
        e->setFixedWidth(w);
    e->setFixedHeight(35);
    if (field_look)
        e->setProperty("entry", "field");
    if (password)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

// Places the widgets from left to right in the order given. The layout has no owner until the
// caller adds it to a card; with stretch set to false the caller can append more before closing
// the row.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* r = new QHBoxLayout;
    r->setSpacing(8);
    for (QWidget* w : widgets)
        r->addWidget(w);
    if (stretch)
        r->addStretch(1);
    return r;
}

// The height of 30 goes with the 15 px corner radius in _set_save_feedback: half the height gives
// fully rounded ends.
QLabel* make_feedback(const char* name) {
    auto* l = new QLabel("変更後は設定を保存してください");
    l->setObjectName(name);
    l->setProperty("role", "feedback");
    l->setFixedHeight(30);
    return l;
}

} // namespace

QWidget* ShelfwiseApp::_create_library_tab() {
    QVBoxLayout* outer = nullptr;
    QWidget* page = make_page(outer, 15);
    auto* scroll = new QScrollArea(page);
    // Lets the body follow the width of the scroll area instead of staying at its own size hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    // Shares the name of the page so that the same style rules match, which means a lookup by this
    // name is not unique.
    body->setObjectName("tab_page");
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QVBoxLayout* in = nullptr;

    layout->addWidget(make_card(body, in));
    in->addWidget(make_label("1. 編集する図書館プロファイルを選択", nullptr, 16, true));
    in->addWidget(make_label("ここで切り替えると、URL・ユーザー・監視設定が連動します", "note"));
    auto* combo = new QComboBox;
    combo->setObjectName("library_name_combo");
    // Typing is allowed because a new text here is how a profile gets renamed on saving.
    combo->setEditable(true);
    combo->setFixedSize(380, 35);
    in->addLayout(row({make_label("図書館名:", nullptr),
                       combo,
                       make_button("add_library_button", "追加", "primary", 64, 35),
                       make_button("update_library_button", "更新", "primary", 64, 35),
                       make_button("delete_library_button", "削除", "danger", 64, 35)}));

    layout->addWidget(make_card(body, in));
    in->addWidget(make_label("2. 図書館ログイン用URL", nullptr, 15, true));
    // Width 0 and the minimum below work together: the entry starts at 450 px and widens with the
    // tab.
    auto* url = make_entry("target_url_entry", 0, false);
    url->setMinimumWidth(450);
    url->setPlaceholderText("https://...");
    in->addWidget(url);

    layout->addWidget(make_card(body, in));
    in->addWidget(make_label("3. ユーザー情報", nullptr, 15, true));
    // Despite its name this is a check box, so findChild must ask for QCheckBox or a base class;
    // QPushButton would find nothing.
    auto* show_password = new QCheckBox("表示");
    show_password->setObjectName("show_password_button");
    in->addLayout(row({make_label("カード番号:", nullptr),
                       make_entry("card_number_entry", 200, true),
                       make_label("パスワード:", nullptr),
                       make_entry("password_entry", 200, true, true),
                       show_password}));
    test_all_button = make_button("test_all_button", "接続確認", "test", 130, 35);
    // Made without the closing stretch, so that the 25 px gap and the connection test button
    // follow directly after the three card buttons.
    auto* buttons = row({make_button("add_user_button", "追加", "card", 100, 35),
                         make_button("update_user_button", "更新", "card", 100, 35),
                         make_button("delete_user_button", "削除", "outline_danger", 100, 35)},
                        false);
    buttons->addSpacing(25);
    buttons->addWidget(test_all_button);
    buttons->addStretch(1);
    in->addLayout(buttons);

    layout->addWidget(make_card(body, in));
    auto* monitor = new QCheckBox("4. この図書館のメール監視を有効にする");
    monitor->setObjectName("library_monitor_switch");
    QFont monitor_font("Meiryo");
    monitor_font.setPixelSize(15);
    monitor_font.setBold(true);
    monitor->setFont(monitor_font);
    in->addWidget(monitor);
    auto* monitor_note =
        make_label("※本アプリ起動中に以下の件名を検知したら、「今すぐ取得」を自動で実行します。", "note");
    in->addWidget(monitor_note);
    // Both entries hold plain text. The waiting time becomes a number only on saving, through
    // parse_wait_time_minutes.
    in->addLayout(row({make_label("検知する件名:", nullptr),
                       make_entry("subject_keyword_entry", 400, true),
                       make_label("受信後の待機時間(分):", nullptr),
                       make_entry("wait_time_entry", 60, true)}));

    layout->addWidget(make_card(body, in));
    in->addWidget(make_label("登録ユーザー一覧", "card_title"));
    in->addWidget(make_label("※選択したユーザーのみで更新、または接続確認が可能", "note"));
    auto* users = new QListWidget;
    users->setObjectName("user_listbox");
    // Several users can be picked with Ctrl or Shift, as the note above the list needs.
    users->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Comes to 94 px however many users there are; a longer list scrolls inside the control.
    users->setFixedHeight(4 * 22 + 6);
    in->addWidget(users);
    in->addLayout(row({make_button("move_user_up_button", "↑ 上へ", "light", 100, 30),
                       make_button("move_user_down_button", "↓ 下へ", "light", 100, 30)}));
    // Takes up spare height, so the cards stay together at the top in a tall window.
    layout->addStretch(1);
    // Called once the body has its layout, as Qt asks; the scroll area owns the body from here on.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Footer fixed at the bottom of the tab.
    auto* footer = new QFrame(page);
    footer->setProperty("card", true);
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(12, 8, 12, 8);
    save_user_button = make_button("save_user_button", "設定を保存", "save", 180, 38);
    f->addWidget(make_feedback("save_feedback_label"));
    f->addStretch(1);
    f->addWidget(save_user_button);
    // Goes into outer and not into the scrolled body, so the save button stays in view at any
    // scroll position.
    outer->addWidget(footer);
    return page;
}

} // namespace shelfwise::app
