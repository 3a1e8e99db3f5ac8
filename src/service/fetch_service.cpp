// SPDX-License-Identifier: GPL-3.0-or-later
#include "fetch_service.h"

#include "loan_extension.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string_view>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/file_errors.h>
#include <foundation/json_read.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <mail/email_sender.h>
#include <platform/platform.h>
#include <site/scraper.h>
#include <workbook/attention.h>
#include <workbook/excel_manager.h>
#include <workbook/last_known.h>
#include <workbook/library_calendar.h>
#include <workbook/workbook_hold.h>

namespace shelfwise {

namespace {

constexpr const char* LOCKED_TITLE = "Excelを閉じてください";

// Only a JSON true counts; the text "true" or the number 1 reads as false. The type is tested
// before get, which would throw on a mismatch.
bool true_member(const Config& object, std::string_view key) {
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::size_t card_count(const Config& config) {
    const auto it = config.find("users");
    return it != config.end() && it->is_array() ? it->size() : 0;
}

// 1234567 -> "1,234,567"
std::string with_thousands(std::uintmax_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so an inserted comma does not shift the places still to come: 1234567
    // gets commas at 4 and then at 1. Stopping at 0 keeps 123456 from starting with a comma.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// A front end may leave a callback out. Calling an empty std::function would throw, so this helper
// and the two below test it first.
void log_line(const FetchRunUi& ui, const std::string& line, bool error = false) {
    if (ui.log)
        ui.log(line, error);
}

void warn(const FetchRunUi& ui, const std::string& title, const std::string& text) {
    if (ui.show_warning)
        ui.show_warning(title, text);
}

void fail(const FetchRunUi& ui, const std::string& title, const std::string& text) {
    if (ui.show_error)
        ui.show_error(title, text);
}

std::vector<mail::OnHoldEntry> on_hold_entries(const std::vector<ReservationRecord>& held) {
    std::vector<mail::OnHoldEntry> entries;
    entries.reserve(held.size());
    for (const auto& record : held) {
        mail::OnHoldEntry entry;
        if (const auto it = record.find("ログインID"); it != record.end())
            entry.login_id = it->second;
        if (const auto it = record.find("書名"); it != record.end())
            entry.title = it->second;
        if (const auto it = record.find("取置期限日"); it != record.end())
            entry.deadline = it->second;
        entry.note = last_known::read_at_mark(record);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The mail's lists of this fetch followed by what the failed cards were last known to have.
UpdateExcelResult with_last_known(UpdateExcelResult written,
                                  const std::vector<last_known::FailedCard>& failed,
                                  std::chrono::system_clock::time_point now) {
    for (auto& title : last_known::due_today_titles(failed, now))
        written.due_today_titles.push_back(std::move(title));
    for (auto& record : last_known::held_reservations(failed))
        written.held_reservations.push_back(std::move(record));
    return written;
}

} // namespace

FetchService::FetchService(ConfigManager& config_manager,
                           Config& config,
                           OPACScraper& scraper,
                           ExcelManager& excel_manager)
    : config_manager_(config_manager), config_(config), scraper_(scraper), excel_manager_(excel_manager) {}

void FetchService::set_smtp_endpoint(mail::Endpoint endpoint) {
    smtp_endpoint_ = std::move(endpoint);
}

std::string FetchService::library_name() const {
    const std::string name = text_member(config_, "library_name");
    // The lock check, the workbook update and the calendar all take their name from here. A
    // different fallback in one of them could make the check look at another file than the one
    // written.
    return name.empty() ? std::string(DEFAULT_LIBRARY_NAME) : name;
}

FetchPrecheck FetchService::precheck(const FetchRunUi& ui) {
    if (text_member(config_, "target_url").empty()) {
        warn(ui, "警告", "図書館のURLが設定されていません。\n[図書館設定]タブでURLを入力してください。");
        return FetchPrecheck::NO_URL;
    }
    if (card_count(config_) == 0) {
        warn(ui, "警告", "ユーザーが登録されていません");
        return FetchPrecheck::NO_CARDS;
    }
    const std::string name = library_name();
    if (excel_manager_.is_output_file_locked(name)) {
        log_line(ui, "Excelファイルが開かれているため、今すぐ取得を中止しました。");
        // Which program's mark was found, and whether it is a leftover the user can remove.
        log_line(ui, "[WARN] " + workbook_hold_line(describe_workbook_hold(excel_manager_.get_read_path(name))));
        warn(ui,
             LOCKED_TITLE,
             "取得データのExcelファイルが開かれているため、今すぐ取得を開始できません。\n\n"
             "Excelを閉じてから、もう一度「今すぐ取得」を押してください。\n\n対象ファイル:\n" +
                 platform::path_to_utf8(excel_manager_.get_read_path(name)));
        return FetchPrecheck::WORKBOOK_LOCKED;
    }
    scraper_.set_config(config_);
    return FetchPrecheck::READY;
}

FetchRunResult FetchService::run(const FetchRunUi& ui) {
    FetchRunResult result;
    try {
        const Config users = config_manager_.get_decrypted_users(config_);
        log_line(ui, messages::fetch_run_start_line(users.size()));

        const LogCallback site_log = [&ui](const std::string& line) { log_line(ui, line); };
        auto scraped =
            scraper_.scrape_all_users(users, text_member(config_, "target_url"), {{}, site_log, ui.progress});
        if (!scraped.error.empty()) {
            log_line(ui, "エラー: " + scraped.error);
            fail(ui, "エラー", scraped.error);
            result.outcome = FetchOutcome::SITE_ERROR;
            result.error_text = scraped.error;
            return result;
        }
        // 自動延長: the loans due soon extended after the lists were read, and the lists read again
        // so that the workbook holds the dates the site now has.
        const std::vector<LoanExtensionResult> extensions = extend_automatically(ui, users, scraped);
        result.borrowed_count = static_cast<int>(scraped.loans.size());
        result.reserved_count = static_cast<int>(scraped.reservations.size());
        log_line(ui,
                 "全ユーザー合計: 貸出計 " + std::to_string(result.borrowed_count) + "冊, 予約計 " +
                     std::to_string(result.reserved_count) + "冊");
        log_line(ui, messages::writing_workbook_line());

        // Extension refusals live in the loan sheet only until this update rewrites it.
        calendar::RefusedLoans refused;
        try {
            // The file update_excel is about to rewrite (it selects the same one first).
            excel_manager_.set_library_name(library_name(), false);
            refused = attention::read_extension_refusals(excel_manager_.excel_path);
        } catch (const std::exception&) {
            refused.clear();
        }

        excel_manager_.audit_run_id = scraped.run_id;
        std::vector<std::string> card_order;
        if (const auto users_it = config_.find("users"); users_it != config_.end() && users_it->is_array()) {
            for (const auto& card : *users_it)
                card_order.push_back(text_member(card, "card_number"));
        }
        if (ui.progress) {
            const int cards = static_cast<int>(users.size());
            ui.progress(RunProgress{cards, cards, RunStep::SAVE, 1});
        }
        excel_manager_.last_split_note.clear();
        const UpdateExcelResult written =
            excel_manager_.update_excel(scraped.loans, scraped.reservations, card_order, library_name());
        if (!excel_manager_.last_split_note.empty())
            log_line(ui, excel_manager_.last_split_note);
        record_extensions(ui, extensions, refused);
        result.outcome = FetchOutcome::WRITTEN;
        result.workbook_path = excel_manager_.excel_path;
        if (scraped.summary) {
            for (const auto& failed : scraped.summary->failed_users) {
                result.failed_cards.push_back(
                    {failed.index, scraped.summary->total_users, failed.masked_id, failed.error});
            }
        }
        result.candidate_count = excel_manager_.last_candidate_count;
        log_line(ui, messages::workbook_written_line());
        for (const auto& line : written.warnings) {
            log_line(ui, "⚠️ " + line);
            warn(ui, "読書履歴", line);
        }
        log_line(ui, messages::candidates_updated_line(excel_manager_.last_candidate_count));

        // The sheets keep to this fetch's cards; what the family is shown also keeps what a failed
        // card was last known to have.
        const std::vector<last_known::FailedCard> failed = remember_cards(users, scraped);
        std::vector<LoanRecord> shown_loans = scraped.loans;
        std::vector<ReservationRecord> shown_reservations = scraped.reservations;
        last_known::append_last_known(failed, shown_loans, shown_reservations);

        result.calendar_path = write_calendar(ui, shown_loans, shown_reservations, refused);
        std::vector<std::string> attention =
            attention::attention_lines(shown_loans, shown_reservations, refused, excel_manager_.now(), failed);
        if (const auto extended = loan_extension::attention_lines(extensions, excel_manager_.now());
            !extended.empty()) {
            if (attention.empty())
                attention.push_back(attention::ATTENTION_HEADING);
            attention.insert(attention.begin() + 1, extended.begin(), extended.end());
        }
        // The run itself has said in the log that the site looks rebuilt; the mail says it too.
        std::vector<std::string> mail_attention = attention;
        if (const std::string& notice = scraped.site_change_notice; !notice.empty())
            mail_attention.push_back(notice);
        // What the reservation run before this fetch made of the want list, in the family's words.
        mail_attention.insert(mail_attention.end(), written.want_list_lines.begin(), written.want_list_lines.end());
        result.mail_sent =
            send_result_mail(ui, result, with_last_known(written, failed, excel_manager_.now()), mail_attention);
        for (const auto& line : attention)
            log_line(ui, line);
        log_scrape_result_summary(ui, scraped.summary);
    } catch (const PermissionError& e) {
        log_line(ui, "Excelファイルが開かれているため、取得結果を書き込めませんでした。");
        warn(ui,
             LOCKED_TITLE,
             std::string("取得データのExcelファイルが開かれているため、保存できませんでした。\n\n"
                         "Excelを閉じてから、もう一度「今すぐ取得」を押してください。\n\n詳細:\n") +
                 e.what());
        result.outcome = FetchOutcome::WORKBOOK_LOCKED;
        result.error_text = e.what();
    } catch (const std::exception& e) {
        const std::string text = user_error_text(e);
        log_line(ui, std::string("エラー: ") + text);
        fail(ui, "エラー", std::string("処理中にエラーが発生しました。\n") + text);
        result.outcome = FetchOutcome::FAILED;
        result.error_text = text;
    } catch (...) {
        const std::string text = "不明なエラー";
        log_line(ui, "エラー: " + text);
        fail(ui, "エラー", "処理中にエラーが発生しました。\n" + text);
        result.outcome = FetchOutcome::FAILED;
        result.error_text = text;
    }
    return result;
}

std::vector<LoanExtensionResult>
FetchService::extend_automatically(const FetchRunUi& ui, const Config& users, ScrapeResult& scraped) {
    const loan_extension::AutoSettings settings = loan_extension::auto_settings(config_);
    if (!automatic_extension_ || !settings.enabled || scraped.loans.empty())
        return {};
    const std::string library = library_name();
    extension_attempts::Store attempts;
    try {
        attempts = extension_attempts::Store::load(extension_attempts::Store::default_path());
    } catch (const std::exception& e) {
        // Without the record a loan might be asked for twice: none is asked this time.
        log_line(ui, std::string("[WARN] 自動延長を行いませんでした: ") + e.what(), true);
        return {};
    }
    std::vector<LoanExtensionTarget> targets;
    for (const auto& plan : loan_extension::plan_loans(
             scraped.loans, settings.due_within_days, library, attempts, std::chrono::system_clock::now())) {
        if (!plan.due_soon)
            continue;
        if (plan.not_asked.empty())
            targets.push_back(plan.target);
        else
            log_line(ui,
                     "自動延長の対象外: " + loan_extension::book_label(plan.target.title, plan.target.login_id) + " " +
                         plan.not_asked);
    }
    if (targets.empty())
        return {};
    log_line(ui,
             "自動延長: 返却期限まで" + std::to_string(settings.due_within_days) + "日以内の " +
                 std::to_string(targets.size()) + "冊の延長を申し込みます");
    const LogCallback site_log = [&ui](const std::string& line) { log_line(ui, line); };
    std::vector<LoanExtensionResult> results;
    try {
        results = loan_extension::extend(scraper_,
                                         users,
                                         targets,
                                         library,
                                         attempts,
                                         {scraped.run_id, site_log, ui.progress},
                                         [&ui](const std::string& line) { log_line(ui, line, true); });
    } catch (const std::exception& e) {
        log_line(ui, std::string("[WARN] 自動延長を申し込めませんでした: ") + user_error_text(e), true);
        return {};
    }
    for (const auto& r : results)
        log_line(ui, "自動延長: " + loan_extension::result_line(r), loan_extension::is_card_failure(r));
    if (std::none_of(results.begin(), results.end(), [](const auto& r) { return loan_extension::was_pressed(r); }))
        return results;
    log_line(ui, "自動延長の結果を反映するため、貸出状況を読み直します");
    ScrapeResult again =
        scraper_.scrape_all_users(users, text_member(config_, "target_url"), {{}, site_log, ui.progress});
    if (again.error.empty()) {
        scraped = std::move(again);
        return results;
    }
    // The first read stands, with the new dates each extension has read from its card's list.
    log_line(ui, "[WARN] 延長後の貸出状況を読み直せませんでした: " + again.error, true);
    for (const auto& r : results) {
        if (!loan_extension::is_extended(r))
            continue;
        for (auto& loan : scraped.loans) {
            if (text::strip(loan["ログインID"]) == text::strip(r.at("login_id")) && loan["書名"] == r.at("title"))
                loan["返却日"] = r.at("new_due_date");
        }
    }
    return results;
}

void FetchService::record_extensions(const FetchRunUi& ui,
                                     const std::vector<LoanExtensionResult>& results,
                                     calendar::RefusedLoans& refused) {
    if (results.empty())
        return;
    for (const auto& r : results) {
        if (r.count("status") && r.at("status") == "延長不可")
            refused.insert({text::strip(r.at("login_id")), text::strip(r.at("title"))});
    }
    try {
        excel_manager_.record_loan_extension_results(results, library_name());
    } catch (const std::exception& e) {
        log_line(ui, std::string("[WARN] 延長の結果を貸出シートに書き込めませんでした: ") + e.what(), true);
    }
}

std::filesystem::path FetchService::write_calendar(const FetchRunUi& ui,
                                                   const std::vector<LoanRecord>& loans,
                                                   const std::vector<ReservationRecord>& reservations,
                                                   const calendar::RefusedLoans& refused) {
    const std::string name = library_name();
    try {
        // Uses the excel_path left by the workbook update, so it must not run before that.
        const std::filesystem::path path = calendar::write_library_calendar(
            excel_manager_.excel_path, name, loans, reservations, refused, excel_manager_.now());
        log_line(ui, "カレンダーファイルを保存しました: " + calendar::calendar_filename_for_library(name));
        return path;
    } catch (const std::exception& e) {
        // The workbook is written; a calendar that could not be is worth a warning, not a failed run.
        write_debug_log(std::string("calendar write failed: ") + e.what());
        log_line(ui,
                 "[WARN] カレンダーファイルを保存できませんでした: " + calendar::calendar_filename_for_library(name));
        // The empty path tells send_result_mail that there is no calendar to attach.
        return {};
    }
}

bool FetchService::send_result_mail(const FetchRunUi& ui,
                                    const FetchRunResult& counts,
                                    const UpdateExcelResult& written,
                                    const std::vector<std::string>& attention) {
    const auto email_it = config_.find("email");
    const Config email = email_it != config_.end() && email_it->is_object() ? *email_it : Config::object();
    if (!true_member(email, "send_result_email"))
        return false;
    const std::string recipient = text_member(email, "result_email");
    const std::string account = text_member(email, "gmail_id");
    const std::string password = config_manager_.get_decrypted_password(text_member(email, "gmail_password"));
    if (recipient.empty() || account.empty() || password.empty()) {
        log_line(ui, "⚠️ メール送信が有効ですが、必要な設定が不足しています");
        return false;
    }
    log_line(ui, messages::result_mail_sending_line());
    const std::string path = platform::path_to_utf8(excel_manager_.excel_path);
    std::error_code ec;
    const auto size = std::filesystem::file_size(excel_manager_.excel_path, ec);
    if (!ec)
        log_line(ui, messages::attachment_line(path, with_thousands(size)));
    else
        log_line(ui, "[WARN] 添付ファイルが見つかりません: " + path);
    std::optional<std::string> calendar_file;
    if (!counts.calendar_path.empty()) {
        const auto calendar_size = std::filesystem::file_size(counts.calendar_path, ec);
        if (!ec) {
            calendar_file = platform::path_to_utf8(counts.calendar_path);
            log_line(ui, messages::attachment_line(*calendar_file, with_thousands(calendar_size)));
        }
    }

    mail::EmailSender sender(account, password, smtp_endpoint_.value_or(mail::default_smtp_endpoint()));
    const auto [sent, explanation] = sender.send_result_email(recipient,
                                                              counts.borrowed_count,
                                                              counts.reserved_count,
                                                              written.due_today_titles,
                                                              on_hold_entries(written.held_reservations),
                                                              path,
                                                              attention,
                                                              calendar_file);
    if (sent)
        log_line(ui, messages::result_mail_sent_line(recipient));
    else
        log_line(ui, "メール送信エラー: " + explanation.value_or(""));
    return sent;
}

void FetchService::log_scrape_result_summary(const FetchRunUi& ui, const std::optional<ScrapeSummary>& last) {
    if (!last)
        return;
    const auto& summary = *last;
    log_line(ui,
             messages::line(messages::SUMMARY_TAG,
                            "取得処理結果: 成功 " + std::to_string(summary.success_count) + "/" +
                                std::to_string(summary.total_users) + "名, 失敗 " +
                                std::to_string(summary.failed_count) + "名, 再処理 " +
                                std::to_string(summary.retried_count) + "名（成功 " +
                                std::to_string(summary.retry_success_count) + "名）"));
    if (summary.failed_count <= 0)
        return;
    if (!summary.failed_users.empty()) {
        std::string labels;
        for (const auto& failed : summary.failed_users) {
            if (!labels.empty())
                labels += ", ";
            labels +=
                std::to_string(failed.index) + "/" + std::to_string(summary.total_users) + " ID末尾" + failed.masked_id;
        }
        log_line(ui, messages::line(messages::SUMMARY_TAG, "取得失敗ユーザー: " + labels), true);
    }
    log_line(ui,
             "[WARN] 失敗したユーザーはExcelに反映されていません。時間を置いて再度「今すぐ取得」を実行してください。",
             true);
    // Advice fitted to what went wrong. A changed site has had its own line during the run.
    std::map<last_known::Cause, std::string> cards;
    for (const auto& failed : summary.failed_users)
        cards[failed.cause] += (cards[failed.cause].empty() ? "ID末尾" : "、ID末尾") + failed.masked_id;
    if (const auto it = cards.find(last_known::Cause::SIGN_IN_REFUSED); it != cards.end())
        log_line(
            ui,
            "[WARN] " + it->second +
                ": 図書館のサイトがサインインを受け付けませんでした。「図書館設定」でカード番号とパスワードを確認し、"
                "カードの接続確認を実行してください。",
            true);
    if (const auto it = cards.find(last_known::Cause::SITE_NOT_ANSWERING); it != cards.end())
        log_line(ui,
                 "[WARN] " + it->second +
                     ": "
                     "図書館のサイトが応答しませんでした。サイトの混雑や停止が考えられます。時間を置いて再度お試しくだ"
                     "さい。",
                 true);
}

std::vector<last_known::FailedCard> FetchService::remember_cards(const Config& users, const ScrapeResult& scraped) {
    const std::vector<LoanRecord>& loans = scraped.loans;
    const std::vector<ReservationRecord>& reservations = scraped.reservations;
    const std::optional<ScrapeSummary>& summary = scraped.summary;
    const std::string library = library_name();
    std::vector<std::string> cards;
    for (const auto& card : users)
        cards.push_back(text_member(card, "card_number"));
    std::map<int, last_known::Cause> failed_at; // position in the run, from 1
    if (summary)
        for (const auto& failed : summary->failed_users)
            failed_at[failed.index] = failed.cause;

    std::filesystem::path path;
    last_known::Store store;
    try {
        path = last_known::Store::default_path();
        store = last_known::Store::load(path);
    } catch (const std::exception& e) {
        write_debug_log(std::string("last known card state not read: ") + e.what());
    }
    const auto when = excel_manager_.now();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto failed = failed_at.find(static_cast<int>(i) + 1);
        if (failed == failed_at.end())
            store.record_success(library, cards[i], loans, reservations, when);
        else
            store.record_failure(library, cards[i], failed->second);
    }
    store.keep_only(library, cards);
    std::set<std::string> libraries{library};
    if (const auto it = config_.find("libraries"); it != config_.end() && it->is_array())
        for (const auto& profile : *it)
            libraries.insert(text_member(profile, "name"));
    store.keep_libraries(libraries);
    if (!path.empty()) {
        try {
            store.save(path);
        } catch (const std::exception& e) {
            // This fetch's outputs are still right; only a later failed card will have less to show.
            write_debug_log(std::string("last known card state not saved: ") + e.what());
        }
    }
    return store.failed_cards(library, cards);
}

} // namespace shelfwise
