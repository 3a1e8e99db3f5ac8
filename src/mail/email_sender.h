// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The result mail: a short report of a fetch, sent with the library workbook attached through the
// provider's SMTP server over implicit TLS.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mail/endpoint.h>
#include <mail/result_message.h>

namespace shelfwise::mail {

class EmailSender {
public:
    static constexpr long SMTP_TIMEOUT_SECONDS = 60;

    EmailSender(std::string gmail_id, std::string gmail_password, Endpoint smtp_endpoint = default_smtp_endpoint());

    // (true, nullopt) once the server accepted the message; otherwise (false, the reason). No
    // failure escapes and nothing is retried. A missing attachment sends nothing. The attention
    // lines open the body; the calendar file, when given, follows the workbook as a second
    // attachment.
    std::pair<bool, std::optional<std::string>>
    send_result_email(const std::string& recipient,
                      int borrowed_count,
                      int reserved_count,
                      const std::vector<std::string>& today_titles,
                      const std::vector<OnHoldEntry>& on_hold,
                      const std::optional<std::string>& attachment_path = std::nullopt,
                      const std::vector<std::string>& attention = {},
                      const std::optional<std::string>& calendar_path = std::nullopt);

    const std::string& gmail_id() const { return gmail_id_; }

private:
    std::string gmail_id_;
    std::string gmail_password_;
    Endpoint endpoint_;
};

// Sends one composed message (CRLF line ends) over SMTP with implicit TLS and AUTH; throws
// MailError on any failure.
void send_smtp_message(const Endpoint& endpoint,
                       const std::string& user,
                       const std::string& password,
                       const std::string& from,
                       const std::vector<std::string>& recipients,
                       const std::string& message,
                       long timeout_seconds = EmailSender::SMTP_TIMEOUT_SECONDS);

} // namespace shelfwise::mail
