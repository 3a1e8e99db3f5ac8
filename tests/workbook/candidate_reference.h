// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The candidate sheet regeneration before its lookups by key, kept as a test reference.

#include <string>

#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace shelfwise::testing {

class ReferenceCandidateSheet : public ExcelManager {
public:
    // What _update_candidate_sheet made of the same workbook, saved state and preferences.
    int regenerate(xlsx::Workbook& workbook,
                   const std::string& history_name,
                   const std::string& loan_name,
                   const std::string& reservation_name,
                   bool reset_search_titles = false);
};

} // namespace shelfwise::testing
