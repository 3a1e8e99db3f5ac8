// SPDX-License-Identifier: GPL-3.0-or-later
// The history window of the candidate sheet, read and analysed on several threads.

#include "excel_candidates_history.h"

#include "excel_candidates_detail.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <manager/library_catalog.h>

namespace shelfwise::candidate_detail {

namespace {

// What a row contributes once its title is read.
enum class RowKind : unsigned char {
    none,     // passed over (outside the window, or a fetch row without a title)
    in_batch, // inside a fetch dated on or after the cutoff
    early,    // before the first fetch: counts when its return date is on or after the cutoff
};

// What a worker found for a row.
enum class RowResult : unsigned char { unread, failed, left_out, wanted };

bool is_title(const std::string& title) {
    return !title.empty() && title != "書名";
}

} // namespace

HistoryWindow::HistoryWindow(const xlsx::Worksheet& history)
    : history_(history), fetch_times_(static_cast<std::size_t>(std::max(history.max_row(), 0)) + 1) {
    for (int row = 1; row <= history.max_row(); ++row) {
        auto& t = fetch_times_[static_cast<std::size_t>(row)];
        if (!history.value(row, 5).is_empty())
            t = cell_datetime(history.value(row, 5));
        if (t && (!latest_ || *t > *latest_))
            latest_ = t;
    }
}

const std::vector<WindowTitle>& HistoryWindow::read(CalendarDate cutoff, unsigned max_threads) {
    constexpr std::size_t ROWS_PER_PIECE = 2000;
    constexpr std::size_t MAX_PIECES = 8;
    const std::size_t rows = fetch_times_.size();
    titles_.assign(rows, {});
    infos_.assign(rows, nullptr);
    window_.clear();
    std::vector<RowKind> kinds(rows, RowKind::none);
    std::vector<RowResult> results(rows, RowResult::unread);

    // Only the fetch rows date the batches, so they are read first, here; which of the other rows
    // are read then follows from them. A long history lies mostly before the cutoff: a row inside
    // an older batch is passed over without normalising its title.
    std::vector<std::size_t> work;
    {
        std::optional<CalendarDate> batch;
        for (std::size_t row = 1; row < rows; ++row) {
            const auto& t = fetch_times_[row];
            if (t) {
                titles_[row] = SeriesAnalysis::_normalize_text(cell_string(history_, static_cast<int>(row), 3));
                if (!is_title(titles_[row]))
                    continue;
                batch = catalog::date_of(*t);
                if (*batch >= cutoff) {
                    kinds[row] = RowKind::in_batch;
                    work.push_back(row);
                }
            } else if (!batch || *batch >= cutoff) {
                kinds[row] = batch ? RowKind::in_batch : RowKind::early;
                work.push_back(row);
            }
        }
    }

    const std::size_t threads = max_threads ? max_threads : std::max(1u, std::thread::hardware_concurrency());
    const std::size_t pieces = std::max<std::size_t>(1, std::min({MAX_PIECES, work.size() / ROWS_PER_PIECE, threads}));
    analysed_.assign(pieces, {});
    auto read_piece = [&](std::size_t piece) {
        // Titles repeat (a loan is seen by every fetch while it is out): each is analysed once per piece.
        std::unordered_map<std::string_view, const std::optional<SeriesInfo>*> seen;
        auto& analysed = analysed_[piece];
        const std::size_t begin = work.size() * piece / pieces;
        const std::size_t end = work.size() * (piece + 1) / pieces;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t row = work[i];
            const int r = static_cast<int>(row);
            try {
                if (!fetch_times_[row])
                    titles_[row] = SeriesAnalysis::_normalize_text(cell_string(history_, r, 3));
                bool wanted = is_title(titles_[row]);
                if (wanted && kinds[row] == RowKind::early) {
                    const auto d = SeriesAnalysis::_parse_date(cell_string(history_, r, 4));
                    wanted = d && *d >= cutoff;
                }
                results[row] = wanted ? RowResult::wanted : RowResult::left_out;
            } catch (...) {
                results[row] = RowResult::failed;
                continue;
            }
            if (results[row] != RowResult::wanted)
                continue;
            if (auto it = seen.find(titles_[row]); it != seen.end()) {
                infos_[row] = it->second;
                continue;
            }
            try {
                analysed.push_back(SeriesAnalysis::_series_info(titles_[row], false));
                infos_[row] = &analysed.back();
                seen.emplace(titles_[row], infos_[row]);
            } catch (...) {
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(pieces - 1);
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        try {
            workers.emplace_back(read_piece, piece);
        } catch (const std::system_error&) {
            read_piece(piece); // no thread to be had: read that share here
        }
    }
    read_piece(0);
    for (auto& t : workers)
        t.join();

    std::vector<WindowTitle> in_batches;
    for (const std::size_t row : work) {
        if (results[row] == RowResult::failed) {
            // Read again here, where a failure stops the regeneration as it always did.
            const int r = static_cast<int>(row);
            titles_[row] = SeriesAnalysis::_normalize_text(cell_string(history_, r, 3));
            bool wanted = is_title(titles_[row]);
            if (wanted && kinds[row] == RowKind::early) {
                const auto d = SeriesAnalysis::_parse_date(cell_string(history_, r, 4));
                wanted = d && *d >= cutoff;
            }
            results[row] = wanted ? RowResult::wanted : RowResult::left_out;
        }
        if (results[row] != RowResult::wanted)
            continue;
        (kinds[row] == RowKind::early ? window_ : in_batches).push_back({&titles_[row], infos_[row]});
    }
    window_.insert(window_.end(), in_batches.begin(), in_batches.end());
    return window_;
}

} // namespace shelfwise::candidate_detail
