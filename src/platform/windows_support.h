// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pieces the Windows branches of the platform layer share; not part of its interface.

#ifdef _WIN32

#include <filesystem>
#include <string>
#include <system_error>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

namespace shelfwise::platform::windows {

// The system's error codes, with a sharing or lock violation (another program holding the file)
// counting as std::errc::permission_denied, as access denied does: callers tell "held by another
// program" from other failures through that condition alone.
const std::error_category& error_category();

[[noreturn]] void fail(DWORD code, const std::string& what, const std::filesystem::path& p);

// Security attributes (not inheritable) whose access list grants the current user alone, full
// access, passed on to what is created inside a folder made with them, and protected from what the
// parent folder would pass on. Null when the user's identity cannot be read: what is created then
// inherits its folder's access list.
SECURITY_ATTRIBUTES* owner_only();

// The text of the variable as UTF-8, read wide: the narrow environment is in the ANSI code page,
// which cannot hold every name (a Japanese account's folder on a machine set up for English).
std::string environment_variable(const wchar_t* name);

// Renames source over target in one step. A target that another handle holds open with delete
// sharing is replaced too where the system allows it (POSIX semantics, NTFS on Windows 10).
void replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace shelfwise::platform::windows

#endif // _WIN32
