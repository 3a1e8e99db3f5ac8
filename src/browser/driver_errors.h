// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Driver errors beyond the shared kinds. TimeoutError and TargetClosedError live with the other
// error kinds in foundation/errors.h, since the site code tells them apart.

#include <foundation/errors.h>

namespace shelfwise::browser {

// The browser answered a command with an error (the text is the browser's own wording, for
// example "Execution context was destroyed." or "Cannot find context with specified id").
class ProtocolError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "ProtocolError"; }
};

// A page script threw; the text is the script's exception description.
class EvaluationError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "EvaluationError"; }
};

// A navigation failed ("net::ERR_CONNECTION_REFUSED at http://...") or was replaced by another
// one ("net::ERR_ABORTED at ...", "... is interrupted by another navigation to ...").
class NavigationError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "NavigationError"; }
};

// The caller abandoned an operation through its cancellation flag.
class CancelledError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "CancelledError"; }
};

// A selector list could not be parsed, or an element does not support the action asked of it.
class ElementError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "ElementError"; }
};

} // namespace shelfwise::browser
