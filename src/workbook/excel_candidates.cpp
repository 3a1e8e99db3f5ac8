// Candidate sheet regeneration, called by every update. The candidate sheet's rules live with
// the candidate sources; until they are in place this writes nothing and reports no rows.

#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace shelfwise {

int ExcelManager::_update_candidate_sheet(xlsx::Workbook& /*workbook*/,
                                          const std::string& /*history_sheet*/,
                                          const std::string& /*loan_sheet*/,
                                          const std::string& /*reservation_sheet*/,
                                          bool /*reset_search_titles*/) {
    return 0;
}

void ExcelManager::_reset_management_search_titles() {}

} // namespace shelfwise
