// SPDX-License-Identifier: GPL-3.0-or-later
// ReservationService::rehearse: the engine's own rules over a site whose applying operations are
// replaced. Reading (sign-in, reservation lists, catalogue search) goes to the real site; the
// selection runs in rehearsal mode and presses nothing; submitting is only noted, and the list
// after a noted application is the list before it plus the hit, so the card's count moves as it
// would. Nothing of this reaches the workbook: outcomes become the rehearsal's report.

#include "reservation_guard.h"
#include "reservation_run.h"
#include "reservation_service.h"
#include "want_list_run.h"

#include <exception>
#include <map>
#include <memory>

#include <foundation/debug_logger.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <site/scraper.h>
#include <workbook/series_analysis.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using nlohmann::json;

namespace {

void log_line(const ReservationRunUi& ui, const std::string& line, bool error = false) {
    if (ui.log)
        ui.log(line, error);
}

std::string last_four(const std::string& card) {
    return card.size() > 4 ? card.substr(card.size() - 4) : card;
}

std::string volume_label(const CandidateItem& item) {
    if (item.wanted)
        return item.wanted->title;
    return item.series_name + " " + std::to_string(item.target_volume) + "巻";
}

// The hit named as a person names a book: the series and its volume as the row writes them
// ("星屑の庭 6" out of "6 図書 星屑の庭 6 ジャンプ コミックス 宮下 そら 星雲社"); the whole row when
// the series cannot be found in it.
std::string hit_title(const CandidateItem& item, const std::string& row) {
    const std::string text = SeriesAnalysis::_normalize_text(row);
    if (item.wanted) {
        // The wanted title as the row writes it; a hit chosen by its ISBN is named by the
        // catalogue's own title line.
        try {
            const text::Regex pattern(series_title_flexible_pattern(item.wanted->title) + "(?![\\p{L}\\p{N}])",
                                      text::Regex::CASE_INSENSITIVE);
            if (const auto m = pattern.search(text))
                return std::string(text.substr(m->start(), m->end() - m->start()));
        } catch (const std::exception&) {
            // an odd title: the row as it is
        }
        return text;
    }
    if (item.series_name.empty())
        return text;
    try {
        const text::Regex pattern(series_title_flexible_pattern(item.series_name) + R"([\s:：\-]*(?:第\s*)?0*)" +
                                  std::to_string(item.target_volume) + R"((?:\s*巻)?(?!\d))");
        if (const auto m = pattern.search(text))
            return std::string(text.substr(m->start(), m->end() - m->start()));
    } catch (const std::exception&) {
        // an odd series name: the row as it is
    }
    return text;
}

class RehearsalSite final : public ReservationRunSite {
public:
    RehearsalSite(OPACScraper& scraper, std::unique_ptr<ReservationRunSite> real, const ReservationSnapshot& snapshot)
        : scraper_(scraper), real_(std::move(real)) {
        for (const auto& [card, records] : snapshot)
            titles_[card] = titles_of(records);
    }

    // The hit of each item the engine went on with, by candidate id.
    std::map<std::string, CandidateRehearsal> hits;

    void begin_run(const std::string& run_id) override { real_->begin_run(run_id); }
    CandidateSafetySettings safety_settings() const override { return real_->safety_settings(); }
    bool ensure_browser() override { return real_->ensure_browser(); }
    void start_browser() override { real_->start_browser(); }
    void close_browser() noexcept override { real_->close_browser(); }

    void open_card(const json& user, int user_index) override { real_->open_card(user, user_index); }
    void close_card() noexcept override { real_->close_card(); }
    void login(const json& user) override { real_->login(user); }
    std::vector<ReservationRecord> read_reservations(const std::string& card_number, int user_index) override {
        auto records = real_->read_reservations(card_number, user_index);
        titles_[card_number] = titles_of(records);
        return records;
    }
    std::string search_and_select(CandidateItem& item, bool add_to_cart) override {
        std::string title = real_->search_and_select(item, add_to_cart);
        if (!title.empty()) {
            CandidateRehearsal hit;
            if (scraper_.last_candidate_rehearsal())
                hit = *scraper_.last_candidate_rehearsal();
            hit.candidate_id = item.candidate_id;
            hit.title = title;
            hits[item.candidate_id] = hit;
        }
        return title;
    }
    bool submit_single(const json&) override { return true; }
    bool submit_ordered(const std::vector<CandidateItem>&, const json&) override { return true; }
    CandidateVerification verify(const std::string& card_number,
                                 int,
                                 const std::vector<std::pair<CandidateItem, std::string>>& pairs) override {
        CandidateVerification answer;
        answer.confirmed = pairs;
        auto& titles = titles_[card_number];
        for (const auto& [item, title] : pairs)
            titles.push_back(title);
        answer.titles = titles;
        return answer;
    }

    bool matches_existing_title(const CandidateItem& item, const std::string& title) override {
        return real_->matches_existing_title(item, title);
    }
    std::string search_query(const CandidateItem& item) const override { return real_->search_query(item); }
    // The audit log records what runs decided and did; a rehearsal did neither.
    void audit(const std::string&, const std::string& event, const json&) override {
        write_debug_log("rehearsal: audit record left out: " + event);
    }

private:
    static std::vector<std::string> titles_of(const std::vector<ReservationRecord>& records) {
        std::vector<std::string> titles;
        for (const auto& record : records) {
            if (const auto it = record.find("書名"); it != record.end())
                titles.push_back(it->second);
        }
        return titles;
    }

    OPACScraper& scraper_;
    std::unique_ptr<ReservationRunSite> real_;
    std::map<std::string, std::vector<std::string>> titles_;
};

// The rehearsal's progress: what it really does (sign-ins, lists, searches), never the
// applications, checks and the saving that it only pretends.
ProgressCallback rehearsal_progress(const ProgressCallback& progress, int pass) {
    if (!progress)
        return {};
    return progress_in_pass(
        [progress](const RunProgress& where) {
            if (where.step != RunStep::SUBMIT && where.step != RunStep::CONFIRM && where.step != RunStep::SAVE)
                progress(where);
        },
        pass,
        2);
}

// Rehearsal mode for the length of a rehearsal, off again however it ends.
class RehearsalMode {
public:
    explicit RehearsalMode(OPACScraper& scraper) : scraper_(scraper) { scraper_.set_candidate_rehearsal(true); }
    ~RehearsalMode() { scraper_.set_candidate_rehearsal(false); }
    RehearsalMode(const RehearsalMode&) = delete;
    RehearsalMode& operator=(const RehearsalMode&) = delete;

private:
    OPACScraper& scraper_;
};

} // namespace

std::string ReservationService::rehearsal_text(const RehearsalLine& line) {
    const std::string label = line.label.empty() ? volume_label(line.item) : line.label;
    switch (line.kind) {
    case RehearsalLine::Kind::WOULD_RESERVE:
        return std::string(REHEARSAL_MARK) + "予約予定: " + label + " → ID末尾" + last_four(line.card) +
               " / 対象資料: " + hit_title(line.item, line.title);
    case RehearsalLine::Kind::HELD_BACK:
        return std::string(REHEARSAL_MARK) + "保留: " + label + "（" + line.reason + "）";
    case RehearsalLine::Kind::SKIPPED:
        break;
    }
    std::string text = std::string(REHEARSAL_MARK) + "予約しない: " + label + "（" + line.reason + "）";
    if (!line.card.empty())
        text += " ID末尾" + last_four(line.card);
    return text;
}

RehearsalResult ReservationService::rehearse(const ReservationRunRequest& request,
                                             const ReservationRunUi& ui,
                                             const std::vector<RehearsalLine>& decided_before) {
    RehearsalResult result;
    result.lines = decided_before;
    // The engine's lines that count a rehearsed application as a reservation are set aside: the
    // rehearsal reports its own outcome lines and summary instead.
    const LogCallback site_log = [&ui](const std::string& line) {
        if (!messages::is_reservation_outcome_line(line))
            log_line(ui, line);
    };
    log_line(ui,
             std::string(REHEARSAL_MARK) + "予約の予行を開始します（対象: " + std::to_string(request.items.size()) +
                 "冊）。申込み・カートへの追加・取得データへの書き込みは行いません。");
    result.completed = run_or_report(ui, result.error_text, [&] {
        const FamilyHoldings holdings = excel_manager_.family_holdings(request.library_name);
        const RehearsalMode rehearsal(scraper_);
        const WaitingGuardResult guard = preview_waiting_series(
            scraper_, request.users, request.items, site_log, rehearsal_progress(ui.progress, 1));
        for (const auto& item : guard.held_back) {
            RehearsalLine line;
            line.kind = RehearsalLine::Kind::HELD_BACK;
            line.item = item;
            line.reason = to_text(CandidateStatus::WAITING_SERIES);
            result.lines.push_back(line);
        }

        std::vector<CandidateItem> allowed = guard.allowed;
        if (request.take_want_list) {
            const WantPlan want = plan_run_want_list(
                excel_manager_, request.library_name, request.users, guard.snapshot, allowed, holdings);
            for (const auto& decided : want.decided) {
                RehearsalLine line;
                line.kind = RehearsalLine::Kind::SKIPPED;
                line.item = make_want_item(decided.row, {}, {});
                line.reason = decided.status;
                result.lines.push_back(line);
            }
            if (const std::string left = want_left_for_later_line(want.left_for_later); !left.empty())
                log_line(ui, std::string(REHEARSAL_MARK) + left);
            allowed.insert(allowed.end(), want.items.begin(), want.items.end());
        }

        RehearsalSite site(scraper_, scraper_._reservation_run_site(site_log), guard.snapshot);
        std::vector<RehearsalLine> outcomes;
        const CandidateUpdateCallback update = [&outcomes, &site](const CandidateItem& item,
                                                                  const std::string& status,
                                                                  const std::string& result_title,
                                                                  const std::string& user_id) {
            RehearsalLine line;
            line.item = item;
            line.card = user_id;
            if (from_text(status) == CandidateStatus::RESERVED) {
                line.kind = RehearsalLine::Kind::WOULD_RESERVE;
                line.title = result_title;
                if (const auto it = site.hits.find(item.candidate_id); it != site.hits.end())
                    line.control = it->second.control;
            } else {
                line.kind = RehearsalLine::Kind::SKIPPED;
                line.reason = status;
            }
            outcomes.push_back(line);
        };
        run_candidate_reservations(site,
                                   request.users,
                                   allowed,
                                   site_log,
                                   update,
                                   15,
                                   guard.snapshot,
                                   rehearsal_progress(ui.progress, 2),
                                   holdings);
        result.lines.insert(result.lines.end(), outcomes.begin(), outcomes.end());
    });
    if (!result.completed)
        return result;

    int would = 0;
    int held = 0;
    int skipped = 0;
    for (const auto& line : result.lines) {
        log_line(ui, rehearsal_text(line));
        if (line.kind == RehearsalLine::Kind::WOULD_RESERVE)
            log_line(ui, messages::line(messages::DEBUG_TAG, "対象資料の行: " + line.title));
        would += line.kind == RehearsalLine::Kind::WOULD_RESERVE ? 1 : 0;
        held += line.kind == RehearsalLine::Kind::HELD_BACK ? 1 : 0;
        skipped += line.kind == RehearsalLine::Kind::SKIPPED ? 1 : 0;
    }
    log_line(ui,
             std::string(REHEARSAL_MARK) + "予行が完了しました: 予約予定 " + std::to_string(would) + "冊 / 保留 " +
                 std::to_string(held) + "冊 / 予約しない " + std::to_string(skipped) + "冊（申込みは行っていません）");
    return result;
}

} // namespace shelfwise
