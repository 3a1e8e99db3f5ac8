// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The library workbook: one xlsx file per library in the data folder, its rotating backups, the
// detection of a file held open by a spreadsheet program, and the history, loan and reservation
// sheets written after every fetch.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <workbook/candidate_item.h>
#include <workbook/series_analysis.h>
#include <workbook/sheet_names.h>
#include <workbook/want_list.h>

namespace shelfwise::xlsx {
class Workbook;
class Worksheet;
namespace detail {
struct PackageSource;
}
} // namespace shelfwise::xlsx

namespace shelfwise::catalog {
class CatalogPreferences;
} // namespace shelfwise::catalog

namespace shelfwise {

// Records exchanged with the site automation, as maps with fixed keys (the keys are stored and
// exchanged exactly as written).
//   LoanRecord:        ログインID, 書名, 返却日 (and 冊数 once counted)
//   ReservationRecord: ログインID, 書名, 予約状況, 順位, 取置期限日 (and 冊数 once counted)
//   LoanExtensionResult: login_id, title, status, message, processed_at, new_due_date
using Record = std::map<std::string, std::string>;
using LoanRecord = Record;
using ReservationRecord = Record;
using LoanExtensionResult = Record;

// What a fetch's update hands to the result mail.
struct UpdateExcelResult {
    std::vector<std::string> due_today_titles;        // cut to 20 characters, in loan-sheet order
    std::vector<ReservationRecord> held_reservations; // as passed in, 予約状況 containing "取置"
    std::vector<std::string> warnings;                // what was written only in part, for the user
    // The want list's rows whose outcome was written today: "読みたい本: {title}（{状態}）", for the
    // result mail after a reservation run.
    std::vector<std::string> want_list_lines;
};

// The most characters a cell holds; longer text is cut to this, ending in CELL_TEXT_CUT_MARK.
inline constexpr std::size_t CELL_TEXT_LIMIT = 32767;
inline constexpr const char* CELL_TEXT_CUT_MARK = "…（以下省略）";

// What the last candidate sheet regeneration read and wrote.
struct CandidateGenerationSummary {
    int history_source_count = 0; // titles read from the history window
    int candidate_count = 0;
    int stale_confirmation_count = 0;
    int skipped_count = 0;
    std::map<std::string, int> skip_reasons; // only series_parse_failed
};

// One saved candidate row: every header of row 3 (normalised) to the cell's text, and the bench
// flag (管理補欠).
struct CandidateSavedRow {
    std::map<std::string, std::string> values;
    bool bench = false;

    // The value under the header, or empty.
    std::string get(const std::string& header) const;
};
using CandidateState = std::map<std::string, CandidateSavedRow>;

// A row or volume the selection left out, with the reason the user is shown.
struct SkippedCandidate {
    int row = 0;
    std::string series_name;
    std::string target_volume; // the volume, or "first～last" for a whole batch
    std::string reason;
    bool waiting = false; // held back while a volume of the series waits for pickup
};

// Settings of one series from the manager window; members are absent when not set.
struct ManagementSettings {
    std::optional<bool> checked;
    std::optional<std::string> keyword1;
    std::optional<std::string> keyword2;
    std::optional<std::string> count;
    std::optional<std::string> card;
    std::optional<bool> bench;
};

class ExcelManager : public SeriesAnalysis {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* DEFAULT_FILENAME = "library_data.xlsx";
    static constexpr const char* CANDIDATE_SHEET_NAME = "予約候補";
    static constexpr double CANDIDATE_ROW_HEIGHT = 17.00787401574803; // 0.6 cm in points
    static constexpr double CANDIDATE_SERIES_COLUMN_WIDTH = 56;
    static constexpr const char* CANDIDATE_FOCUS_COLOR = "81D41A";
    static constexpr const char* CANDIDATE_FOCUS_FORMULA = "N(\"ShelfwiseCandidateFocus\")=0";
    static constexpr const char* CANDIDATE_FOCUS_MARKER = "ShelfwiseCandidateFocus";
    static constexpr const char* CANDIDATE_HEADERS[] = {"予約する",
                                                        "状態",
                                                        "シリーズ名",
                                                        "版・叢書",
                                                        "最終確認巻",
                                                        "次に予約する巻",
                                                        "現在の予約状況",
                                                        "現在借りている本",
                                                        "最近履歴",
                                                        "検索ワード1",
                                                        "検索ワード2",
                                                        "予約冊数",
                                                        "図書館結果タイトル",
                                                        "予約ユーザー指定",
                                                        "実行ユーザー",
                                                        "最終処理日時",
                                                        "巻しぼり込み接頭辞",
                                                        "シリーズキー",
                                                        "基準タイトル",
                                                        "巻別予約結果",
                                                        "候補区分"};
    static constexpr const char* HISTORY_BACKUP_LOG = "history_backup.jsonl";
    static constexpr std::size_t FILE_LIBRARY_NAME_LIMIT = 24;
    static constexpr std::size_t BACKUP_KEEP_NEWEST = 30;
    static constexpr int BACKUP_DAILY_DAYS = 90;
    static constexpr std::chrono::minutes BACKUP_MIN_INTERVAL{10};

    explicit ExcelManager(std::string default_filename = DEFAULT_FILENAME);
    ExcelManager(const ExcelManager&) = delete;
    ExcelManager& operator=(const ExcelManager&) = delete;

    // --- selection state -------------------------------------------------------------------
    std::string default_filename;
    std::string current_filename;
    std::filesystem::path excel_path;
    int last_candidate_count = 0;
    std::string audit_run_id;
    CandidateGenerationSummary last_candidate_generation_summary;
    std::vector<SkippedCandidate> last_skipped_reservation_candidates;
    // Threads that analyse a long history's titles for the candidate sheet: 0 for up to eight of
    // the machine's cores, 1 for the calling thread alone.
    unsigned candidate_analysis_threads = 0;

    // --- names ----------------------------------------------------------------------------
    // 【name】library_data.xlsx with the characters file names forbid removed and the name cut to
    // 24 characters; library_data.xlsx for an empty name. One workbook per library: when another
    // profile of the configuration gives the same file name, or the file at that name holds
    // another library's sheets, the name part becomes its head and the tag of the sheet titles
    // (sheet_names.h), 【head～1a2b】library_data.xlsx.
    static std::string filename_for_library(const std::string& library_name);
    // The name before any tag: 【cleaned and cut name】library_data.xlsx.
    static std::string plain_filename_for_library(const std::string& library_name);
    // Set when selecting a library moved its sheets out of a workbook shared with another
    // library into its own file: the line that says so. Kept until the caller clears it.
    std::string last_split_note;
    // Sheet titles from the library name made fit for sheet titles (sheet_names.h); bare titles
    // when the name is empty.
    static OutputSheetNames output_sheet_names(const std::string& library_name);

    // --- files ----------------------------------------------------------------------------
    void set_library_name(const std::string& library_name, bool create_if_missing = true);
    std::filesystem::path get_read_path(const std::string& library_name);
    bool has_data_records(const std::optional<std::filesystem::path>& path = std::nullopt) const;
    bool is_output_file_locked(const std::optional<std::string>& library_name = std::nullopt);

    // --- sheets ---------------------------------------------------------------------------
    // Writes one fetch into the workbook in a single load-modify-save cycle. Throws the failing
    // step's error (PermissionError when the file is held elsewhere); the file is then unchanged.
    UpdateExcelResult update_excel(const std::vector<LoanRecord>& loans,
                                   const std::vector<ReservationRecord>& reservations,
                                   const std::vector<std::string>& card_order,
                                   const std::string& library_name);

    // Writes loan extension outcomes into the loan sheet and saves. No results: nothing at all.
    void record_loan_extension_results(const std::vector<LoanExtensionResult>& results,
                                       const std::string& library_name);

    // --- internal operations (used by the workbook's other parts and by tests) ------------
    void _ensure_excel_exists(const std::string& library_name);
    std::unique_ptr<xlsx::Workbook> _load_workbook_for_edit() const;
    void _save_workbook_safely(xlsx::Workbook& workbook, const std::string& reason);
    static void _validate_excel_file(const std::filesystem::path& path);
    // saving: the workbook about to be saved; when it was loaded from the file, which is still as
    // it was read, the backup is written from the bytes that load read.
    std::filesystem::path _create_excel_backup(const std::string& reason, const xlsx::Workbook* saving = nullptr);
    // The selected file does not exist yet while the library's plain-named file, shared with
    // another library, holds its sheets: those sheets become the selected file (the shared one
    // backed up first and left as it is; the candidate sheet is regenerated by the next update).
    void _split_shared_workbook(const std::string& library_name);
    void _prune_excel_backups(const std::filesystem::path& folder);
    void _append_history_backup(const std::vector<LoanRecord>& counted_loans, const std::string& library_name);
    static double _cm_to_column_width(double cm);
    void _apply_output_dimensions(xlsx::Workbook& workbook) const;
    std::filesystem::path _backup_folder() const;
    static std::string _backup_reason(const std::string& reason);

    // Records with a running number per card under 冊数 (1 for a card's first record).
    static std::vector<Record> _count_records(const std::vector<Record>& records);
    // The sheet parts of one update; `when` is the update's time, shared by every sheet.
    // False, with nothing written, when the block would run past the sheet's last row.
    static bool _update_history_sheet(xlsx::Worksheet& sheet,
                                      const std::vector<LoanRecord>& counted_loans,
                                      std::chrono::system_clock::time_point when);
    // Cuts every text longer than CELL_TEXT_LIMIT in the workbook, before each save.
    static void _cut_overlong_texts(xlsx::Workbook& workbook);
    static void _normalize_history_return_dates(xlsx::Worksheet& sheet);
    static std::vector<std::string> _update_loan_sheet(xlsx::Worksheet& sheet,
                                                       const std::vector<LoanRecord>& loans,
                                                       const std::string& library_name,
                                                       std::chrono::system_clock::time_point when);
    static void _update_reservation_sheet(xlsx::Worksheet& sheet,
                                          const std::vector<ReservationRecord>& counted,
                                          const std::vector<std::string>& card_order,
                                          const std::string& library_name,
                                          std::chrono::system_clock::time_point when);
    // The first sheet whose title ends with suffix; fails with "{suffix}シートが見つかりません".
    static xlsx::Worksheet& _find_output_sheet(xlsx::Workbook& workbook, const std::string& suffix);

    // --- candidate sheet ----------------------------------------------------------------------
    // Rebuilds the candidate sheet from the history, loan and reservation sheets and the saved
    // rows; returns the number of data rows. Fails with "{suffix}シートが見つかりません" for a missing
    // sheet, with the preferences' messages, and for outcome texts that are no JSON object.
    int _update_candidate_sheet(xlsx::Workbook& workbook,
                                const std::string& history_sheet,
                                const std::string& loan_sheet,
                                const std::string& reservation_sheet,
                                bool reset_search_titles = false);
    // Regenerates the sheet from the saved sheets without a fetch and saves; returns the row count.
    int refresh_reservation_candidates(const std::string& library_name);
    // The family's loans, reservations and history window as the library's workbook (get_read_path)
    // holds them; empty when there is no workbook yet. Fails with the reader's or the
    // preferences' error.
    FamilyHoldings family_holdings(const std::string& library_name);
    // Makes sure the sheet exists, tidies result cells, applies the focus, shows the sheet, saves.
    std::filesystem::path activate_reservation_candidate_sheet(const std::string& library_name);
    // The saved rows by canonical key, with the catalog preferences laid over them.
    CandidateState _read_candidate_state(const xlsx::Worksheet* sheet,
                                         const catalog::CatalogPreferences* preferences) const;
    static std::string _canonical_candidate_state_key(const std::string& key, const std::string& keyword1);
    static void _merge_candidate_state(const CandidateSavedRow& older, CandidateSavedRow& newer);
    // A whole number >= 1 (and <= maximum); "正の整数を入力してください" / "入力値が範囲外です".
    static int _candidate_positive_integer(const std::string& value, std::optional<int> maximum = std::nullopt);
    static void _apply_candidate_status_style(xlsx::Worksheet& sheet, int row, int col);
    // Highlights the titles of the series on the two sheets; returns {reservation, loan} matches.
    std::pair<int, int> _apply_candidate_focus(xlsx::Workbook& workbook,
                                               const std::string& series_title,
                                               const std::string& reservation_sheet,
                                               const std::string& loan_sheet) const;
    static bool _title_matches_candidate_series(const std::string& title, const std::string& series_title);
    static std::string _normalize_candidate_result_titles(const std::string& value);
    static std::string _merge_candidate_result_titles(const std::string& current, const std::string& added);
    // The manager's stored search words are dropped after a fetch reset them in the sheet.
    void _reset_management_search_titles();

    // --- want list (want_list.h) ---------------------------------------------------------------
    // Adds the sheet with its header row when the workbook has none; a sheet the family keeps is
    // never touched.
    static void _ensure_want_list_sheet(xlsx::Workbook& workbook, const std::string& title);
    // The rows with a title, in sheet order.
    static std::vector<WantListRow> _read_want_list_rows(const xlsx::Worksheet& sheet);
    // The lines of UpdateExcelResult::want_list_lines for the day of `now`.
    static std::vector<std::string> _want_list_lines_of_day(const xlsx::Workbook& workbook,
                                                            std::chrono::system_clock::time_point now);
    // The want list of the library's workbook (get_read_path); empty without a workbook or sheet.
    std::vector<WantListRow> read_want_list(const std::string& library_name);
    // Writes the outcome into 状態 and 更新日時 of the row that still holds the row's title, and
    // saves. False when no row holds it any more (nothing written). PermissionError when the
    // file is held elsewhere.
    bool update_want_list_result(const std::string& library_name, const WantListRow& row, const std::string& status);

    // --- candidate selection and results ---------------------------------------------------
    std::vector<CandidateItem> get_selected_reservation_candidates(
        const std::string& library_name,
        bool persist_changes = true,
        const std::optional<std::vector<std::string>>& selected_keys = std::nullopt,
        const std::optional<std::map<std::string, std::map<std::string, std::string>>>& overrides = std::nullopt,
        const std::optional<std::filesystem::path>& workbook_path = std::nullopt,
        xlsx::Workbook* preview_workbook = nullptr);
    void update_candidate_result(const std::string& library_name,
                                 int row,
                                 const std::string& status,
                                 const std::string& result_title,
                                 const std::string& user_id,
                                 int target_volume);
    void reset_candidate_search_results(const std::string& library_name,
                                        const std::vector<int>& rows,
                                        const std::optional<std::filesystem::path>& workbook_path = std::nullopt);
    void save_management_settings(const std::string& library_name,
                                  const std::map<std::string, ManagementSettings>& settings,
                                  const std::map<std::string, std::string>& starts = {},
                                  const std::optional<std::filesystem::path>& workbook_path = std::nullopt);

    // Tests replace the clock to pin "now" (due today, backup intervals).
    void set_clock(Clock clock);
    std::chrono::system_clock::time_point now() const;

private:
    void select_file(const std::string& filename);
    bool file_is_locked(const std::filesystem::path& path) const;
    // Selects the library's file (or the given one), refuses with locked_message when another
    // program holds it, and loads it for an edit of its candidate sheet.
    std::unique_ptr<xlsx::Workbook> open_candidate_workbook(const std::string& library_name,
                                                            const std::optional<std::filesystem::path>& workbook_path,
                                                            const char* locked_message);

    Clock clock_;
    // The last load for an edit: its file, the file's stamp before it was read, the package read.
    struct LoadedFile {
        std::filesystem::path path;
        std::tuple<long long, std::uintmax_t> stamp;
        std::weak_ptr<const xlsx::detail::PackageSource> package;
    };
    mutable std::optional<LoadedFile> loaded_;
};

} // namespace shelfwise
