// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail_errors.h"

#include "curl_support.h"
#include "mail_text.h"

#include <curl/curl.h>

#include <foundation/errors.h>

namespace shelfwise::mail {
namespace {

using detail::contains;
using detail::contains_any;

// Gives null for an exception that is not a MailError, so callers must test the pointer before
// reading code().
const MailError* as_mail_error(const std::exception& e) {
    return dynamic_cast<const MailError*>(&e);
}

// Looks at the libcurl code, not the text. The answer becomes socket_kind in explain_monitor,
// where it matters only if no earlier keyword matched.
bool is_resolution_or_timeout(const std::exception& e) {
    const MailError* m = as_mail_error(e);
    return m && (m->code() == CURLE_OPERATION_TIMEDOUT || m->code() == CURLE_COULDNT_RESOLVE_HOST);
}

std::string compose(const std::string& raw, const char* reason) {
    if (raw.empty()) {
        return std::string("原因候補: ") + reason;
    }
    return raw + "（原因候補: " + reason + "）";
}

// The first matching branch wins, so the order decides the advice. "authentication timed out" gets
// the timeout reason, because timeouts are tested before sign-in words.
std::string explain_monitor(std::string_view text, bool socket_kind) {
    const std::string raw = detail::strip(text);
    // Keywords are lower case and are matched against this copy; raw keeps its own case for the
    // displayed message.
    const std::string low = detail::ascii_lower(raw);
    const char* reason;
    if (contains_any(low, {"getaddrinfo", "name or service", "nodename"})) {
        reason = "メールサーバー名を見つけられませんでした。インターネット接続、DNS、VPN/"
                 "プロキシ、セキュリティソフトの影響が考えられます。";
    } else if (contains(low, "fetch") && contains(low, "eof")) {
        // Must stay ahead of the plain "eof" test below, which would otherwise claim "UID FETCH:
        // EOF" and give the general disconnection reason.
        reason = "メールの応答を受信し終える前に接続が終了しました。この情報だけでは原因は特定できません。"
                 "再接続して確認を続けます。取得済みの図書館データには影響しません。";
    } else if (contains_any(low, {"eof", "connection reset", "10054", "forcibly closed"})) {
        reason = "メールサーバーとの接続が途中で切断されました。通信状態、メールサービス側の一時的な混雑、"
                 "セキュリティソフトの影響が考えられます。";
    } else if (contains_any(low, {"timed out", "timeout", "10060"})) {
        reason = "メールサーバーからの応答が時間内に返りませんでした。通信が遅い、Wi-Fiが不安定、"
                 "またはIMAP接続が遮断されている可能性があります。";
    } else if (contains_any(low, {"authentication", "auth", "login", "credentials"})) {
        reason = "認証に失敗しました。メールアドレス、メールサービスで発行したアプリパスワード、"
                 "IMAP有効化の設定を確認してください。";
    } else if (contains_any(low, {"ssl", "certificate"})) {
        reason = "暗号化通信の確認に失敗しました。端末の日時、セキュリティソフト、"
                 "証明書確認を行うネットワーク環境の影響が考えられます。";
    } else if (contains_any(low, {"connection refused", "10061"})) {
        reason = "メールサーバーへの接続が拒否されました。ネットワークやセキュリティソフトで"
                 "IMAP接続がブロックされている可能性があります。";
    } else if (contains_any(low, {"network is unreachable", "11001", "socket"}) || socket_kind) {
        // "socket" comes this late because it is a broad word: "socket error: connection reset"
        // has already been caught above. A resolution or timeout code with unrecognised text also
        // ends here.
        reason = "ネットワーク接続に問題がある可能性があります。インターネット接続、Wi-Fi、VPN/"
                 "プロキシ、セキュリティソフトを確認してください。";
    } else {
        reason = "一時的な通信不調、メールサービス側の制限、または設定内容の問題が考えられます。"
                 "続く場合はメール設定とネットワーク環境を確認してください。";
    }
    return compose(raw, reason);
}

} // namespace

// Lasting causes are tested first and outrank transient wording: "socket error: authentication
// failed" gives false. Text matching neither list also gives false.
bool is_transient_mail_error_text(std::string_view text) {
    const std::string low = detail::ascii_lower(text);
    if (contains_any(low, {"authentication", "credentials", "invalid password", "certificate verify failed"})) {
        return false;
    }
    return contains_any(low, {"socket error", "timed out", "timeout", "getaddrinfo", "connection reset", "eof"});
}

// Checks run from lasting to passing causes, so a certificate code or sign-in wording wins over a
// network code. Exceptions other than MailError are judged by text alone.
bool is_transient_mail_error(const std::exception& error) {
    const std::string low = detail::ascii_lower(error.what());
    if (const MailError* m = as_mail_error(error)) {
        if (detail::is_certificate_error(m->code())) {
            return false;
        }
        if (contains_any(low, {"authentication", "credentials", "invalid password", "certificate verify failed"})) {
            return false;
        }
        // select_inbox can rethrow this code with a Japanese text that holds none of the words
        // above, so the code has to settle it.
        if (m->code() == CURLE_LOGIN_DENIED) {
            return false;
        }
        // A network code is enough whatever the text says; any other code still gets the text test
        // below.
        if (detail::is_network_error(m->code())) {
            return true;
        }
    }
    return is_transient_mail_error_text(error.what());
}

std::string explain_mail_error(const std::exception& error) {
    return explain_monitor(error.what(), is_resolution_or_timeout(error));
}

std::string explain_mail_error(std::string_view text) {
    return explain_monitor(text, false);
}

// Unlike explain_monitor, disconnections are tested after sign-in words: "authentication:
// connection reset" gives the sign-in reason here, but the disconnection reason there.
std::string explain_send_mail_error(std::string_view text) {
    const std::string raw = detail::strip(text);
    const std::string low = detail::ascii_lower(raw);
    const char* reason;
    if (contains_any(low, {"getaddrinfo", "name or service", "nodename"})) {
        reason = "メール送信サーバー名を見つけられませんでした。インターネット接続、DNS、VPN/"
                 "プロキシ、セキュリティソフトの影響が考えられます。";
    } else if (contains_any(low, {"timed out", "timeout", "10060"})) {
        reason = "メール送信サーバーからの応答が時間内に返りませんでした。通信が遅い、Wi-Fiが不安定、"
                 "またはSMTP接続が遮断されている可能性があります。";
    } else if (contains_any(low, {"authentication", "auth", "login", "credentials"})) {
        reason = "認証に失敗しました。メールアドレス、メールサービスで発行したアプリパスワード、"
                 "SMTP/IMAP設定を確認してください。";
    } else if (contains_any(low, {"ssl", "certificate"})) {
        reason = "暗号化通信の確認に失敗しました。端末の日時、セキュリティソフト、"
                 "証明書確認を行うネットワーク環境の影響が考えられます。";
    } else if (contains_any(low, {"connection refused", "10061"})) {
        reason = "メール送信サーバーへの接続が拒否されました。ネットワークやセキュリティソフトで"
                 "SMTP接続がブロックされている可能性があります。";
    } else if (contains_any(low, {"connection reset", "10054", "eof", "socket"})) {
        reason = "メール送信中に接続が切断されました。通信状態、メールサービス側の一時切断、"
                 "セキュリティソフトの影響が考えられます。";
    } else {
        reason = "一時的な通信不調、メールサービス側の制限、または設定内容の問題が考えられます。"
                 "続く場合はメール設定とネットワーク環境を確認してください。";
    }
    return compose(raw, reason);
}

// Passes on the text only, so a timeout code with unrecognised wording gets the general reason.
std::string explain_send_mail_error(const std::exception& error) {
    return explain_send_mail_error(error.what());
}

std::string mail_error_kind(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppError*>(&error)) {
        return app->kind();
    }
    // Reached by every exception not derived from AppError, whatever its real type.
    return "std::exception";
}

} // namespace shelfwise::mail
