// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The titles of the reading history that the candidate sheet is made from: the rows of the history
// window, their titles normalised and analysed into series records. A long history is read and
// analysed on several threads (each title's analysis is a pure function of its text); what comes
// out is the same as reading the rows one after another.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <workbook/series_analysis.h>
#include <xlsx/workbook.h>

namespace shelfwise::candidate_detail {

struct WindowTitle {
    const std::string* title; // normalised
    // The series record (a volume required); null when reading or analysing it failed on a worker:
    // the caller analyses the title again, in order, and fails where it always did.
    const std::optional<SeriesInfo>* info;
};

class HistoryWindow {
public:
    // Reads the fetch times of column E; the latest of them is the window's anchor.
    explicit HistoryWindow(const xlsx::Worksheet& history);
    HistoryWindow(const HistoryWindow&) = delete;
    HistoryWindow& operator=(const HistoryWindow&) = delete;

    const std::optional<LocalDateTime>& latest_fetch() const { return latest_; }

    // The titles of the window in order: rows before the first fetch whose return date is on or
    // after the cutoff, then every row of the fetches dated on or after it. max_threads 0: as many
    // as the machine has (at most 8); 1: all on the calling thread.
    const std::vector<WindowTitle>& read(CalendarDate cutoff, unsigned max_threads);

private:
    const xlsx::Worksheet& history_;
    std::vector<std::optional<LocalDateTime>> fetch_times_; // by row
    std::optional<LocalDateTime> latest_;
    std::vector<std::string> titles_;                             // by row, normalised where read
    std::vector<const std::optional<SeriesInfo>*> infos_;         // by row
    std::vector<std::deque<std::optional<SeriesInfo>>> analysed_; // per worker
    std::vector<WindowTitle> window_;
};

} // namespace shelfwise::candidate_detail
