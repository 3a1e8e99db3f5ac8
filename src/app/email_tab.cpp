// SPDX-License-Identifier: GPL-3.0-or-later
#include "email_tab.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include <app/app_context.h>
#include <app/run_coordinator.h>
#include <foundation/text.h>
#include <mail/email_monitor.h>

namespace shelfwise::app {
namespace {

// The object names tie the building code to the findChild lookups below. The connection test in
// email_tab_monitor.cpp spells the names of the address and password fields out as literals, so a
// rename has to be made there as well.
constexpr const char* GMAIL_ID_ENTRY = "gmail_id_entry";
constexpr const char* GMAIL_PASSWORD_ENTRY = "gmail_password_entry";
constexpr const char* RESULT_EMAIL_ENTRY = "result_email_entry";

constexpr const char* BUSY_TEST_BUTTON_STYLE =
    "QPushButton#test_email_button, QPushButton#test_email_button:hover { background: #64748b; border-color: "
    "#64748b; }";

std::string entry_text(const QWidget& root, const char* name) {
    auto* entry = root.findChild<QLineEdit*>(name);
    return entry ? entry->text().toStdString() : std::string();
}

// The tab's own look: cards with a 2 px border and the light detail panels inside them.
constexpr const char* EMAIL_TAB_STYLE =
    "QFrame[card=\"true\"] { background: white; border: 2px solid #e0e0e0; border-radius: 8px; }\n"
    "QFrame[detail=\"true\"] { background: #f9f9f9; border: 1px solid #ced4da; border-radius: 6px; }\n"
    "QFrame[detail=\"true\"] QLabel { border: none; background: transparent; }\n"
    "QLabel[role=\"mail_title\"] { font-size: 18px; font-weight: bold; color: #2c3e50; }\n"
    "QLabel[role=\"mail_text\"] { color: #333333; }\n"
    "QCheckBox#send_result_email_switch { font-size: 14px; font-weight: bold; }\n";

// Calls back on key releases and on focus leaving a watched control.
class EntryEvents : public QObject {
public:
    // The parent owns the filter object, and either callback may be left empty, in which case that
    // event is ignored.
    EntryEvents(QObject* parent,
                std::function<void(QObject*)> on_key_release,
                std::function<void(QObject*)> on_focus_out)
        : QObject(parent), on_key_release_(std::move(on_key_release)), on_focus_out_(std::move(on_focus_out)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease && on_key_release_)
            on_key_release_(watched);
        else if (event->type() == QEvent::FocusOut && on_focus_out_)
            on_focus_out_(watched);
        // False lets the event travel on to the control; returning true would swallow it, and the
        // field would no longer handle its own key releases or loss of focus.
        return false;
    }

private:
    std::function<void(QObject*)> on_key_release_;
    std::function<void(QObject*)> on_focus_out_;
};

// Hands back two things: the frame, for the caller to place, and through the reference its new
// layout, for the caller to fill. The kind is the name of a dynamic property set to true, which is
// what the QFrame[card="true"] and QFrame[detail="true"] selectors of the style sheet match.
QFrame* make_panel(QWidget* parent, const char* kind, QVBoxLayout*& inner, int margin) {
    auto* panel = new QFrame(parent);
    panel->setProperty(kind, true);
    inner = new QVBoxLayout(panel);
    // Top and bottom are 4 px tighter than the sides: a margin of 14 gives 14 left and right but
    // 10 above and below. A margin under 4 would turn the vertical ones negative.
    inner->setContentsMargins(margin, margin - 4, margin, margin - 4);
    inner->setSpacing(8);
    return panel;
}

// A null role sets no property, so no role selector applies, and a width of 0 leaves the label at
// its natural size. The label has no parent until a layout that belongs to a widget takes it in.
QLabel* make_text(const QString& text, const char* role, int pixel_size, bool bold = false, int width = 0) {
    auto* l = new QLabel(text);
    if (role)
        l->setProperty("role", role);
    QFont f("Meiryo");
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    l->setFont(f);
    if (width)
        l->setFixedWidth(width);
    return l;
}

QLineEdit* make_entry(const char* name, int width, bool password = false) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setFixedSize(width, 35);
    e->setProperty("entry", "field");
    if (password)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

QPushButton* make_button(const char* name, const QString& label, const char* kind, int w, int h) {
    auto* b = new QPushButton(label);
    b->setObjectName(name);
    b->setProperty("kind", kind);
    b->setFixedSize(w, h);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The returned layout has no owner yet; the caller must pass it to addLayout, which takes it over
// and gives the widgets their parent. The closing stretch keeps the widgets together at the left.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
    auto* r = new QHBoxLayout;
    r->setSpacing(8);
    for (QWidget* w : widgets)
        r->addWidget(w);
    r->addStretch(1);
    return r;
}

} // namespace

EmailTab::EmailTab(AppContext& context, RunCoordinator& runs, EmailTabHost host, QWidget* parent)
    : QWidget(parent), context_(context), runs_(runs), host_(std::move(host)) {
    auto* page = this;
    page->setObjectName("tab_page");
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setStyleSheet(EMAIL_TAB_STYLE);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    QVBoxLayout* in = nullptr;

    // Account.
    layout->addWidget(make_panel(page, "card", in, 14));
    in->addWidget(make_text("メールアカウント設定（メール監視用）", "mail_title", 18, true));
    auto* gmail_id = make_entry(GMAIL_ID_ENTRY, 500);
    in->addLayout(row({make_text("メールアドレス:", nullptr, 13, false, 150), gmail_id}));
    auto* gmail_password = make_entry(GMAIL_PASSWORD_ENTRY, 350, true);
    auto* show = new QCheckBox("👁");
    show->setObjectName("show_gmail_password_button");
    test_email_button = make_button("test_email_button", "接続テスト", "mail_test", 130, 38);
    in->addLayout(
        row({make_text("アプリパスワード:", nullptr, 13, false, 150), gmail_password, show, test_email_button}));

    // Result mail.
    layout->addWidget(make_panel(page, "card", in, 14));
    auto* send = new QCheckBox("メール送信有効");
    send->setObjectName("send_result_email_switch");
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(make_text("結果通知", "mail_title", 18, true));
    title_row->addStretch(1);
    title_row->addWidget(send);
    in->addLayout(title_row);
    in->addWidget(make_text("処理完了時に結果（内容およびlibrary_data.xlsx）をメール送信", "mail_text", 13));
    QVBoxLayout* detail = nullptr;
    in->addWidget(make_panel(page, "detail", detail, 10));
    auto* result_email = make_entry(RESULT_EMAIL_ENTRY, 450);
    detail->addLayout(row({make_text("送信先アドレス:", nullptr, 13), result_email}));

    // Hint on app passwords.
    layout->addWidget(make_panel(page, "detail", in, 14));
    auto* hint =
        make_text("メール監視には、通常のログイン用パスワードではなく、メールサービスで発行したアプリパスワードを入力"
                  "します。利用者の多いGmailについては、下の公式ヘルプで作成手順を確認できます。",
                  "mail_text",
                  12);
    hint->setWordWrap(true);
    hint->setMaximumWidth(860);
    in->addWidget(hint);
    auto* help = make_button("gmail_help_button", "Gmailの公式ヘルプを開く", "link", 220, 34);
    in->addLayout(row({help}));
    layout->addStretch(1);

    // Footer fixed at the bottom of the tab, as on the library tab.
    auto* footer = new QFrame(page);
    footer->setProperty("card", true);
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(12, 8, 12, 8);
    auto* feedback = new QLabel("変更後は設定を保存してください");
    feedback->setObjectName("email_save_feedback_label");
    feedback->setProperty("role", "feedback");
    feedback->setFixedHeight(30);
    save_email_button = make_button("save_email_button", "設定を保存", "save", 180, 38);
    f->addWidget(feedback);
    f->addStretch(1);
    f->addWidget(save_email_button);
    layout->addWidget(footer);

    // Events.
    auto* events = new EntryEvents(
        page,
        [this](QObject*) { host_.mark_dirty(); },
        [this](QObject* watched) {
            if (watched->objectName() != GMAIL_PASSWORD_ENTRY)
                normalize_entries();
        });
    for (QLineEdit* e : {gmail_id, gmail_password, result_email})
        e->installEventFilter(events);
    // Only the user's click: filling the tab from the configuration sets the switch without it.
    connect(send, &QCheckBox::clicked, this, [this] { toggle_result_email_ui(); });
    connect(show, &QCheckBox::toggled, this, [this] { toggle_password_visibility(); });
    connect(test_email_button, &QPushButton::clicked, this, [this] { test_connection(); });
    connect(help, &QPushButton::clicked, this, [this] {
        if (host_.open_link)
            host_.open_link(GMAIL_APP_PASSWORD_HELP_URL, "Gmailの公式ヘルプ");
    });
    connect(save_email_button, &QPushButton::clicked, this, [this] {
        if (host_.save_settings)
            host_.save_settings();
    });
    toggle_result_email_ui(); // its change mark is ignored while the window is being built
}

void EmailTab::show_settings() {
    const Config& config = context_.config;
    const Config email = config.contains("email") && config["email"].is_object() ? config["email"] : Config::object();
    const auto text_of = [&email](const char* key) {
        const auto it = email.find(key);
        return it != email.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (auto* e = findChild<QLineEdit*>(GMAIL_ID_ENTRY))
        e->setText(QString::fromStdString(text_of("gmail_id")));
    if (auto* e = findChild<QLineEdit*>(GMAIL_PASSWORD_ENTRY)) {
        const std::string token = text_of("gmail_password");
        e->setText(QString::fromStdString(token.empty() ? std::string()
                                                        : context_.config_manager->get_decrypted_password(token)));
    }
    if (auto* e = findChild<QLineEdit*>(RESULT_EMAIL_ENTRY))
        e->setText(QString::fromStdString(text_of("result_email")));
    if (auto* s = findChild<QAbstractButton*>("send_result_email_switch")) {
        const auto it = email.find("send_result_email");
        s->setChecked(it != email.end() && it->is_boolean() && it->get<bool>());
    }
}

void EmailTab::normalize_entry(const char* name) {
    auto* entry = findChild<QLineEdit*>(name);
    if (!entry)
        return;
    const auto [corrected, changed] = normalize_email_address(entry->text().toStdString());
    if (!changed)
        return;
    entry->setText(QString::fromStdString(corrected));
    host_.mark_dirty();
}

void EmailTab::normalize_entries() {
    normalize_entry(GMAIL_ID_ENTRY);
    normalize_entry(RESULT_EMAIL_ENTRY);
}

void EmailTab::toggle_result_email_ui() {
    auto* send = findChild<QCheckBox*>("send_result_email_switch");
    auto* address = findChild<QLineEdit*>(GMAIL_ID_ENTRY);
    auto* recipient = findChild<QLineEdit*>(RESULT_EMAIL_ENTRY);
    if (send && address && recipient && send->isChecked() && recipient->text().isEmpty() && !address->text().isEmpty())
        recipient->setText(address->text().trimmed());
    host_.mark_dirty();
}

void EmailTab::toggle_password_visibility() {
    auto* show = findChild<QCheckBox*>("show_gmail_password_button");
    auto* password = findChild<QLineEdit*>(GMAIL_PASSWORD_ENTRY);
    if (show && password)
        password->setEchoMode(show->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

// --- mail connection test -----------------------------------------------------------------------

void EmailTab::test_connection() {
    if (host_.setting_change_blocked && host_.setting_change_blocked())
        return;
    normalize_entries();
    const std::string address = text::strip(entry_text(*this, GMAIL_ID_ENTRY));
    const std::string password = text::strip(entry_text(*this, GMAIL_PASSWORD_ENTRY));
    if (address.empty() || password.empty()) {
        context_.dialogs->show_warning(window(), "入力エラー", "メールアドレスとアプリパスワードを入力してください。");
        return;
    }
    if (!is_valid_email_address(address)) {
        context_.dialogs->show_warning(window(),
                                       "入力エラー",
                                       std::string("メールアドレスの形式が正しくありません。\n\n例: ") +
                                           EXAMPLE_EMAIL_ADDRESS +
                                           "\n「@」以降にドットが含まれているか確認してください。");
        return;
    }
    test_email_button->setText("確認中...");
    test_email_button->setEnabled(false);
    test_email_button->setStyleSheet(BUSY_TEST_BUTTON_STYLE);
    runs_.log("メール接続を確認しています...");
    runs_.start_worker(RunWorker::MAIL_TEST, [this, address, password] { run_connection_test(address, password); });
}

void EmailTab::run_connection_test(const std::string& address, const std::string& password) {
    bool success = false;
    std::string message;
    try {
        mail::EmailMonitor monitor(
            address,
            password,
            {},
            [this](const std::string& line) { runs_.log(line); },
            {},
            {},
            host_.imap_endpoint ? *host_.imap_endpoint : mail::default_imap_endpoint(),
            host_.monitor_clock);
        std::tie(success, message) = monitor.test_connection();
    } catch (const std::exception& e) {
        success = false;
        message = e.what();
    }
    runs_.post([this, success, message] { finish_connection_test(success, message); });
}

void EmailTab::finish_connection_test(bool success, const std::string& message) {
    test_email_button->setText("接続テスト");
    test_email_button->setStyleSheet(QString());
    test_email_button->setEnabled(!runs_.is_running());
    if (success) {
        runs_.log("メール接続テスト: 成功", false, "success");
        context_.dialogs->show_info(window(), "接続テスト", "メールサーバーへの接続に成功しました。");
    } else {
        context_.dialogs->show_error(window(), "接続テスト", format_email_connection_error(message));
        runs_.log("メール接続テスト: 失敗 - " + message, true);
    }
}

} // namespace shelfwise::app
