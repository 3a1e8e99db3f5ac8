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
