// SPDX-License-Identifier: GPL-3.0-or-later
#include "email_tab.h"

#include <foundation/text.h>

namespace shelfwise::app {
namespace {

// ASCII lower case: the typo endings and the domains are ASCII, and the part before "@" must keep
// its bytes exactly.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
    // The length check must come first, since the unsigned subtraction would wrap for a text
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Heading, points to check.
struct ErrorKind {
    const char* heading;
    std::vector<const char*> points;
};

const ErrorKind AUTHENTICATION_KIND = {
    "認証に失敗しました。",
    {"メールアドレスに入力ミスがないか",
     "通常のログインパスワードではなく、メールサービスで発行したアプリパスワードを入力しているか",
     "アプリパスワードをコピーした際の空白が混ざっていないか",
     "メールサービス側でIMAPが有効になっているか"},
};
const ErrorKind NETWORK_KIND = {
    "メールサーバーへ接続できませんでした。",
    {"インターネット接続が利用できるか",
     "セキュリティソフトやネットワーク設定でIMAP接続が遮断されていないか",
     "しばらく待ってから再実行しても同じエラーになるか"},
};
const ErrorKind GENERAL_KIND = {
    "メール接続テストに失敗しました。",
    {"メールアドレスとアプリパスワードが正しいか",
     "メールサービス側でIMAPが有効になっているか",
     "一時的な通信不調でないか"},
};

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// The message on one line without its level tag.
std::string raw_error_text(const std::string& message) {
    // Decoded to code points so that an ideographic space, several bytes in UTF-8, can be compared
    // and replaced as one character.
    std::u32string wide = text::to_u32(message);
    for (char32_t& c : wide)
        if (c == U'\u3000')
            c = U' ';
    std::string raw = text::strip(text::collapse_whitespace(text::from_u32(wide)));
    // Anchored at the start, so it relies on the stripping above: " [error]  timeout" becomes
    // "timeout", while a tag further inside the text stays.
    static const text::Regex TAG(R"(^\[(?:ERROR|WARN|INFO)\]\s*)", text::Regex::CASE_INSENSITIVE);
    return TAG.replace_all(raw, "");
}

} // namespace

const std::vector<EmailDomainTypo>& email_domain_typos() {
    static const std::vector<EmailDomainTypo> typos = {
        {"gmailcom", "gmail.com"},
        {"yahoocojp", "yahoo.co.jp"},
        {"outlookcom", "outlook.com"},
        {"hotmailcom", "hotmail.com"},
        {"icloudcom", "icloud.com"},
        {"docomonejp", "docomo.ne.jp"},
    };
    return typos;
}

bool is_valid_email_address(const std::string& text) {
    static const text::Regex FORM(R"([^@\s]+@[^@\s]+\.[^@\s]+)");
    return !text.empty() && FORM.fullmatch(text).has_value();
}

std::pair<std::string, bool> normalize_email_address(const std::string& text) {
    std::u32string kept;
    for (char32_t c : text::to_u32(text))
        if (!text::is_unicode_space(c))
            kept.push_back(c);
    std::string result = text::from_u32(kept);
    // Used only for matching. Folding keeps the byte length, so an ending found here can be cut
    // from the unfolded result by the same size.
    const std::string folded = ascii_lower(result);
    for (const auto& typo : email_domain_typos()) {
        const std::string ending = "@" + typo.typed;
        if (ends_with(folded, ending)) {
            result = result.substr(0, result.size() - ending.size()) + "@" + typo.correct;
            break;
        }
    }
    // Compared with the text as received, so removed white space alone already counts as a change.
    return {result, result != text};
}

std::string format_email_connection_error(const std::string& message) {
    const std::string raw = raw_error_text(message);
    const std::string lowered = text::lower(raw);
    const ErrorKind* kind = &GENERAL_KIND;
    // The order decides mixed messages: one with both "login" and "timed out" gets the
    // authentication points. Without any key word the general kind stays.
    if (contains(raw, "認証") || contains(raw, "アプリパスワード") || contains(lowered, "authentication") ||
        contains(lowered, "login"))
        kind = &AUTHENTICATION_KIND;
    else if (contains(raw, "ネットワーク") || contains(lowered, "timed out") || contains(lowered, "timeout") ||
             contains(lowered, "getaddrinfo") || contains(lowered, "name or service"))
        kind = &NETWORK_KIND;

    std::string out =
        std::string(kind->heading) + "\n\n【エラー詳細】\n" + (raw.empty() ? "詳細不明" : raw) + "\n\n【確認事項】\n";
    int number = 1;
    for (const char* point : kind->points)
        out += std::to_string(number++) + ". " + point + "\n";
    out += "\nShelfwiseのメール監視はメールサービスのIMAP接続を使用します。";
    return out;
}

} // namespace shelfwise::app
