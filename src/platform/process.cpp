// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of process handling that are the same on every system.

#include "platform/process.h"

#include <utility>

namespace shelfwise::platform {

PipeChannel::PipeChannel(NativeHandle read_end, NativeHandle write_end) : read_(read_end), write_(write_end) {
    open_events();
}

PipeChannel::~PipeChannel() {
    close();
}

// The source is left with NO_HANDLE in both places, so its destructor closes nothing that now
// belongs here.
PipeChannel::PipeChannel(PipeChannel&& other) noexcept
    : read_(std::exchange(other.read_, NO_HANDLE)), write_(std::exchange(other.write_, NO_HANDLE)),
      shut_(other.shut_.load()) {
    take_events(other);
}

PipeChannel& PipeChannel::operator=(PipeChannel&& other) noexcept {
    // Moving onto itself would otherwise close the very handles it should keep.
    if (this != &other) {
        close();
        read_ = std::exchange(other.read_, NO_HANDLE);
        write_ = std::exchange(other.write_, NO_HANDLE);
        shut_ = other.shut_.load();
        take_events(other);
    }
    return *this;
}

bool PipeChannel::is_open() const {
    return read_ != NO_HANDLE || write_ != NO_HANDLE;
}

PipeChannel ChildProcess::take_pipe() {
    // Leaves pipe_ without handles, so a second call returns a channel that is not open.
    return std::move(pipe_);
}

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        // An empty argument must be quoted too, or it would vanish from the line; written as "" it
        // also keeps the separator test above right.
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += arg;
            continue;
        }
        // Backslashes are literal except before a quote, where each one needs its double.
        line += '"';
        std::size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // Doubles the pending backslashes and adds one to escape the quote: a\"b becomes
                // "a\\\"b".
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\'); // the closing quote follows
        line += '"';
    }
    return line;
}

} // namespace shelfwise::platform
