// SPDX-License-Identifier: GPL-3.0-or-later
#include "result_message.h"

#include "mail_text.h"
#include "mime_header.h"

namespace shelfwise::mail {
namespace {

// RFC 2231 value: UTF-8 bytes, unreserved characters as they are, the rest percent-encoded.
std::string rfc2231_value(const std::string& s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "UTF-8''";
    // The bytes are read as unsigned because c >> 4 and c & 15 index HEX; a negative char would
    // index outside it. "あ" is E3 81 82 in UTF-8 and becomes UTF-8''%E3%81%82.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// A header value may not carry line breaks taken from input (an address cannot add a header).
std::string single_line(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// A quote or backslash has a meaning of its own inside a quoted string, so a name with one does
// not count as plain. An empty name does.
bool is_plain_ascii_name(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace

std::string compose_result_body(int borrowed_count,
                                int reserved_count,
                                const std::vector<std::string>& today_titles,
                                const std::vector<OnHoldEntry>& on_hold,
                                const std::vector<std::string>& attention) {
    std::string body;
    auto line = [&](const std::string& s) { body += s + "\n"; };
    line("Shelfwise - 処理完了通知");
    line("");
    if (!attention.empty()) {
        for (const auto& text : attention) {
            line(text);
        }
        line("");
    }
    line("【処理結果】");
    line("貸出中: " + std::to_string(borrowed_count) + "冊");
    line("予約中: " + std::to_string(reserved_count) + "冊");
    if (!today_titles.empty()) {
        line("");
        line("【⚠️ 今日返却期限の本】");
        for (const auto& title : today_titles) {
            line("・" + title);
        }
    }
    if (!on_hold.empty()) {
        line("");
        line("【📚 取置中の予約】\u3000取置中：" + std::to_string(on_hold.size()) + "冊");
        for (const auto& entry : on_hold) {
            const std::string id = entry.login_id ? *entry.login_id : "不明";
            line("・[ID: " + id + "] " + detail::prefix_code_points(entry.title, 30) + "  (期限: " + entry.deadline +
                 ")" + entry.note);
        }
    }
    line("");
    line("詳細はExcelファイルをご確認ください。");
    return body;
}

std::string compose_result_message(const std::string& from,
                                   const std::string& to,
                                   const std::string& body,
                                   const std::optional<Attachment>& attachment,
                                   const std::string& boundary,
                                   const std::string& date) {
    std::vector<Attachment> attachments;
    if (attachment) {
        attachments.push_back(*attachment);
    }
    // The vector argument selects the other overload, so this is not a recursive call. Without an
    // attachment the list is empty and the message holds the text part alone.
    return compose_result_message(from, to, body, attachments, boundary, date);
}

std::string compose_result_message(const std::string& from,
                                   const std::string& to,
                                   const std::string& body,
                                   const std::vector<Attachment>& attachments,
                                   const std::string& boundary,
                                   const std::string& date) {
    std::string m;
    m += "From: " + single_line(from) + "\r\n";
    m += "To: " + single_line(to) + "\r\n";
    m += "Subject: " + encode_header_value(RESULT_MAIL_SUBJECT) + "\r\n";
    m += "Date: " + single_line(date) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    // The boundary is written as given, here and in the delimiters, so the caller must pass one
    // that fits a quoted parameter. Base64 has no hyphen, so no encoded line can be taken for a
    // delimiter.
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    m += "\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "\r\n";
    // No line break is added before the next delimiter, which must start a line of its own; this
    // counts on the encoder ending its last line with CRLF. The same holds for the attachments
    // below.
    m += base64_encode_lines(body);
    for (const Attachment& part : attachments) {
        const std::string name = single_line(part.file_name);
        std::string quoted_name = is_plain_ascii_name(name) ? name : encode_header_value(name);
        // Folded encoded words are fine inside a quoted parameter for the readers that use it;
        // keep it on one line all the same.
        for (std::size_t p; (p = quoted_name.find("\r\n ")) != std::string::npos;) {
            // Each pass removes one CRLF but keeps a space, which must still separate adjacent
            // encoded words; the loop ends when no fold is left.
            quoted_name.replace(p, 3, " ");
        }
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + single_line(part.content_type) + "; name=\"" + quoted_name + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        if (is_plain_ascii_name(name)) {
            m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        } else {
            m += "Content-Disposition: attachment; filename*=" + rfc2231_value(name) + "\r\n";
        }
        m += "\r\n";
        m += base64_encode_lines(part.bytes);
    }
    // The two trailing hyphens mark the end of the whole multipart body, not the start of another
    // part.
    m += "--" + boundary + "--\r\n";
    return m;
}

} // namespace shelfwise::mail
