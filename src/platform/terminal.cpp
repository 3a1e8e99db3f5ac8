// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace shelfwise::platform {

bool is_terminal_stderr() {
#ifdef _WIN32
    // A console also needs its escape sequences switched on before "erase line" means anything.
    if (!_isatty(_fileno(stderr)))
        return false;
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

} // namespace shelfwise::platform
