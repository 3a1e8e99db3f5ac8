// SPDX-License-Identifier: GPL-3.0-or-later
// Rules without a browser: status-list rows into records, the title comparison form, due dates of
// loan rows, and the classification of the site's dialogs.

#include <filesystem>
#include <mutex>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <browser/connection.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;

// A row as the status-list script gives it: cells with text and whether they hold a link.
json row(std::initializer_list<std::pair<const char*, bool>> cells) {
    // Starts as an array so that a call without cells gives an empty array and not null.
    json out = json::array();
    for (const auto& [text, link] : cells) {
        // The JSON library turns a braced list of pairs whose first parts are strings into an
        // object, so each cell becomes an object with two keys.
        out.push_back({{"text", text}, {"has_link", link}});
    }
    return out;
}

// In the first row the link マイ本棚へ is passed over as a menu entry and the next link is the title.
// Of the dates 2024/4/20 and 2024/5/4 the later cell counts. A row without a date still gives a
// record, with an empty due date.
TEST(LoanRows, TitleIsTheFirstQualifyingLinkAndTheDueDateTheLastDate) {
    const auto record = SiteSession::_loan_record_from_row(
        row({{"1", false}, {"マイ本棚へ", true}, {"星屑の庭 3", true}, {"2024/4/20", false}, {"2024/5/4", false}}),
        "1000000001");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("ログインID"), "1000000001");
    EXPECT_EQ(record->at("書名"), "星屑の庭 3");
    EXPECT_EQ(record->at("返却日"), "2024/5/4");

    const auto undated = SiteSession::_loan_record_from_row(row({{"風の測量士 2", true}, {"－", false}}), "x");
    ASSERT_TRUE(undated);
    EXPECT_EQ(undated->at("返却日"), "");
}

// Menu links do not count as titles, even when they are the only link. The fourth row has an empty
// link and a title that is not linked: neither is taken. The last input is an object instead of an
// array of cells and gives no record rather than an exception.
TEST(LoanRows, RowsWithoutATitleLinkGiveNoRecord) {
    EXPECT_FALSE(SiteSession::_loan_record_from_row(row({{"マイ本棚へ", true}, {"2024/5/4", false}}), "x"));
    EXPECT_FALSE(SiteSession::_loan_record_from_row(row({{"メニューへ戻る", true}}), "x"));
    EXPECT_FALSE(SiteSession::_loan_record_from_row(row({{"ログアウト", true}}), "x"));
    EXPECT_FALSE(SiteSession::_loan_record_from_row(row({{"", true}, {"星屑の庭 3", false}}), "x"));
    EXPECT_FALSE(SiteSession::_loan_record_from_row(json::object(), "x"));
}

// The row as the list script gives it when the header names the queue column: every cell tells
// whether it is that column's cell (`queue_cell`, -1 for none).
json queued(json cells, int queue_cell) {
    // Each cell gets the key, also when the column is absent from the row. With -1 all of them say
    // false, which differs from a plain row() whose cells have no such key: there any suitable
    // digit cell may serve as the position.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i]["queue"] = static_cast<int>(i) == queue_cell;
    }
    return cells;
}

// One row of cells with the record expected from it. When kept is false no record is expected and
// the last three fields are not looked at; otherwise an empty position or deadline means that the
// record holds an empty text.
struct ReservationCase {
    const char* name;
    json cells;
    bool kept;
    const char* status;
    const char* position;
    const char* deadline;
};

TEST(ReservationRows, StatusPositionAndPickupDeadline) {
    // Without a named column the last suitable number is the position: from 1 and a full-width ７
    // comes 7, while 0 and 1200 are ignored. A row without a status text counts as 待ち, which a
    // later cell can override, whereas 貸出中 stops the search at once. 確保済 is recorded as 取置中 with
    // the date that follows it, 5/18 and not the earlier 2024/5/1, and then the cell with 2 gives
    // no position.
    const std::vector<ReservationCase> cases = {
        {"queue position and 予約中",
         row({{"星の本", true}, {"3", false}, {"予約中", false}}),
         true,
         "予約中",
         "3",
         ""},
        {"a later cell overrides 待ち",
         row({{"星の本", true}, {"待ち", false}, {"回送中", false}}),
         true,
         "回送中",
         "",
         ""},
        {"確保済 with a short deadline",
         row({{"星の本", true}, {"2024/5/1", false}, {"確保済", false}, {"5/18", false}, {"2", false}}),
         true,
         "取置中",
         "",
         "5/18"},
        {"取置 with a full deadline",
         row({{"星の本", true}, {"取置中", false}, {"2024/5/20", false}}),
         true,
         "取置中",
         "",
         "2024/5/20"},
        {"cancel mark anywhere", row({{"星の本", true}, {"予約中", false}, {"取消済", false}}), false, "", "", ""},
        {"position 1200 ignored", row({{"星の本", true}, {"予約中", false}, {"1200", false}}), true, "予約中", "", ""},
        {"last position cell wins",
         row({{"1", false}, {"星の本", true}, {"準備中", false}, {"７", false}}),
         true,
         "準備中",
         "7",
         ""},
        {"zero is no position", row({{"星の本", true}, {"0", false}}), true, "待ち", "", ""},
        {"the first decisive cell stops the search",
         row({{"星の本", true}, {"貸出中", false}, {"予約中", false}}),
         true,
         "貸出中",
         "",
         ""},
        {"no title", row({{"マイ本棚へ", true}, {"予約中", false}}), false, "", "", ""},
        // The list's header named the queue column: only its cell counts, even when empty.
        {"named column empty, No. cell not taken",
         queued(row({{"2", false}, {"星の本", true}, {"回送中", false}, {"", false}}), 3),
         true,
         "回送中",
         "",
         ""},
        {"named column read, a later digit cell not taken",
         queued(row({{"1", false}, {"星の本", true}, {"５", false}, {"予約中", false}, {"14", false}}), 2),
         true,
         "予約中",
         "5",
         ""},
        {"named column of 1200",
         queued(row({{"1", false}, {"星の本", true}, {"1200", false}}), 2),
         true,
         "待ち",
         "",
         ""},
        {"named column missing in a short row",
         queued(row({{"4", false}, {"星の本", true}, {"予約中", false}}), -1),
         true,
         "予約中",
         "",
         ""},
    };
    for (const auto& c : cases) {
        // Adds the name of the case to each failure message below, since all cases share the same
        // lines.
        SCOPED_TRACE(c.name);
        const auto record = SiteSession::_reservation_record_from_row(c.cells, "1000000001");
        // An ASSERT, because the lines below read the record. A mismatch ends the whole test, so
        // later cases are not run.
        ASSERT_EQ(record.has_value(), c.kept);
        // A row that was rightly dropped has no fields to compare.
        if (!record) {
            continue;
        }
        EXPECT_EQ(record->at("予約状況"), c.status);
        EXPECT_EQ(record->at("順位"), c.position);
        EXPECT_EQ(record->at("取置期限日"), c.deadline);
        EXPECT_EQ(record->at("書名"), "星の本");
    }
}

// Full-width letters and digits equal their half-width forms, and the ideographic space disappears
// like the tab and the newline. ß becomes ss, which takes real case folding; plain lowercasing
// would leave it as it is.
TEST(TitleComparison, FormIgnoresWidthSpacesAndCase) {
    EXPECT_EQ(SiteSession::_normalize_loan_title("ＡＢＣ　星の本 ２"),
              SiteSession::_normalize_loan_title("abc星の本2"));
    EXPECT_EQ(SiteSession::_normalize_loan_title(" Straße\t1\n"), "strasse1");
    EXPECT_EQ(SiteSession::_normalize_loan_title(""), "");
}

// From two dates in the text the last one is taken and padded, so 2024/5/4 becomes 2024/05/04. A
// date without a year gives an empty text. The padding matters for the final comparison: unpadded,
// 2024/5/9 would sort after 2024/5/13 because 9 is greater than 1, while 05/09 sorts before 05/13.
TEST(LoanRowDueDate, LastDateZeroPadded) {
    EXPECT_EQ(LoanExtensionFlow::_loan_row_due_date("1 星の本 2024/4/20 2024/5/4 延長"), "2024/05/04");
    EXPECT_EQ(LoanExtensionFlow::_loan_row_due_date("2024/05/13"), "2024/05/13");
    EXPECT_EQ(LoanExtensionFlow::_loan_row_due_date("5/13 のみ"), "");
    // zero-padded texts compare as dates
    EXPECT_LT(LoanExtensionFlow::_loan_row_due_date("2024/5/9"), LoanExtensionFlow::_loan_row_due_date("2024/5/13"));
}

TEST(SiteDialogs, Classification) {
    // The extension question is worded like the reservation question but gets no class, since
    // these rules cover reservation dialogs only. No class is also the result for an empty
    // message.
    const std::vector<std::pair<std::string, std::optional<DialogClass>>> cases = {
        {"予約登録出来ました。", DialogClass::SUCCESS},
        {"予約登録 出来ました。上限に注意", DialogClass::SUCCESS}, // completion words are tested first
        {"予約件数が上限です。", DialogClass::REFUSAL},
        {"既に予約されています", DialogClass::REFUSAL},
        {"予約します。よろしいですか？", DialogClass::CONFIRMATION},
        {"延長します。よろしいですか？", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(SiteSession::_classify_candidate_reservation_dialog(message), expected) << message;
    }
}

TEST(SiteDialogs, StatusPrefersCompletionAndCountsFailedAcceptsAsErrors) {
    // The scraper writes its first audit record at construction: keep it out of the real data folder.
    std::string folder = (std::filesystem::temp_directory_path() / "scraper-records-XXXXXX").string();
    // mkdtemp writes the final name into the string, which the environment variables then take.
    // Both must be set before the scraper below is constructed.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    OPACScraper scraper;
    DialogQueue& dialogs = scraper.session().candidate_dialogs();
    dialogs.reset();
    // With nothing recorded there is no status at all, which is distinct from each of the classes.
    EXPECT_EQ(dialogs.status(), std::nullopt);
    // The origin ties an answer to its dialog: open and complete have to be called with the same
    // value. It stays usable after the reset further down.
    const int origin = dialogs.new_origin();
    // Records a dialog and its answer in one go, as if the browser had replied at once. A refused
    // answer carries an error text, an accepted one an empty text.
    auto add = [&](const std::string& message, DialogClass classification, bool accepted) {
        dialogs.open(origin, {message, classification, "", false, ""});
        dialogs.complete(origin, accepted, accepted ? "" : "boom");
    };
    add("予約します。よろしいですか？", DialogClass::CONFIRMATION, true);
    EXPECT_EQ(dialogs.status(), DialogClass::CONFIRMATION);
    // The confirmation stays recorded, yet the status is now SUCCESS: a completed reservation
    // decides the outcome even though a question came with it.
    add("予約登録出来ました。", DialogClass::SUCCESS, true);
    EXPECT_EQ(dialogs.status(), DialogClass::SUCCESS);

    dialogs.reset();
    // Two dialogs were added above and never taken, so a count of 0 shows that the reset drops
    // them as well.
    EXPECT_EQ(dialogs.untaken_count(), 0u);
    // The text reports success, but the answer did not get through, so the status must not be
    // SUCCESS.
    add("予約登録出来ました。", DialogClass::SUCCESS, false);
    EXPECT_EQ(dialogs.status(), DialogClass::REFUSAL);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The browser's end of a page's pipe: answers every command at once, except the answers to
// dialogs, which wait until the test lets them go and then succeed or fail as it says.
class DialogPeer {
public:
    // A socket pair carries data both ways, so one descriptor serves the connection for reading
    // and writing. SOCK_CLOEXEC keeps both ends out of programs started from here. The thread
    // starts last because its loop reads peer_ right away.
    DialogPeer() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours_ = fds[0];
        peer_ = fds[1];
        thread_ = std::thread([this] { loop(); });
    }
    // The order matters: a held answer is let go first, then the shutdown makes the blocked read
    // return so that the thread can be joined, and the descriptor is closed once nobody reads from
    // it. The other end, given out by connection_fd(), is not closed here.
    ~DialogPeer() {
        release(true);
        ::shutdown(peer_, SHUT_RDWR);
        thread_.join();
        ::close(peer_);
    }
    int connection_fd() const { return ours_; }
    // An event carries no id, as nobody asked for it. The session S1 has to match the one the test
    // gives its Page. The call returns without waiting for the page to react.
    void open_dialog(const std::string& message) {
        send({{"method", "Page.javascriptDialogOpening"},
              {"sessionId", "S1"},
              {"params", {{"type", "alert"}, {"message", message}, {"url", "http://127.0.0.1/x"}}}});
    }
    // Lets the held answer go: accepted, or refused with the browser's error.
    void release(bool taken) {
        std::lock_guard lock(mutex_);
        // Covers both orders. If the browser side already holds a question, it is answered now. If
        // not, the decision is remembered and used for the next question, and only for that one,
        // because loop() clears the flag when it uses it.
        if (held_id_ < 0) {
            taken_ = taken;
            released_ = true;
            return;
        }
        answer(held_id_, taken);
        held_id_ = -1;
    }
    // True from the moment the page's answer has arrived until release() replies to it, so a test
    // can look at the state in between.
    bool answer_asked() {
        std::lock_guard lock(mutex_);
        return held_id_ >= 0;
    }

private:
    void send(const json& message) {
        // Messages on the pipe are JSON texts, each ended by a zero byte. The byte is built with a
        // count because a string made from the literal would stop at the zero and add nothing.
        const std::string bytes = message.dump() + std::string(1, '\0');
        // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise
        // SIGPIPE would end the test program.
        if (::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
            // the connection side is gone
        }
    }
    // The reply repeats the id of the command so that the sender can match it. The error text is
    // the one the handler test expects to find in the record.
    void answer(long long id, bool taken) {
        if (taken) {
            send({{"id", id}, {"result", json::object()}});
        } else {
            send({{"id", id}, {"error", {{"code", -32602}, {"message", "No dialog is showing"}}}});
        }
    }
    void loop() {
        std::string buffer;
        char chunk[4096];
        while (true) {
            // Returns 0 once the socket is shut down and a negative value on an error; either ends
            // the thread.
            const ssize_t n = ::read(peer_, chunk, sizeof chunk);
            if (n <= 0) {
                return;
            }
            // A read may bring part of a command or several at once. Complete ones are handled and
            // the rest stays for the next read: after A, a zero byte and half of B, A is answered
            // and the half waits.
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find('\0')) != std::string::npos) {
                const json command = json::parse(buffer.substr(0, end));
                buffer.erase(0, end + 1);
                const long long id = command["id"].get<long long>();
                if (command["method"] == "Page.handleJavaScriptDialog") {
                    // Held across the check and the store. Otherwise release() could run between
                    // them, find no held question, and leave the page waiting for a reply.
                    std::lock_guard lock(mutex_);
                    if (released_) {
                        released_ = false;
                        answer(id, taken_);
                    } else {
                        held_id_ = id;
                    }
                } else if (command["method"] == "Page.getFrameTree") {
                    // The one command whose reply needs content here; the ids are made up. All
                    // others except dialog answers get an empty result, which is enough to count
                    // as answered.
                    send({{"id", id}, {"result", {{"frameTree", {{"frame", {{"id", "F1"}, {"loaderId", "L1"}}}}}}}});
                } else {
                    send({{"id", id}, {"result", json::object()}});
                }
            }
        }
    }

    int ours_ = -1;
    int peer_ = -1;
    std::mutex mutex_;
    // A value of -1 means that no question is held, so 0 and above count as command ids.
    long long held_id_ = -1;
    bool released_ = false;
    // Has a meaning only while released_ is true.
    bool taken_ = true;
    std::thread thread_;
};

// A dialog is being accepted until the browser has taken the answer; an answer the browser
// refuses is recorded with its error and makes the dialog status an error.
TEST(SiteDialogs, HandlerRecordsEachDialogOnceTheBrowserHasTakenTheAnswer) {
    std::string folder = (std::filesystem::temp_directory_path() / "scraper-dialogs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    {
        // Declared first and so destroyed last: the page and the connection are gone before the
        // peer stops its thread and closes its end.
        DialogPeer peer;
        auto connection = std::make_shared<browser::Connection>(peer.connection_fd(), peer.connection_fd());
        // S1 is the session named in the events from open_dialog().
        browser::Page page(connection, "T1", "S1", 2000, 0);
        OPACScraper scraper;
        std::mutex mutex;
        std::vector<std::string> lines;
        // The handler runs on the connection's thread, so the lines it collects need the mutex
        // here and again where the test reads them.
        scraper.session()._install_candidate_dialog_handler(page, [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        DialogQueue& dialogs = scraper.session().candidate_dialogs();
        dialogs.reset();
        auto active = [&] { return static_cast<int>(dialogs.open_count()); };
        // Ends as soon as no answer is outstanding, at the latest after 5 seconds; the
        // expectations that follow tell which of the two it was.
        auto wait_for_answers = [&] {
            dialogs.wait_until_answered(DialogQueue::Clock::now() + std::chrono::seconds(5));
        };

        peer.open_dialog("予約登録出来ました。");
        // Polls for at most 400 times 5 ms, about 2 seconds, and stops early once the question has
        // arrived. The ASSERT below decides whether it did.
        for (int i = 0; i < 400 && !peer.answer_asked(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(peer.answer_asked());
        EXPECT_EQ(active(), 1); // the answer is on its way
        EXPECT_TRUE(dialogs.answered().empty());
        // The question is held at this point, so the refusal is sent at once.
        peer.release(false);
        wait_for_answers();
        EXPECT_EQ(active(), 0);
        {
            const auto history = dialogs.answered();
            ASSERT_EQ(history.size(), 1u);
            const auto& record = history[0];
            // The classification describes the text of the dialog and stays SUCCESS even though
            // accepting it failed. Only the overall status turns into REFUSAL.
            EXPECT_EQ(record.classification, DialogClass::SUCCESS);
            EXPECT_FALSE(record.accept_success);
            EXPECT_EQ(record.accept_error, "No dialog is showing");
            // The dialog was waited for but never taken with take(), so it still counts as
            // untaken.
            EXPECT_EQ(dialogs.untaken_count(), 1u);
        }
        EXPECT_EQ(dialogs.status(), DialogClass::REFUSAL);

        // Drops the failed dialog, which would otherwise still weigh on the status checked after
        // the second one.
        dialogs.reset();
        // Released before the dialog opens: the peer remembers it and replies as soon as the page
        // answers, so no polling is needed this time.
        peer.release(true);
        peer.open_dialog("予約登録 出来ました。");
        // Woken by the answer itself, however long the connection's thread takes to get to it.
        ASSERT_TRUE(dialogs.take(DialogQueue::Clock::now() + std::chrono::seconds(60)));
        EXPECT_EQ(dialogs.status(), DialogClass::SUCCESS);
        {
            const auto history = dialogs.answered();
            ASSERT_EQ(history.size(), 1u);
            EXPECT_TRUE(history[0].accept_success);
        }
        std::lock_guard lock(mutex);
        // Each dialog gives two lines, one when it is seen and one with the outcome. The failed
        // one still names type=success, because the type comes from its text.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"[ダイアログ] 検出: type=success message=予約登録出来ました。",
                                            "[ダイアログ] OK失敗: type=success error=No dialog is showing",
                                            "[ダイアログ] 検出: type=success message=予約登録 出来ました。",
                                            "[ダイアログ] OK完了: type=success"}));
    }
    // Runs after the block has destroyed the scraper, so the folder is no longer in use by it when
    // it is removed.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace
} // namespace shelfwise
