// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <foundation/errors.h>

namespace shelfwise {

// The error kinds of the library site: what a page, a sign-in or the connection to the site
// did. They sit here, not with the generic kinds, so that the generic libraries below the site
// know nothing of sites.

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

} // namespace shelfwise
