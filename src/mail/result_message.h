// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The result mail's text and its MIME form. Pure functions.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shelfwise::mail {

// One reservation ready for pickup as the result mail reads it (from the on-hold list; absent
// fields are empty).
struct OnHoldEntry {
    std::optional<std::string> login_id; // ログインID
    std::string title;                   // 書名
    std::string deadline;                // 取置期限日
    std::string note;                    // after the deadline, e.g. when the card was last read
};

inline constexpr const char* RESULT_MAIL_SUBJECT = "【Shelfwise 図書館連携 処理完了通知】";
inline constexpr const char* XLSX_MIME_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr const char* CALENDAR_MIME_TYPE = "text/calendar; charset=\"utf-8\"; method=PUBLISH";

// The plain-text body, every line ending in a line feed. The attention lines (what needs the
// family now, see workbook/attention.h), when there are any, open the body after its title.
std::string compose_result_body(int borrowed_count,
                                int reserved_count,
                                const std::vector<std::string>& today_titles,
                                const std::vector<OnHoldEntry>& on_hold,
                                const std::vector<std::string>& attention = {});

struct Attachment {
    std::string file_name; // base name only
    std::string bytes;
    std::string content_type = XLSX_MIME_TYPE; // the type and its parameters, without name
};

// The whole message (headers and MIME parts, CRLF line ends) ready for SMTP DATA. The subject is
// RFC 2047 encoded, the text part is UTF-8 in Base64, the attachment (when given) is Base64 with
// its file name in both RFC 2231 and RFC 2047 form. date is an RFC 5322 date text.
std::string compose_result_message(const std::string& from,
                                   const std::string& to,
                                   const std::string& body,
                                   const std::optional<Attachment>& attachment,
                                   const std::string& boundary,
                                   const std::string& date);
// The same with any number of attachments, in the order given.
std::string compose_result_message(const std::string& from,
                                   const std::string& to,
                                   const std::string& body,
                                   const std::vector<Attachment>& attachments,
                                   const std::string& boundary,
                                   const std::string& date);

} // namespace shelfwise::mail
