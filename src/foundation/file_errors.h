// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The cause of a failed file operation in words a user reads: the system's own texts ("Invalid
// argument", "std::bad_alloc") never reach a user line.

#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace shelfwise {

// Mixed into an error of a library of its own (the xlsx reader's) that stands for a failed file
// operation, so its cause can be named here without knowing that library.
class FileErrorCode {
public:
    virtual ~FileErrorCode() = default;
    virtual std::error_code file_error_code() const noexcept = 0;
};

inline std::string file_error_cause(const std::error_code& code) {
    const std::error_condition c = code.default_error_condition();
    if (c == std::errc::no_such_file_or_directory)
        return "ファイルが見つかりません";
    if (c == std::errc::is_a_directory)
        return "ファイルの場所がフォルダになっています";
    if (c == std::errc::invalid_argument || c == std::errc::no_such_device_or_address)
        return "通常のファイルではありません（パイプやデバイスなど）";
    if (c == std::errc::file_too_large)
        return "ファイルが大きすぎます";
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted)
        return "読み書きの権限がありません";
    return "読み取れません";
}

inline std::string file_error_cause(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "大きすぎて読み込めません";
    if (const auto* se = dynamic_cast<const std::system_error*>(&e))
        return file_error_cause(se->code());
    if (const auto* fe = dynamic_cast<const FileErrorCode*>(&e))
        return file_error_cause(fe->file_error_code());
    return "読み取れません";
}

// The text of an error for a user line: the message of the program's own errors, the cause in
// words for a file error or an exhausted memory, never a system library's English text.
inline std::string user_error_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::system_error*>(&e) ||
        dynamic_cast<const FileErrorCode*>(&e))
        return file_error_cause(e);
    return e.what();
}

} // namespace shelfwise
