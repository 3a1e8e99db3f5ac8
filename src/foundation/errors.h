// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace shelfwise {

// The error kinds of the program. what() carries the message the user sees (Japanese where a
// user sees it); kind() is the short name written into audit records as error_type.
class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
    virtual const char* kind() const noexcept { return "AppError"; }
};

// A page of the library site did not reach the wanted state in time.
class PageTimeoutError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "PageTimeoutError"; }
};

// The library site refused a card's sign-in (wrong card number or password, a locked card): the
// message is the site's own words. Trying again later does not help; the card's settings do.
class LoginRefusedError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "LoginRefusedError"; }
};

// A signed-in page of the library site no longer looks as the program reads it (a list without its
// table or zero message, rows without a readable title): the site has most likely been rebuilt.
class SiteLayoutError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "SiteLayoutError"; }
};

// The library's site could not be reached at all (connection refused, host unknown, no answer):
// nothing is known about the card that was being used, so its recorded state stays as it was.
class SiteUnreachableError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "SiteUnreachableError"; }
};

// A file is held by another program or cannot be written (the workbook opened in a spreadsheet
// program above all); the fetch run reports this kind specially.
class PermissionError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "PermissionError"; }
};

// Bad or unreadable input data (a damaged file, a malformed value).
class ValueError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "ValueError"; }
};

// A browser-driver wait ran out. The message contains "Timeout" and the limit, for example
// "Timeout 30000ms exceeded while waiting for Page.navigate", since callers classify by that word.
class TimeoutError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "TimeoutError"; }
};

// The browser, its page or the pipe to it went away; every pending call fails with this at once.
class TargetClosedError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "TargetClosedError"; }
};

// A mail server exchange failed (IMAP or SMTP); code is the transport's result code or 0.
class MailError : public AppError {
public:
    MailError(const std::string& message, int code = 0) : AppError(message), code_(code) {}
    const char* kind() const noexcept override { return "MailError"; }
    int code() const noexcept { return code_; }

private:
    int code_;
};

} // namespace shelfwise
