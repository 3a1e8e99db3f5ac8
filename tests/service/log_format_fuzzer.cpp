// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the log display's line rules (hiding, rewriting, path masking, classes) and
// the success-count ranges on arbitrary text. Every line must give a result; a range must lie
// inside its line and the ranges must not overlap.
//
// Input: lines; each is formatted by one formatter in turn (the rules remember card labels and
// overdue warnings between lines), a line starting with "!" as an error line.

#include "log_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    shelfwise::LogFormatter formatter;
    while (true) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        const bool error = !line.empty() && line.front() == '!';
        if (error)
            line.remove_prefix(1);
        const auto shown = formatter.format(line, error);
        (void)shelfwise::mask_paths_for_display(line);
        std::size_t after_previous = 0;
        for (const auto& [begin, stop] : shelfwise::success_count_ranges(line)) {
            if (begin < after_previous || stop < begin || stop > line.size())
                std::abort();
            after_previous = stop;
        }
        if (shown.text) {
            for (const auto& [begin, stop] : shelfwise::success_count_ranges(*shown.text))
                if (stop < begin || stop > shown.text->size())
                    std::abort();
        }
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + 1);
    }
    return 0;
}
