// SPDX-License-Identifier: GPL-3.0-or-later
// The その他 tab (set-up, help and survey links, version and change history) and the opening of
// links and of the help page, which the mail tab's help link uses as well.

#include "other_tab.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <sstream>

#include <app/app_context.h>
#include <app/desktop_open.h>
#include <app/run_coordinator.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise::app {
namespace {

// Builds the その他 page and opens the links and the help page it offers. The version and change
// history are read from the resource folder while the page is being built and turned into display
// text, so a changed file shows only on a newly built page. The survey and help buttons both end
// in _open_url, which hands the address to a replaceable opener or to the desktop. Unreadable
// resource files turn into fallback texts, and failures to open something into a dialog and a log
// entry.
constexpr const char* NO_CHANGELOG = "変更履歴はありません。";

// rfind with position 0 can match only at the very start, so the rest of the string is not
// searched.
bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Created without a parent; the layout it is added to gives it one, and with that an owner.
QLabel* make_label(const QString& text, int pixel_size, bool bold, const std::string& color) {
    auto* l = new QLabel(text);
    QFont f("Meiryo");
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet(QString::fromStdString("color: " + color + ";"));
    l->setWordWrap(true);
    return l;
}

// The "kind" property is what the page's style sheet selects on; without it the button loses its
// colours.
QPushButton* make_button(const char* name, const QString& label, int width) {
    auto* b = new QPushButton(label);
    b->setObjectName(name);
    b->setProperty("kind", "other");
    b->setFixedSize(width, 38);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Returns the card for the page's layout and points inner at the card's own layout, where the
// caller puts the contents.
QFrame* make_card(QWidget* parent, QVBoxLayout*& inner) {
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 12, 16, 12);
    inner->setSpacing(8);
    return card;
}

// The stretch at the end takes the spare width, keeping the fixed-size buttons together at the
// left.
QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons) {
    auto* r = new QHBoxLayout;
    r->setSpacing(10);
    for (QPushButton* b : buttons)
        r->addWidget(b);
    r->addStretch(1);
    return r;
}

} // namespace

std::string read_app_version(const std::filesystem::path& resource_folder) {
    try {
        const std::string version = text::strip(platform::read_file(resource_folder / "VERSION"));
        if (version.empty())
            return "未設定";
        // "1.4" becomes "v1.4", while "v1.4" stays as it is.
        return starts_with(version, "v") ? version : "v" + version;
    } catch (const std::exception&) {
        return FALLBACK_APP_VERSION;
    }
}

// Works line by line, and the order of the steps matters: "#" marks go first so that "## 更新履歴" is
// recognised and dropped, and bullets are converted before the version test, so "- v1.2 -
// 2026-01-31" stays a bullet.
std::string changelog_display_text(const std::string& markdown) {
    const std::string content = text::strip(markdown);
    if (content.empty())
        return NO_CHANGELOG;
    // Static, so the pattern is compiled on the first call only. The groups are version, date and
    // a note that may be empty.
    static const text::Regex VERSION_LINE(R"(^(v[\d.]+)\s*-\s*(\d{4}-\d{2}-\d{2})\s*(.*)$)");
    std::istringstream lines(content);
    std::string line;
    std::string out;
    bool any = false;
    while (std::getline(lines, line)) {
        // Trimming also removes indentation, so nested bullets end up on the same level.
        line = text::strip(line);
        if (line.empty())
            continue;
        if (starts_with(line, "#")) {
            const auto first = line.find_first_not_of('#');
            // A line of nothing but "#" becomes empty yet is still written, which leaves a blank
            // line in the output.
            line = first == std::string::npos ? std::string() : text::strip(line.substr(first));
        }
        if (line == "更新履歴")
            continue;
        if (starts_with(line, "- "))
            line = "・" + text::strip(line.substr(2));
        if (const auto m = VERSION_LINE.match(line)) {
            // Without a note nothing follows the closing bracket, not even a space.
            const std::string note = m->group(3);
            line = m->group(1) + "（" + m->group(2) + "）" + (note.empty() ? "" : " " + note);
        }
        // The flag, not an empty out, decides on the newline, since the first line written may
        // itself be empty.
        out += (any ? "\n" : "") + line;
        any = true;
    }
    return any ? out : NO_CHANGELOG;
}

// An unreadable file gets a text of its own, distinct from the one for an empty history.
std::string read_changelog(const std::filesystem::path& resource_folder) {
    std::string markdown;
    try {
        markdown = platform::read_file(resource_folder / CHANGELOG_RELATIVE_PATH);
    } catch (const std::exception&) {
        return "変更履歴を読み込めませんでした。";
    }
    return changelog_display_text(markdown);
}

OtherTab::OtherTab(AppContext& context,
                   RunCoordinator& runs,
                   std::function<bool(const std::string&)> open_url,
                   std::function<void()> start_setup_wizard,
                   QWidget* parent)
    : QWidget(parent), context_(context), runs_(runs), open_url_(std::move(open_url)) {
    const auto color = [this](const char* key) { return context_.ui_colors.at(key); };
    auto* page = this;
    page->setObjectName("tab_page");
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setStyleSheet(QString::fromStdString(
        "QPushButton[kind=\"other\"] { background: " + color("primary") +
        "; color: white; border: none; border-radius: 6px; font-size: 13px; font-weight: bold; }\n"
        "QPushButton[kind=\"other\"]:hover { background: " +
        color("primary_hover") +
        "; }\n"
        "QPlainTextEdit#changelog_text { font-size: 12px; background: #f8fafc; border: 1px solid #e2e8f0;"
        " border-radius: 6px; color: " +
        color("text") + "; }\n"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    layout->addWidget(make_label("その他", 22, true, color("text")));
    layout->addWidget(make_label("ヘルプとアプリ情報を確認できます。", 12, false, color("muted")));
    QVBoxLayout* in = nullptr;

    layout->addWidget(make_card(page, in));
    in->addWidget(make_label("セットアップ", 16, true, color("text")));
    in->addWidget(make_label("初回利用に必要な図書館名、ログインURL、カード番号、パスワードを順番に登録します。",
                             12,
                             false,
                             color("muted")));
    auto* wizard = make_button("setup_wizard_button", "セットアップウィザードを開始", 240);
    in->addLayout(button_row({wizard}));

    layout->addWidget(make_card(page, in));
    in->addWidget(make_label("サポート", 16, true, color("text")));
    in->addWidget(make_label("操作方法や困ったときの対処を確認できます。", 12, false, color("muted")));
    auto* help = make_button("open_help_button", "ヘルプを開く", 180);
    auto* survey = make_button("survey_button", "匿名アンケートに答える", 210);
    in->addLayout(button_row({help, survey}));

    layout->addWidget(make_card(page, in), 1);
    in->addWidget(make_label("アプリ情報", 16, true, color("text")));
    auto* version = make_label(QString::fromStdString("バージョン " + read_app_version(platform::resource_folder())),
                               12,
                               false,
                               color("muted"));
    version->setObjectName("version_label");
    in->addWidget(version);
    auto* about = make_label(
        "Shelfwiseは、図書館OPACの貸出状況・予約状況・読書履歴をまとめて取得し、表計算ソフトで開ける形式のフ"
        "ァイルとして保存できるWindows向けツールです。複数の図書館プロファイルと複数の利用者カードを登録でき、"
        "家族分などの利用状況を一括管理できます。シリーズものの次巻候補を作成し、選択した候補の検索・予約申込"
        "み・予約状況一覧での確認を補助します。",
        12,
        false,
        color("text"));
    about->setMaximumWidth(800);
    in->addWidget(about);
    in->addWidget(make_label("変更履歴", 13, true, color("text")));
    auto* changelog = new QPlainTextEdit;
    changelog->setObjectName("changelog_text");
    changelog->setReadOnly(true);
    changelog->setMinimumHeight(180);
    changelog->setWordWrapMode(QTextOption::WordWrap);
    changelog->setPlainText(QString::fromStdString(read_changelog(platform::resource_folder())));
    in->addWidget(changelog, 1);

    connect(wizard, &QPushButton::clicked, this, std::move(start_setup_wizard));
    connect(help, &QPushButton::clicked, this, [this] { open_help(); });
    connect(survey, &QPushButton::clicked, this, [this] { open_optional_link(SURVEY_URL, "匿名アンケート"); });
}

bool OtherTab::open_url(const std::string& url) {
    if (open_url_)
        return open_url_(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void OtherTab::open_optional_link(const std::string& url, const std::string& label) {
    const std::string address = text::strip(url);
    if (address.empty()) {
        context_.dialogs->show_info(window(), label, label + "のリンクは現在準備中です。");
        return;
    }
    try {
        if (!open_url(address))
            throw std::runtime_error("既定のブラウザーを起動できませんでした");
        runs_.log(label + "を開きました: " + address);
    } catch (const std::exception& e) {
        context_.dialogs->show_error(window(), label, label + "を開けませんでした:\n" + e.what());
        runs_.log(label + "を開くエラー: " + e.what(), true);
    }
}

void OtherTab::open_help() {
    try {
        const std::filesystem::path path = std::filesystem::absolute(platform::resource_folder() / HELP_RELATIVE_PATH);
        const std::string shown = platform::path_to_utf8(path);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            context_.dialogs->show_warning(
                window(), "ヘルプ", "ヘルプファイルが見つかりません。アプリを再インストールしてください。");
            runs_.log("ヘルプファイルが見つかりません: " + shown, true);
            return;
        }
        const std::string uri = QUrl::fromLocalFile(QString::fromStdString(shown)).toString().toStdString();
        // The page counts as open only once the desktop's opener has said so.
        const auto report = [this, shown](bool opened, const std::string& why) {
            if (opened) {
                runs_.log("ヘルプを開きました: " + shown);
                return;
            }
            context_.dialogs->show_warning(
                window(), "ヘルプ", "ブラウザーを起動できませんでした。既定のブラウザー設定を確認してください。");
            runs_.log("ヘルプを開くブラウザーを起動できませんでした" +
                          (why.empty() ? std::string() : "（" + why + "）"),
                      true);
        };
        if (open_url_)
            report(open_url_(uri), {});
        else
            open_with_desktop(this, uri, report);
    } catch (const std::exception& e) {
        runs_.log(std::string("ヘルプを開くエラー: ") + e.what(), true);
        context_.dialogs->show_error(window(), "ヘルプ", std::string("ヘルプを開けませんでした。\n") + e.what());
    }
}

} // namespace shelfwise::app
