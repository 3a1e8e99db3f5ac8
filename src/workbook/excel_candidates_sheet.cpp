// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate sheet regeneration: series gathered from the history window, the loans and the
// reservations, saved rows matched and carried over, and the sheet written anew.

#include "excel_candidates_detail.h"
#include "excel_candidates_history.h"
#include "excel_candidates_match.h"
#include "excel_internal.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/text.h>
#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using namespace candidate_detail;
namespace ch = std::chrono;

namespace {

// One series of the new sheet, with the evidence gathered for it.
struct Aggregate {
    // Its volume is the last one known for the series, and next_volume counts on from it. The
    // history, loan and reservation stages may each replace these fields with those of a
    // higher-ranked record.
    SeriesInfo info;
    std::vector<int> recent; // volumes read in the history window, with repeats
    std::vector<std::string> loans;
    std::vector<std::string> reservations;
    // Set by any reservation not yet ready for pickup. write_row then shows the series as waiting
    // and drops the earlier result from the row.
    bool blocked = false;
    std::string blocking_status;
    std::set<std::string> seen;
    // Lets next_volume treat a batch volume as finished when the family has it, whatever its saved
    // outcome says.
    std::set<int> held; // volumes on loan, on reservation or read in the window
};

// Evidence lines without case-insensitive duplicates; seen holds the folded lines of both lists
// under a prefix per list, so many loans never compare line by line.
void add_evidence(std::vector<std::string>& list, std::set<std::string>& seen, char kind, const std::string& line) {
    // The kind character keeps the lists apart, so the same text may stand once among the loans
    // and once among the reservations. The first spelling of a line is the one kept.
    if (seen.insert(kind + text::casefold(line)).second)
        list.push_back(line);
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

// Replaces all fields but keeps the former imprint if the new record has none, so a plainer title
// does not erase it. The imprint is copied first because the assignment overwrites it.
void take_fields(SeriesInfo& target, const SeriesInfo& record) {
    const std::string imprint = target.imprint;
    target = record;
    if (target.imprint.empty())
        target.imprint = imprint;
}

// The result is at most 28 characters: a title of 28 stays whole, and one of 30 becomes its first
// 27 and an ellipsis.
std::string short_title(const std::string& title) {
    if (text::length(title) <= 28)
        return title;
    return text::slice(title, 0, 27) + "…";
}

std::string short_date(const xlsx::CellValue& value) {
    std::optional<CalendarDate> date;
    // For a formula cell this looks at its stored result rather than the formula.
    const xlsx::CellValue v = value.cached();
    if (v.is_date_time()) {
        const auto& d = v.as_date_time();
        date = SeriesAnalysis::_parse_date(CalendarDate{
            ch::year{d.year}, ch::month{static_cast<unsigned>(d.month)}, ch::day{static_cast<unsigned>(d.day)}});
    } else {
        date = SeriesAnalysis::_parse_date(v.to_display_text());
    }
    if (date)
        return std::to_string(static_cast<unsigned>(date->month())) + "/" +
               std::to_string(static_cast<unsigned>(date->day()));
    const std::string t = SeriesAnalysis::_normalize_text(v.to_display_text());
    // Fallback for a date inside other text: "03/05 まで" becomes "3/5", since the conversion to
    // numbers drops leading zeros. The digit guards keep a part of a longer number from being
    // taken as a month or day. Without a match the normalised text is returned whole.
    static const text::Regex pair("(?<![0-9])([0-9]{1,2})[/-]([0-9]{1,2})(?![0-9])");
    if (const auto m = pair.search(t))
        return std::to_string(std::stoi(m->group(1))) + "/" + std::to_string(std::stoi(m->group(2)));
    return t;
}

// The order of the tests decides mixed texts: one that contains both 取置 and 待 comes out as 取置中.
// The short form is for the evidence line; whether a series is blocked is decided from the full
// status.
std::string short_status(const std::string& status) {
    if (contains(status, "取消"))
        return "取消";
    if (contains(status, "取置") || contains(status, "確保"))
        return "取置中";
    if (contains(status, "待"))
        return "待ち";
    return status;
}

// A loan or reservation may have no volume number; a shortened title then identifies it in the
// evidence line.
std::string volume_or_title(const SeriesInfo& info) {
    return info.volume ? std::to_string(*info.volume) + "巻" : short_title(info.title);
}

// 最近履歴: the volumes as compressed ranges ("1-3巻, 5巻").
std::string compress_recent(std::vector<int> volumes) {
    // Sorting and removing repeats come first, because the range search compares neighbours.
    // Volumes 3, 1, 2, 5, 2 become 1, 2, 3, 5 and then "1-3巻, 5巻".
    std::sort(volumes.begin(), volumes.end());
    volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
    std::string out;
    for (std::size_t i = 0; i < volumes.size();) {
        std::size_t last = i;
        // Runs on while the next volume is exactly one higher; a single volume ends where it
        // started and gets no dash.
        while (last + 1 < volumes.size() && volumes[last + 1] == volumes[last] + 1)
            ++last;
        if (!out.empty())
            out += ", ";
        out += std::to_string(volumes[i]);
        if (last != i)
            out += "-" + std::to_string(volumes[last]);
        out += "巻";
        i = last + 1;
    }
    return out;
}

// Turns the exception for a bad number into an absent value, for saved cells where a wrong entry
// should not stop the regeneration.
std::optional<int> whole_number(const std::string& value) {
    try {
        return ExcelManager::_candidate_positive_integer(value);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// The exact sheet name wins; the suffix search is the fallback when no sheet has that name.
xlsx::Worksheet& sheet_named(xlsx::Workbook& workbook, const std::string& name, const std::string& suffix) {
    if (xlsx::Worksheet* sheet = workbook.find_sheet(name))
        return *sheet;
    return ExcelManager::_find_output_sheet(workbook, suffix);
}

// Shared by the two notes and the header row. An empty fill string leaves the background unset.
xlsx::Style note_style(const std::string& color, bool bold, const std::string& fill) {
    xlsx::Style s;
    s.font.bold = bold;
    s.font.color = color;
    if (!fill.empty())
        s.fill = xlsx::Fill{xlsx::FillPattern::Solid, fill, fill};
    s.alignment.wrap_text = true;
    s.alignment.vertical = xlsx::VerticalAlignment::Center;
    return s;
}

// ---- The regeneration's stages, over one build structure -----------------------------------

// Rows in order of display name and edition.
struct Ordered {
    std::string name;    // case-folded display name
    std::string edition; // case-folded edition label
    // Points into the build's series map. Adding to a std::map leaves it valid, but erasing the
    // series would not, so the map must stay as it is once the rows are ordered.
    const Aggregate* aggregate;
};

// The candidate sheet as it is rebuilt: what each stage reads and what it leaves for the next.
struct CandidateSheetBuild {
    // Finds the three source sheets before anything is changed. months is initialised from
    // preferences, so preferences must stay declared before it.
    CandidateSheetBuild(ExcelManager& manager,
                        xlsx::Workbook& workbook,
                        const std::string& history_name,
                        const std::string& loan_name,
                        const std::string& reservation_name)
        : manager(manager), workbook(workbook), history(sheet_named(workbook, history_name, "読書履歴")),
          loans(sheet_named(workbook, loan_name, "近日返却分")),
          reservations(sheet_named(workbook, reservation_name, "予約")), preferences(manager.excel_path),
          months(preferences.history_months()) {}
    // Not copyable because saved_rows refers to this object's state and the row pointers lead into
    // its series map; a copy would still point into the original.
    CandidateSheetBuild(const CandidateSheetBuild&) = delete;
    CandidateSheetBuild& operator=(const CandidateSheetBuild&) = delete;

    ExcelManager& manager;
    xlsx::Workbook& workbook;
    xlsx::Worksheet& history;
    xlsx::Worksheet& loans;
    xlsx::Worksheet& reservations;
    const catalog::CatalogPreferences preferences;
    const int months;

    // What the old sheet and the reservation summary tell.
    xlsx::Worksheet* old = nullptr;
    std::string focus_title;
    CandidateState state;
    // Time of the reservation list, from cell A1 of its sheet. If absent, a confirmation is not
    // tested for age.
    std::optional<LocalDateTime> snapshot;

    // The history window and the series of the new sheet.
    LocalDateTime anchor;
    // Start of the history window: the anchor date moved back by the chosen number of months.
    CalendarDate cutoff;
    std::map<std::string, Aggregate> series;
    CandidateGenerationSummary summary;
    std::optional<SavedCandidates> saved_rows; // over state

    xlsx::Worksheet* sheet = nullptr;
    std::vector<Ordered> ordered;
    std::map<std::string, int> base_counts; // series by case-folded display name
    int focus_row = 0;
    // Starts at the header row, so last - 3 is the number of series written and is 0 for an empty
    // sheet.
    int last = 3; // the last row written
};

// Must run before start_sheet, which removes the old sheet. Everything needed from it, the row
// under the cursor and the saved columns, is copied out here.
void read_saved_state(CandidateSheetBuild& b) {
    b.old = b.workbook.find_sheet(ExcelManager::CANDIDATE_SHEET_NAME);
    const xlsx::Worksheet* old = b.old;
    // Column 3 holds the series name. Remembering the name rather than the row number lets the
    // focus follow the series when the new order moves it.
    if (old && old->max_row() >= 4 && old->selection && old->selection->active_cell.row >= 4)
        b.focus_title = SeriesAnalysis::_normalize_text(cell_string(*old, old->selection->active_cell.row, 3));
    b.state = b.manager._read_candidate_state(old, &b.preferences);
    b.snapshot = cell_datetime(b.reservations.value(1, 1));
}

// A loan is seen by every fetch while it is out, so the same titles come back many times: each is
// analysed once.
class SeriesCache {
public:
    const std::optional<SeriesInfo>& of(const std::string& title, bool allow_without_volume) {
        // Results with and without the permission for a missing volume are kept in separate maps,
        // since the same title may be accepted under one and refused under the other.
        auto& cache = analysed_[allow_without_volume ? 1 : 0];
        auto it = cache.find(title);
        // A refused title is stored as an empty result and is not analysed again. References to
        // elements of an unordered_map survive later insertions, so callers may keep pointers to
        // what is returned.
        if (it == cache.end())
            it = cache.emplace(title, SeriesAnalysis::_series_info(title, allow_without_volume)).first;
        return it->second;
    }

private:
    std::unordered_map<std::string, std::optional<SeriesInfo>> analysed_[2];
};

void gather_history_series(CandidateSheetBuild& b, SeriesCache& cache) {
    HistoryWindow window(b.history);
    // The window ends at the latest fetch in the history, not at today, so a workbook that has not
    // been updated for a while still shows its last months. The clock is used when the history has
    // no fetch.
    b.anchor = window.latest_fetch() ? *window.latest_fetch() : to_local(b.manager.now());
    b.cutoff = catalog::date_of(catalog::months_before(b.anchor, b.months));
    const std::vector<WindowTitle>& recent_titles = window.read(b.cutoff, b.manager.candidate_analysis_threads);
    b.summary.history_source_count = static_cast<int>(recent_titles.size());

    // A series takes the fields of its highest-ranked record (the latest of equal ranks) and the
    // latest imprint that was not empty; they are copied once, after the whole window.
    struct Taken {
        // Holds pointers to records in the window or the cache, both of which live until the
        // series are filled in at the end. This avoids copying a full record for each title read.
        Aggregate* aggregate;
        const SeriesInfo* record;
        const std::string* imprint;
    };
    std::unordered_map<std::string_view, Taken> taken;
    for (const WindowTitle& w : recent_titles) {
        // A title the window has analysed already is used as it is; the others go through the
        // cache. Titles without a volume are refused here, which is why the volume can be read
        // below without a test.
        const std::optional<SeriesInfo>& info = w.info ? *w.info : cache.of(*w.title, false);
        if (!info) {
            ++b.summary.skipped_count;
            ++b.summary.skip_reasons["series_parse_failed"];
            continue;
        }
        auto it = taken.find(info->key);
        if (it == taken.end()) {
            // The view used as key in taken refers to the key stored in the series map, which
            // stays in place while the map grows.
            auto made = b.series.try_emplace(info->key).first;
            it = taken.emplace(made->first, Taken{&made->second, &*info, nullptr}).first;
        } else if (info->series_rank >= it->second.record->series_rank) {
            it->second.record = &*info;
        }
        // Runs after the record may have changed, so an imprint is taken from a title that has
        // just become the leading record. A later leader without an imprint leaves the earlier one
        // in place.
        if (!info->imprint.empty() && it->second.record == &*info)
            it->second.imprint = &info->imprint;
        it->second.aggregate->recent.push_back(*info->volume);
        it->second.aggregate->held.insert(*info->volume);
    }
    // The fields are copied first and the imprint set afterwards; the other way round the record
    // would overwrite it.
    for (const auto& [key, t] : taken) {
        t.aggregate->info = *t.record;
        if (t.imprint)
            t.aggregate->info.imprint = *t.imprint;
    }
}

// The series of a loan or reservation row, with its evidence line; the series' fields follow the
// highest-ranked record with a volume.
Aggregate& add_held_title(CandidateSheetBuild& b, const SeriesInfo& info, char kind, const std::string& line) {
    // A new series starts with this record's fields. For an existing one the map is left unchanged
    // here, and the lines below decide what is merged.
    auto [it, created] = b.series.try_emplace(info.key, Aggregate{info, {}, {}, {}, false, {}, {}, {}});
    Aggregate& a = it->second;
    add_evidence(kind == 'l' ? a.loans : a.reservations, a.seen, kind, line);
    if (info.volume)
        a.held.insert(*info.volume);
    // An existing series takes the record if it has no volume yet, or if the record has one and
    // ranks at least as high. A loan at rank 6 thus moves a series at rank 5 forward, while a
    // title without a volume adds its evidence line and changes nothing else.
    if (!created && (!a.info.volume || (info.volume && info.series_rank >= a.info.series_rank)))
        take_fields(a.info, info);
    return a;
}

// Runs after the history, so a borrowed volume can move the series past what has been read. It
// also brings in series that do not appear in the history window at all.
void gather_loan_series(CandidateSheetBuild& b, SeriesCache& cache) {
    const xlsx::Worksheet& loans = b.loans;
    for (int row = 2; row <= loans.max_row(); ++row) {
        const std::string title = SeriesAnalysis::_normalize_text(cell_string(loans, row, 2));
        // Skips empty rows and header rows wherever they stand in the sheet.
        if (title.empty() || title == "書名")
            continue;
        const auto& info = cache.of(title, true);
        if (!info)
            continue;
        // Volume 5 with a due date of 5 March gives "5巻 返却3/5".
        std::string line = volume_or_title(*info);
        if (!loans.value(row, 3).is_empty())
            line += " 返却" + short_date(loans.value(row, 3));
        add_held_title(b, *info, 'l', line);
    }
}

// Besides the evidence line this stage sets the block on series with an outstanding reservation.
// It shares the cache with the loans, so a title found in both sheets is analysed once.
void gather_reservation_series(CandidateSheetBuild& b, SeriesCache& cache) {
    const xlsx::Worksheet& reservations = b.reservations;
    auto normalized = [&](int row, int col) {
        return SeriesAnalysis::_normalize_text(cell_string(reservations, row, col));
    };
    std::string card;
    for (int row = 2; row <= reservations.max_row(); ++row) {
        const std::string title = normalized(row, 3);
        if (title == "書名")
            continue;
        // The card number carries down to the rows below that leave the first column empty. It is
        // taken before cancelled and untitled rows are skipped, so a number standing on such a row
        // still applies to those after it.
        if (const std::string a = normalized(row, 1); !a.empty() && a != "ログインID")
            card = a;
        const std::string status = normalized(row, 4);
        if (title.empty() || contains(status, "取消"))
            continue;
        const auto& info = cache.of(title, true);
        if (!info)
            continue;
        std::string line = volume_or_title(*info);
        const std::string brief = short_status(status);
        if (!brief.empty())
            line += " " + brief;
        const std::string rank = normalized(row, 5);
        const bool has_pickup_date = !normalized(row, 6).empty();
        // A queue position is shown for waiting reservations and a pickup limit for ready ones,
        // such as "6巻 待ち(3番)" or "6巻 取置中(3/5まで)". Any other case with a date shows it as 期限.
        if (brief == "待ち" && !rank.empty())
            line += "(" + rank + "番)";
        else if (brief == "取置中" && has_pickup_date)
            line += "(" + short_date(reservations.value(row, 6)) + "まで)";
        else if (has_pickup_date)
            line += " 期限" + short_date(reservations.value(row, 6));
        // The last four characters are enough to tell the cards apart on the sheet without showing
        // the full number.
        if (!card.empty())
            line += " ID" + text::slice_from(card, -4);
        Aggregate& a = add_held_title(b, *info, 'v', line);
        // One reservation that is not ready blocks the whole series, even if others are ready.
        // blocking_status keeps the last such status in sheet order.
        if (!catalog::is_ready_for_pickup(status)) {
            a.blocked = true;
            a.blocking_status = status;
        }
    }
}

// The order matters where ranks are equal, because the later source replaces the fields: a
// reservation wins over a loan, and a loan over the history. The cache ends here, after the series
// have taken copies of what they need.
void gather_series(CandidateSheetBuild& b) {
    SeriesCache cache;
    gather_history_series(b, cache);
    gather_loan_series(b, cache);
    gather_reservation_series(b, cache);
}

// The saved row as a series of its own, from its last volume and texts.
Aggregate kept_series(const std::string& key, const std::string& base, const CandidateSavedRow& saved, int volume) {
    // Evidence lists, recent volumes and held volumes stay empty, since no current source names
    // the series. Its row is rebuilt from the saved texts alone.
    Aggregate a;
    a.info.key = key;
    a.info.display_name = SeriesAnalysis::_normalize_text(saved.get("シリーズ名"));
    if (a.info.display_name.empty())
        a.info.display_name = base;
    a.info.volume = volume;
    // There is no ranked title behind the row, so the confirmed volume serves as the rank as well.
    a.info.series_rank = volume;
    // The edition falls back to keyword 2 when the saved label is empty, so the rebuilt row still
    // tells editions apart.
    a.info.edition_label = SeriesAnalysis::_normalize_text(saved.get("版・叢書"));
    if (a.info.edition_label.empty())
        a.info.edition_label = SeriesAnalysis::_normalize_text(saved.get("検索ワード2"));
    a.info.volume_filter_prefix = SeriesAnalysis::_normalize_text(saved.get("巻しぼり込み接頭辞"));
    const std::string reference = SeriesAnalysis::_normalize_text(saved.get("基準タイトル"));
    a.info.title = reference;
    // The imprint is read again from the reference title; the saved edition label stands in if the
    // title yields none.
    const auto reference_info = SeriesAnalysis::_series_info(reference);
    a.info.imprint = reference_info && !reference_info->imprint.empty()
                         ? reference_info->imprint
                         : SeriesAnalysis::_normalize_text(saved.get("版・叢書"));
    return a;
}

// Ticked or benched rows the current data no longer produce.
void carry_over(CandidateSheetBuild& b) {
    // Built over b.state, which must stay unchanged from here on. saved_target uses the same
    // object to match the rows.
    b.saved_rows.emplace(b.state);
    const SavedCandidates& saved_rows = *b.saved_rows;
    std::map<std::string_view, std::vector<const SeriesInfo*>, std::less<>> series_by_base;
    std::set<std::string> display_keys;
    for (const auto& [key, a] : b.series) {
        // Groups the current series by the base part of their key, so a saved row with a generic
        // edition is compared with its own family only. The pointers lead into the series map,
        // which does not change until the loop is over.
        series_by_base[key_parts(key).base].push_back(&a.info);
        display_keys.insert(text::casefold(a.info.display_name));
    }
    std::vector<Aggregate> kept;
    for (std::size_t entry = 0; entry < saved_rows.entries().size(); ++entry) {
        const SavedCandidates::Entry& e = saved_rows.entries()[entry];
        const std::string& key = *e.key;
        const CandidateSavedRow& saved = *e.row;
        const bool ticked = SeriesAnalysis::_is_checked(saved.get("予約する")) ||
                            SeriesAnalysis::_is_checked(saved.get("今回予約")) ||
                            SeriesAnalysis::_is_checked(saved.get("継続候補"));
        // Rows that are neither ticked nor benched are dropped once the sources no longer name
        // them. A key that is still in the series map needs no carrying, because write_row picks
        // its saved values up.
        if (!(ticked || saved.bench) || b.series.count(key))
            continue;
        // A saved key without an edition part may be just the folded name. If a current series
        // shows that name, the row counts as present and is not added a second time.
        if (!e.edition && display_keys.count(key))
            continue;
        // A generic edition is given up only when exactly one current series can take it over.
        // With none the row would be lost, and with two or more the choice is unclear, so in both
        // cases it is kept as its own row.
        if (e.generic_edition) {
            int upgrades = 0;
            if (auto same_base = series_by_base.find(e.base); same_base != series_by_base.end()) {
                const bool single = same_base->second.size() == 1;
                for (const SeriesInfo* current : same_base->second) {
                    if (saved_rows.upgrades_to(entry, *current, single))
                        ++upgrades;
                }
            }
            if (upgrades == 1)
                continue;
        }
        // If the reference title is a volume of a numbered collection that is already listed, the
        // saved row would repeat that series.
        const std::string reference = SeriesAnalysis::_normalize_text(saved.get("基準タイトル"));
        if (const auto collection = SeriesAnalysis::_series_field_volume_info(reference);
            collection && b.series.count(collection->key))
            continue;
        // Without a confirmed volume there is nothing to count on from, so the row is not carried
        // over.
        const auto volume = whole_number(saved.get("最終確認巻"));
        if (!volume)
            continue;
        kept.push_back(kept_series(key, e.base, saved, *volume));
    }
    // Added after the loop so that one saved row does not affect the tests for the next. emplace
    // does not replace an existing key, so of two equal keys the first one stays.
    for (auto& a : kept)
        b.series.emplace(a.info.key, std::move(a));
}

// The new sheet in place of the old one, with its two notes and the header row.
void start_sheet(CandidateSheetBuild& b) {
    // The active sheet is remembered by title because removing a sheet and inserting one at the
    // front shift the indexes.
    xlsx::Workbook& workbook = b.workbook;
    const int old_active = static_cast<int>(workbook.active_sheet_index());
    const std::string active_title =
        workbook.sheet_count() ? workbook.sheet(static_cast<std::size_t>(old_active)).title() : "";
    if (b.old)
        workbook.remove_sheet(ExcelManager::CANDIDATE_SHEET_NAME);
    // The sheet it pointed to is gone; clearing it keeps later stages from reading freed memory.
    b.old = nullptr;
    xlsx::Worksheet& sheet = workbook.create_sheet(ExcelManager::CANDIDATE_SHEET_NAME, 0);
    b.sheet = &sheet;
    // If the user was on another sheet, that one is made active again. If the candidate sheet
    // itself was active, nothing is restored here, and the choice is left to the focus stage.
    if (!active_title.empty() && active_title != ExcelManager::CANDIDATE_SHEET_NAME &&
        workbook.find_sheet(active_title))
        workbook.set_active_sheet(active_title);
    const xlsx::CellRange note1{{1, 1}, {1, CANDIDATE_COLUMN_COUNT}};
    const xlsx::CellRange note2{{2, 1}, {2, CANDIDATE_COLUMN_COUNT}};
    // The note states the window actually used, from cutoff to anchor, so readers can tell why an
    // older series is missing.
    sheet.set_value(
        1,
        1,
        xlsx::CellValue::text("最新の読書履歴から" + std::to_string(b.months) + "か月分（" +
                              catalog::format_datetime(ch::local_days{b.cutoff}, "%Y/%m/%d") + "〜" +
                              catalog::format_datetime(b.anchor, "%Y/%m/%d") +
                              "）と現在の貸出・予約状況が対象です。チェック済み作品・補欠は履歴範囲を過ぎても"
                              "保持します。予約する本はアプリの予約候補一覧で選択してください。"));
    sheet.set_value(
        2,
        1,
        xlsx::CellValue::text("チェックは手動で外すまで保持します。予約待ちの巻がある作品は取置になるまで続巻"
                              "の予約を保留します。複数巻は同じカードで順番予約します。結果はM列以降で確認でき"
                              "ます。"));
    sheet.set_style(1, 1, note_style("1F4E78", true, "D9EAF7"));
    sheet.set_style(2, 1, note_style("666666", false, ""));
    sheet.merge_cells(note1);
    sheet.merge_cells(note2);
    xlsx::Style header_style = note_style("FFFFFF", true, "2F75B5");
    header_style.alignment.horizontal = xlsx::HorizontalAlignment::Center;
    // Headers go into row 3 in the order of CANDIDATE_HEADERS. The values in write_row must follow
    // that same order.
    for (int c = 0; c < CANDIDATE_COLUMN_COUNT; ++c) {
        sheet.set_value(3, c + 1, xlsx::CellValue::text(ExcelManager::CANDIDATE_HEADERS[c]));
        sheet.set_style(3, c + 1, header_style);
    }
}

// Runs after carry_over, so the kept rows are sorted in with the rest.
void order_rows(CandidateSheetBuild& b) {
    b.ordered.reserve(b.series.size());
    for (const auto& [key, a] : b.series) {
        b.ordered.push_back({text::casefold(a.info.display_name), text::casefold(a.info.edition_label), &a});
        // Counts how many series share a folded name. saved_target passes on whether the name is
        // unique, which matters when a saved row is matched without its exact key.
        ++b.base_counts[b.ordered.back().name];
    }
    // Names compare case-folded and editions break ties. The sort is stable, so series equal in
    // both stay in key order.
    std::stable_sort(b.ordered.begin(), b.ordered.end(), [](const Ordered& x, const Ordered& y) {
        if (x.name != y.name)
            return x.name < y.name;
        return x.edition < y.edition;
    });
}

// ---- One row of the new sheet ----

// What the saved row of a series says about its next reservation.
struct SavedTarget {
    CandidateSavedRow saved;
    nlohmann::ordered_json outcomes;
    std::string saved_next;  // 次に予約する巻 (else 次巻候補), normalised
    std::string saved_count; // 予約冊数, normalised
};

SavedTarget saved_target(const CandidateSheetBuild& b, const Ordered& o) {
    SavedTarget t;
    // A series with no saved row still gets a CandidateSavedRow, whose texts read as empty below,
    // so write_row needs no separate path for new series.
    t.saved = b.saved_rows->match(o.aggregate->info, b.base_counts.at(o.name) == 1);
    t.outcomes = parse_outcomes(t.saved.get("巻別予約結果"));
    const CandidateSavedRow& saved = t.saved;
    // Here an empty cell falls back to 次巻候補, so a saved row that has only the older of the two
    // values still has a target.
    t.saved_next = SeriesAnalysis::_normalize_text(saved.get("次に予約する巻").empty() ? saved.get("次巻候補")
                                                                                       : saved.get("次に予約する巻"));
    t.saved_count = SeriesAnalysis::_normalize_text(saved.get("予約冊数"));
    return t;
}

// The volume after the last one known, unless the saved batch has outcomes and is not finished:
// then the batch's first volume.
std::string next_volume(const Aggregate& a, const SavedTarget& t) {
    // A series last known at volume 5 proposes "6"; one without a volume proposes nothing and ends
    // up needing search words.
    std::string next = a.info.volume ? std::to_string(*a.info.volume + 1) : "";
    if (t.outcomes.empty())
        return next;
    const auto start = whole_number(t.saved_next);
    std::optional<int> count = t.saved_count.empty() ? std::optional<int>(1) : whole_number(t.saved_count);
    // A saved start or count that is no number, or a count above 10, leaves the plain next volume
    // in place. The bound also keeps the loop short.
    if (start && count && *count <= 10) {
        // A volume the family holds is done whatever its outcome says: a run stopped between the
        // site's answer and the sheet's write leaves outcomes behind that would otherwise keep the
        // row on volumes the family already has.
        bool any = false, unfinished = false;
        // With a saved start of 4, a count of 3 and outcomes done, done and not found, volume 6 is
        // unfinished and the row goes back to "4". If the family already holds 6, nothing is
        // unfinished and the volume after the last known one is proposed.
        for (int v = *start; v < *start + *count; ++v) {
            const std::string s = outcome_status(t.outcomes, v);
            any = any || !s.empty();
            unfinished = unfinished || !(is_done_status(s) || is_held_status(s) || a.held.count(v));
        }
        // A batch without any outcome was not tried, so it does not hold the row back.
        if (any && unfinished)
            next = std::to_string(*start);
    }
    return next;
}

// The saved status, or what the batch's outcomes tell when it was still waiting or unsearched.
std::string saved_status_of(const SavedTarget& t, const std::string& next, bool same_target) {
    std::string saved_status = SeriesAnalysis::_normalize_text(t.saved.get("状態"));
    // The outcomes replace the status only when the row still aims at the same first volume. Any
    // other saved status is more specific and is returned unchanged.
    if (same_target && !t.outcomes.empty() &&
        (text_says_waiting(saved_status) || from_text(saved_status) == CandidateStatus::NOT_SEARCHED)) {
        const int start = ExcelManager::_candidate_positive_integer(next);
        const int count = t.saved_count.empty() ? 1 : ExcelManager::_candidate_positive_integer(t.saved_count, 10);
        int complete = 0;
        bool any = false;
        std::vector<std::string> details;
        for (int v = start; v < start + count; ++v) {
            const std::string s = outcome_status(t.outcomes, v);
            any = any || !s.empty();
            // Only done volumes count as complete; held ones appear in the details but do not add
            // to the number.
            complete += is_done_status(s) ? 1 : 0;
            details.push_back(volume_detail(v, s));
        }
        if (any) {
            // With a count of 3, three done volumes give reserved and one or two give the partly
            // reserved text with details. With none done the details alone become the status.
            if (complete == count)
                saved_status = to_text(CandidateStatus::RESERVED);
            else if (complete > 0)
                saved_status = partly_reserved_text(complete, count, join(details, " / "));
            else
                saved_status = join(details, " / ");
        }
    }
    return saved_status;
}

// A reservation counts as confirmed only with its result titles, its card and a processing time no
// older than the reservation list; otherwise it is searched again (and logged when it was the
// target).
bool confirmation_untrusted(CandidateSheetBuild& b,
                            const SeriesInfo& info,
                            const SavedTarget& t,
                            const std::string& next,
                            bool same_target,
                            const std::string& executed) {
    const std::string processed = SeriesAnalysis::_normalize_text(t.saved.get("最終処理日時"));
    const auto processed_at = SeriesAnalysis::_parse_datetime(processed);
    // All parts must hold together: titles found, a user, a readable time, and that time not
    // before the list's. A processing time equal to the snapshot still counts as current.
    const bool trusted = !SeriesAnalysis::_normalize_text(t.saved.get("図書館結果タイトル")).empty() &&
                         !executed.empty() && !processed.empty() && processed_at &&
                         (!b.snapshot || *processed_at >= *b.snapshot);
    // When the target has moved on, the old confirmation is dropped anyway, so it is neither
    // counted nor logged.
    if (!trusted && same_target) {
        ++b.summary.stale_confirmation_count;
        write_audit_log("WARN",
                        "candidate_stale_confirmation_reset",
                        b.manager.audit_run_id,
                        {{"series_name", info.display_name},
                         {"target_volume", next},
                         {"processed_at", t.saved.get("最終処理日時")},
                         {"reservation_snapshot_at", b.snapshot ? format_minutes(*b.snapshot) : ""},
                         {"reason",
                          processed_at && b.snapshot ? "newer_reservation_snapshot_missing_target"
                                                     : "confirmation_evidence_incomplete"}});
    }
    return !trusted;
}

void write_row(CandidateSheetBuild& b, const Ordered& o, int row) {
    const Aggregate* a = o.aggregate;
    const SeriesInfo& info = a->info;
    // The saved row supplies the user's choices and the last result; the aggregate supplies what
    // the sources say now. The steps below decide which of the two each cell shows.
    const SavedTarget t = saved_target(b, o);
    const CandidateSavedRow& saved = t.saved;
    const std::string tick =
        SeriesAnalysis::_is_checked(saved.get("予約する")) || SeriesAnalysis::_is_checked(saved.get("今回予約")) ? "✓"
                                                                                                                 : "";
    const std::string next = next_volume(*a, t);
    const CandidateSearchDefaults words = SeriesAnalysis::_candidate_search_defaults(info);
    // Decides whether the saved result still applies. If volume 6 was reserved and the row now
    // proposes 7, status, titles and processing time are not carried into the new row.
    const bool same_target = !t.saved_next.empty() && t.saved_next == next;
    const std::string saved_status = saved_status_of(t, next, same_target);
    std::string state_text(to_text(!words.keyword1.empty() && !next.empty() ? CandidateStatus::NOT_SEARCHED
                                                                            : CandidateStatus::SEARCH_WORDS_NEEDED));
    // Overrides the status set just above. Since a blocked row also skips the preserved result
    // below, it shows the waiting state with empty result columns.
    if (a->blocked)
        state_text = to_text(CandidateStatus::WAITING_SERIES);
    const bool has_time = !SeriesAnalysis::_normalize_text(saved.get("最終処理日時")).empty();
    // 割当ユーザー is read in two ways. While the row has no processing time it stands for the requested
    // user, and once there is one it stands for the user who carried the reservation out.
    std::string requested = SeriesAnalysis::_normalize_text(saved.get("予約ユーザー指定"));
    if (requested.empty() && !has_time)
        requested = SeriesAnalysis::_normalize_text(saved.get("割当ユーザー"));
    std::string executed = SeriesAnalysis::_normalize_text(saved.get("実行ユーザー"));
    if (executed.empty() && has_time)
        executed = SeriesAnalysis::_normalize_text(saved.get("割当ユーザー"));
    const bool untrusted = from_text(saved_status) == CandidateStatus::RESERVED &&
                           confirmation_untrusted(b, info, t, next, same_target, executed);
    // An unsearched or waiting status is not kept, so a series whose wait has ended returns to the
    // unsearched state. Other results, such as nothing found, stay with the same target, which
    // keeps the selection from repeating them.
    const bool preserve = same_target && !saved_status.empty() &&
                          from_text(saved_status) != CandidateStatus::NOT_SEARCHED &&
                          !text_says_waiting(saved_status) && !untrusted;
    std::string titles_cell, executed_cell, processed_cell;
    if (!a->blocked && preserve) {
        // The text as reported (full-width brackets and all); comparisons use the normalised form.
        state_text = saved_status == SeriesAnalysis::_normalize_text(saved.get("状態")) ? text::strip(saved.get("状態"))
                                                                                        : saved_status;
        titles_cell = ExcelManager::_normalize_candidate_result_titles(saved.get("図書館結果タイトル"));
        executed_cell = executed;
        processed_cell = saved.get("最終処理日時");
    }
    // The order is that of CANDIDATE_HEADERS, and column numbers elsewhere depend on it: 3 is the
    // series name, 12 the count, 17 to 20 the hidden columns. A column added here must be added to
    // the headers and those numbers checked.
    const std::string values[CANDIDATE_COLUMN_COUNT] = {tick,
                                                        state_text,
                                                        info.display_name,
                                                        info.edition_label.empty() ? info.imprint : info.edition_label,
                                                        info.volume ? std::to_string(*info.volume) : "",
                                                        next,
                                                        join(a->reservations, "\n"),
                                                        join(a->loans, "\n"),
                                                        compress_recent(a->recent),
                                                        words.keyword1,
                                                        words.keyword2,
                                                        t.saved_count.empty() ? "1" : t.saved_count,
                                                        titles_cell,
                                                        requested,
                                                        executed_cell,
                                                        processed_cell,
                                                        words.volume_filter_prefix,
                                                        info.key,
                                                        info.title.empty() ? saved.get("基準タイトル") : info.title,
                                                        t.outcomes.empty() ? "" : saved.get("巻別予約結果"),
                                                        saved.bench ? "補欠" : "予約候補"};
    xlsx::Worksheet& sheet = *b.sheet;
    for (int c = 0; c < CANDIDATE_COLUMN_COUNT; ++c) {
        // Index 11 is column 12, the number of volumes, which has a whole-number validation in
        // lay_out. It is the one cell not written as text here; the others are left unset when
        // empty but still get their style.
        if (c == 11)
            excel_detail::put_count(sheet, row, c + 1, values[c]);
        else if (!values[c].empty())
            sheet.set_value(row, c + 1, xlsx::CellValue::text(values[c]));
        style_data_cell(sheet, row, c + 1);
    }
    ExcelManager::_apply_candidate_status_style(sheet, row, 2);
}

void build_rows(CandidateSheetBuild& b) {
    int row = 4;
    for (const Ordered& o : b.ordered) {
        write_row(b, o, row);
        // The first series with the remembered name takes the focus, so with several editions it
        // goes to the topmost one. Names are compared case-folded.
        if (!b.focus_row && !b.focus_title.empty() &&
            text::casefold(b.focus_title) == text::casefold(o.aggregate->info.display_name))
            b.focus_row = row;
        ++row;
    }
    // With no series the row is still 4 here, so last returns to 3, the header row.
    b.last = row - 1;
}

// Widths, hidden columns, heights, validations, filter, panes.
void lay_out(CandidateSheetBuild& b) {
    xlsx::Worksheet& sheet = *b.sheet;
    const int last = b.last;
    // Widths for the first 19 columns. Columns 1 and 4 are set again just below from centimetres,
    // so their entries in this table have no lasting effect.
    static const double widths[] = {12, 22, 56, 24, 12, 14, 52, 42, 22, 44, 26, 12, 60, 18, 18, 20, 16, 18, 18};
    for (int c = 0; c < 19; ++c)
        sheet.set_column_width(c + 1, widths[c]);
    sheet.set_column_width(1, ExcelManager::_cm_to_column_width(1.0));
    sheet.set_column_width(4, ExcelManager::_cm_to_column_width(2.5));
    // The prefix, series key, reference title and outcomes are hidden but needed: the next
    // selection and the next regeneration read them back from the sheet.
    for (int c : {17, 18, 19, 20})
        sheet.set_column_hidden(c, true);
    sheet.default_row_height = ExcelManager::CANDIDATE_ROW_HEIGHT;
    for (int r = 1; r <= std::max(last, 3); ++r)
        sheet.set_row_height(r, ExcelManager::CANDIDATE_ROW_HEIGHT);
    // Without data rows the validation ranges would run from row 4 up to row 3, so validations and
    // filter are left out.
    if (last - 3 > 0) {
        xlsx::DataValidation tick;
        tick.type = xlsx::ValidationType::List;
        tick.ranges = {xlsx::CellRange{{4, 1}, {last, 1}}};
        // A list literal in a validation formula needs its own quotation marks inside the string.
        tick.formula1 = "\"✓\"";
        tick.allow_blank = true;
        xlsx::DataValidation count;
        count.type = xlsx::ValidationType::Whole;
        count.op = xlsx::ValidationOperator::Between;
        count.ranges = {xlsx::CellRange{{4, 12}, {last, 12}}};
        // The same limits as in the selection, where volumes_asked accepts 1 to 10. The Stop style
        // makes the spreadsheet program refuse other entries when they are typed.
        count.formula1 = "1";
        count.formula2 = "10";
        count.allow_blank = false;
        count.error_style = xlsx::ValidationErrorStyle::Stop;
        count.error_title = "予約冊数を確認してください";
        count.error_message = "1から10までの整数を入力してください。";
        sheet.data_validations = {tick, count};
        // Starts at row 3 so that the header row carries the filter buttons.
        sheet.auto_filter = xlsx::CellRange{{3, 1}, {last, CANDIDATE_COLUMN_COUNT}};
    }
    // Cell D4 is the first that scrolls, so the notes, the headers and the columns up to the
    // series name stay in view.
    sheet.freeze_panes = xlsx::CellRef{4, 4};
}

// Focus on the remembered series.
void focus(CandidateSheetBuild& b) {
    // focus_row is 0 when no series was remembered or the remembered one is gone; the new sheet
    // then gets no selection of its own here.
    if (b.focus_row) {
        const xlsx::CellRef ref{b.focus_row, 3};
        b.sheet->selection = xlsx::Selection{ref, {xlsx::CellRange{ref, ref}}};
        // Starts the view two rows above the focused one, so row 10 shows from row 8.
        b.sheet->top_left_cell = xlsx::CellRef{std::max(1, b.focus_row - 2), 1};
    }
    // Called in either case, because it works on the workbook and also takes the names of the
    // reservation and loan sheets.
    b.manager._apply_candidate_focus(b.workbook, b.focus_title, b.reservations.title(), b.loans.title());
}

// Runs last, because the number of rows is known only after build_rows. The summary is also left
// in the manager, where callers can read the counts that the return value does not give.
void audit(CandidateSheetBuild& b) {
    CandidateGenerationSummary& summary = b.summary;
    summary.candidate_count = b.last - 3;
    b.manager.last_candidate_generation_summary = summary;
    write_audit_log("INFO",
                    "candidate_generation_completed",
                    b.manager.audit_run_id,
                    {{"candidate_count", summary.candidate_count},
                     {"history_source_count", summary.history_source_count},
                     {"stale_confirmation_count", summary.stale_confirmation_count},
                     {"skipped_count", summary.skipped_count},
                     {"skip_reasons", summary.skip_reasons}});
}

} // namespace

// The stages share one build structure and depend on their order. Saved state is read before the
// old sheet is removed, all series are gathered before the saved rows are compared with them, and
// the rows are ordered before they are written. The return value is the number of series rows. The
// workbook is changed in memory and is not saved here.
int ExcelManager::_update_candidate_sheet(xlsx::Workbook& workbook,
                                          const std::string& history_name,
                                          const std::string& loan_name,
                                          const std::string& reservation_name,
                                          bool /*reset_search_titles: the defaults are always written*/) {
    CandidateSheetBuild build(*this, workbook, history_name, loan_name, reservation_name);
    read_saved_state(build);
    gather_series(build);
    carry_over(build);
    start_sheet(build);
    order_rows(build);
    build_rows(build);
    lay_out(build);
    focus(build);
    audit(build);
    return build.last - 3;
}

} // namespace shelfwise
