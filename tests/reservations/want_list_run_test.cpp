// SPDX-License-Identifier: GPL-3.0-or-later
// The want list in a reservation run and its rehearsal, against the demo library site in headless
// Chromium with the engine's pauses at zero. The site's ledger of applications is the oracle:
// exactly one application for each row that ends 予約済, none for any other row.

#include "../service/service_test_support.h"
#include "demo_site_suite.h"

#include <array>
#include <demo_opac_process.h>
#include <fstream>
#include <httplib.h>

#include <gtest/gtest.h>

#include <platform/platform.h>
#include <reservations/reservation_service.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>
#include <xlsx/xlsx.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDataFolder;

// Runs the reservation service over a want list that each test types into the workbook, then
// checks the sheet as saved on disk, the log lines and the ledger the demo site keeps for each
// card. One site process serves the suite; SetUp resets it and points a new configuration at it. A
// test prepares the site through its admin pages where needed, calls fetch(), which writes the
// workbook, then type_rows(), then run() or rehearse(). That order matters, since the fetch reads
// the site's state and the typing edits the file the fetch wrote.
const std::string LIBRARY = "デモ市立図書館";
// Rows and log lines name a card by its last four digits: 0028 in the カード column is the second
// card, ID末尾0011 in the log is the first.
const std::string CARD_1 = "2000300011";
const std::string CARD_2 = "2000300028";
const std::string SHEET = "【デモ市立図書館】読みたい本";

// One want-list row as the family types it: 書名, 著者, ISBN, カード, 状態.
using Typed = std::array<std::string, 5>;

// Collects the log of a run. The callback captures this object by address, so it has to outlive
// the run; the other callbacks of ReservationRunUi keep their defaults.
struct Lines {
    std::vector<std::string> lines;
    ReservationRunUi ui() {
        ReservationRunUi ui;
        ui.log = [this](const std::string& line, bool) { lines.push_back(line); };
        return ui;
    }
    // Counts the lines that hold the text, not its occurrences. Expecting exactly 1 therefore also
    // catches a message that is logged twice.
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& line : lines)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }
};

// The catalogue fixture with 雨音の図書館 lent to the second card; dummy reservations join each
// card's list (the first card has one of its own).
json fixture(int reserved_on_first = 0, int reserved_on_second = 0, bool reading_hoshikuzu = false) {
    std::ifstream in(demo_opac::DemoOpacProcess::fixture("catalogue.json"));
    json f = json::parse(in);
    // Assignment replaces the loans the card had, while the reservations below are appended to its
    // own. With 11 added, the first card holds 12.
    f["cards"][1]["loans"] = json::array({{{"title", "雨音の図書館"}, {"lent", "-3d"}}});
    if (reading_hoshikuzu) // so that the candidate sheet offers its next volume
        f["cards"][0]["loans"] = json::array({{{"title", "星屑の庭 2"}, {"lent", "-3d"}}});
    for (int card = 0; card < 2; ++card) {
        const int n = card == 0 ? reserved_on_first : reserved_on_second;
        for (int i = 1; i <= n; ++i) {
            // Ids are 700000 + card * 100 + i, so the first card gets 700001 upwards and the
            // second 700101 upwards. They stay apart while at most 100 are added to the first
            // card.
            f["cards"][card]["reservations"].push_back({{"id", std::to_string(700000 + card * 100 + i)},
                                                        {"title", "埋まっている枠の本 第" + std::to_string(i) + "話"},
                                                        {"status", "予約中"},
                                                        {"position", 3},
                                                        {"reserved", "-2d"}});
        }
    }
    return f;
}

// The site belongs to the suite, while the workbook, configuration and scraper are new for each
// test. The first fetch is left to the test bodies, because some of them change the site's
// scenario or fixture beforehand.
class WantListRun : public testing::DemoSiteSuite {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two test processes on one machine from writing the same file.
        fixture_file_ = new fs::path(fs::temp_directory_path() /
                                     ("shelfwise-want-fixture-" + std::to_string(::getpid()) + ".json"));
        // The stream is a temporary that closes at the end of this statement, so the whole fixture
        // is on disk before the site is started with its path.
        std::ofstream(*fixture_file_) << fixture().dump();
        demo_opac::DemoOpacOptions options;
        options.fixture_path = fixture_file_->string();
        start_site(options);
    }
    static void TearDownTestSuite() {
        stop_site();
        fs::remove(*fixture_file_);
        delete fixture_file_;
    }

    // config_ is declared after manager_, so manager_ is already built when load_config() is
    // called here.
    WantListRun() : config_(manager_.load_config()) {}

    void SetUp() override {
        // Applications pile up in the shared site, so each test begins with a reset. A failed
        // ASSERT in SetUp makes GoogleTest skip the test body.
        ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200);
        testing::point_at_site(manager_,
                               config_,
                               LIBRARY,
                               site_->login_url(),
                               {{CARD_1, "catalogue-pass-1"}, {CARD_2, "catalogue-pass-2"}});
        scraper_ = testing::quick_headless_scraper(config_);
    }

    // Writes the workbook that type_rows() edits. It returns void because the ASSERT macros leave
    // a function with a bare return.
    void fetch() {
        FetchService fetch(manager_, config_, *scraper_, excel_);
        testing::RecordingUi fetch_ui;
        ASSERT_EQ(fetch.precheck(fetch_ui.ui()), FetchPrecheck::READY);
        ASSERT_EQ(fetch.run(fetch_ui.ui()).outcome, FetchOutcome::WRITTEN);
    }

    static json card_state(const std::string& card) {
        httplib::Client client(site_->origin());
        const auto reply = client.Get("/__admin/state");
        // ADD_FAILURE records the problem and carries on; an ASSERT would not compile in a
        // function that returns a value.
        if (!reply)
            ADD_FAILURE() << "no answer from the site's state: " << httplib::to_string(reply.error());
        const json state = reply ? json::parse(reply->body) : json::object();
        for (const auto& c : state["cards"]) {
            if (c["card_number"] == card)
                return c;
        }
        ADD_FAILURE() << "no card " << card << " in the site's state";
        return json();
    }
    // The titles applied for on the card, in the ledger's order.
    static std::vector<std::string> applied(const std::string& card) {
        std::vector<std::string> titles;
        const json state = card_state(card);
        for (const auto& a : state["applications"])
            titles.push_back(a["title"].get<std::string>());
        return titles;
    }

    fs::path workbook() const { return folder_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    // Types the rows below the header, from row 2, as cells of text (a "=" first makes a formula
    // showing the rest).
    void type_rows(const std::vector<Typed>& rows) {
        // Edits the existing file, so a fetch must have written it. List index r is sheet row r +
        // 2 and field c is column c + 1: rows[0][2], the ISBN of the first row, goes to row 2,
        // column 3.
        excel_.set_library_name(LIBRARY, false);
        auto book = excel_._load_workbook_for_edit();
        auto& sheet = book->sheet(SHEET);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < 5; ++c) {
                const std::string& v = rows[r][static_cast<std::size_t>(c)];
                // An empty field leaves the cell as the fetch wrote it instead of storing an empty
                // text.
                if (v.empty())
                    continue;
                const int row = static_cast<int>(r) + 2;
                // The rest of the text becomes both a string literal in the formula and its cached
                // result, so the cell shows 潮風のレシピ帖 for =潮風のレシピ帖. A double quote in v would end
                // the literal early.
                if (v.front() == '=')
                    sheet.set_value(
                        row,
                        c + 1,
                        xlsx::CellValue::formula("\"" + v.substr(1) + "\"", xlsx::CellValue::text(v.substr(1))));
                else
                    sheet.set_value(row, c + 1, xlsx::CellValue::text(v));
            }
        }
        excel_._save_workbook_safely(*book, "test");
    }
    // 状態 of each row from 2, and whether 更新日時 holds a time.
    std::vector<std::pair<std::string, bool>> states(std::size_t count) const {
        // Read afresh from disk, so that the checks see what the run saved and not what excel_ may
        // hold in memory.
        const xlsx::Workbook book = xlsx::read_file(workbook());
        const auto& sheet = book.sheet(SHEET);
        std::vector<std::pair<std::string, bool>> out;
        for (std::size_t r = 0; r < count; ++r) {
            const int row = static_cast<int>(r) + 2;
            out.emplace_back(sheet.value(row, 5).to_display_text(), !sheet.value(row, 6).to_display_text().empty());
        }
        return out;
    }

    // Without items the run works on the want list alone; one test adds a series volume here.
    // refresh_after is off, so no fetch is asked for at the end.
    ReservationRunRequest request(std::vector<CandidateItem> items = {}) const {
        ReservationRunRequest r;
        r.users = manager_.get_decrypted_users(config_);
        r.items = std::move(items);
        r.library_name = LIBRARY;
        r.refresh_after = false;
        return r;
    }

    static fs::path* fixture_file_;
    TempDataFolder folder_;
    ConfigManager manager_;
    Config config_;
    ExcelManager excel_;
    std::unique_ptr<OPACScraper> scraper_;
};

fs::path* WantListRun::fixture_file_ = nullptr;

TEST_F(WantListRun, RowsEndAsTheirTitlesDeserveAndOnlyReservedRowsWereAppliedFor) {
    fetch();
    struct Case {
        Typed typed;
        std::string outcome; // empty: the row is left as it was
    };
    // The sheet row is the index plus 2. The 12 cases are 5 that this run reserves, 6 that it
    // turns down and 1 that is already marked 予約済.
    const std::vector<Case> cases = {
        {{"夜明けの観測所", "", "978-4-10-100161-6", "", ""}, "予約済"}, // the ISBN on the detail page only
        {{"潮風のレシピ帖", "森 ことり", "", "", ""}, "予約済"},
        {{"砂の時計", "", "", "", ""}, "候補複数のため手動確認"}, // two authors
        {{"砂の時計", "三浦", "", "", ""}, "予約済"},
        {{"坂の上の灯 下", "", "", "", ""}, "予約済"},            // never the upper volume
        {{"坂の上の灯", "", "", "", ""}, "所蔵なし"},             // 上 and 下 are part of the title
        {{"雨音の図書館", "", "", "", ""}, "貸出中のため対象外"}, // lent to the second card
        {{"雲海の旅団 3", "", "", "", ""}, "予約中のため対象外"}, // waiting on the first card
        {{"どこにもない本の題名", "", "", "", ""}, "所蔵なし"},
        {{"夜明けの観測所", "", "978-4-10-100161-7", "", ""}, "ISBNの形式が正しくありません"},
        {{"済んでいる本", "", "", "", "予約済"}, "予約済"},             // a final state: not tried
        {{"坂の上の灯 上", "", "9784103012313", "0028", ""}, "予約済"}, // on the card named
    };
    std::vector<Typed> typed;
    for (const auto& c : cases)
        typed.push_back(c.typed);
    type_rows(typed);

    Lines lines;
    ReservationService service(*scraper_, excel_);
    const ReservationRunResult result = service.run(request(), lines.ui());
    ASSERT_TRUE(result.completed) << result.error_text << "\n" << lines.all();

    const auto after = states(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(after[i].first, cases[i].outcome) << "row " << i + 2 << "\n" << lines.all();
        // A time in 更新日時 shows that the run wrote the row. The one case typed with a 状態 must come
        // back without a time, or it was handled again.
        const bool written = cases[i].typed[4].empty();
        EXPECT_EQ(after[i].second, written) << "row " << i + 2 << " 更新日時";
    }
    // Applications follow the order of the rows. 済んでいる本 is absent although its row says 予約済, and
    // the row naming 0028 appears in the second card's ledger instead.
    EXPECT_EQ(applied(CARD_1),
              (std::vector<std::string>{"夜明けの観測所", "潮風のレシピ帖", "砂の時計", "坂の上の灯 下"}));
    EXPECT_EQ(applied(CARD_2), (std::vector<std::string>{"坂の上の灯 上"}));
    const json first = card_state(CARD_1);
    for (const auto& a : first["applications"]) {
        // Two books share this title, so the list of titles cannot tell which one was applied for;
        // the site's bibid can.
        if (a["title"] == "砂の時計") {
            EXPECT_EQ(a["bibid"], "W0202") << "the other author's book";
        }
    }
    // A refused ISBN is never searched: the title went to the catalogue once, for row 2.
    EXPECT_EQ(lines.count("-> 夜明けの観測所"), 1) << lines.all();
    // 5 and 6 cover 11 of the 12 rows: the row typed with a final state is in none of the three
    // counts.
    EXPECT_EQ(lines.count("読みたい本: 予約 5冊 / 予約しない 6冊 / 次回へ 0冊"), 1) << lines.all();
    EXPECT_EQ(lines.count("予約できた本: "), 1) << lines.all();
}

// A catalogue that shows the ISBN in its result rows: the hit is taken from its row, and the
// card's list names it by the catalogue's title, not by the words the family typed.
TEST_F(WantListRun, AHitChosenByTheIsbnOfItsRowIsFoundOnTheListByTheCataloguesTitle) {
    ASSERT_EQ(admin_post("/__admin/scenario", {{"isbn_in_rows", true}}), 200);
    fetch();
    // The typed title has a suffix that the catalogue's title lacks, so comparing titles for
    // equality would not find the book and the hyphenated ISBN has to choose the hit.
    type_rows({{"夜明けの観測所（文庫）", "", "978-4-10-100161-6", "", ""}});

    Lines lines;
    ReservationService service(*scraper_, excel_);
    const ReservationRunResult result = service.run(request(), lines.ui());
    ASSERT_TRUE(result.completed) << result.error_text << "\n" << lines.all();

    EXPECT_EQ(applied(CARD_1), std::vector<std::string>{"夜明けの観測所"}) << lines.all();
    EXPECT_TRUE(applied(CARD_2).empty());
    EXPECT_EQ(states(1)[0].first, "予約済") << lines.all();
}

TEST_F(WantListRun, ARehearsalPressesNothingAndWritesNothing) {
    fetch();
    // Two rows that would be reserved and three that would not. The last ISBN has a wrong check
    // digit: weighted 10 down to 2, its first nine digits give 80, which needs an 8 to reach a
    // multiple of 11, and the typed digit is 3.
    type_rows({{"夜明けの観測所", "", "978-4-10-100161-6", "", ""},
               {"砂の時計", "", "", "", ""},
               {"坂の上の灯 上", "篠原", "", "", ""},
               {"雨音の図書館", "", "", "", ""},
               {"夜明けの観測所", "", "4-10-100161-3", "", ""}});
    // Taken after the typing, so the later comparison covers the 状態 and 更新日時 cells a real run
    // would fill in.
    const std::string before = platform::read_file(workbook());

    Lines lines;
    ReservationService service(*scraper_, excel_);
    const RehearsalResult result = service.rehearse(request(), lines.ui());
    ASSERT_TRUE(result.completed) << result.error_text;

    for (const auto& card : {CARD_1, CARD_2}) {
        const json state = card_state(card);
        EXPECT_TRUE(state["applications"].empty()) << state["applications"].dump();
        EXPECT_TRUE(state["cart_additions"].empty()) << state["cart_additions"].dump();
    }
    EXPECT_EQ(platform::read_file(workbook()), before) << "the rehearsal wrote the workbook";
    EXPECT_EQ(lines.count("[予行] 予約予定: 夜明けの観測所 → ID末尾0011 / 対象資料: 夜明けの観測所"), 1) << lines.all();
    EXPECT_EQ(lines.count("[予行] 予約予定: 坂の上の灯 上 → ID末尾0011 / 対象資料: 坂の上の灯 上"), 1) << lines.all();
    EXPECT_EQ(lines.count("[予行] 予約しない: 砂の時計（候補複数のため手動確認）"), 1) << lines.all();
    EXPECT_EQ(lines.count("[予行] 予約しない: 雨音の図書館（貸出中のため対象外）"), 1) << lines.all();
    EXPECT_EQ(lines.count("[予行] 予約しない: 夜明けの観測所（ISBNの形式が正しくありません）"), 1) << lines.all();
}

TEST_F(WantListRun, SeriesVolumesAndWantedTitlesShareTheFifteenPlaces) {
    // Three free places on the first card, none on the second.
    ASSERT_EQ(admin_post("/__admin/fixture", fixture(11, 15, true)), 200);
    fetch();
    // The first card holds 11 dummies and one reservation of its own, 12 of 15. The series volume
    // takes the 13th place, the first two rows the 14th and 15th, and the third row finds none.
    // The fourth names the second card, which is full, so 2 rows wait.
    type_rows({{"夜明けの観測所", "", "", "", ""},
               {"潮風のレシピ帖", "", "", "", ""},
               {"坂の上の灯 下", "", "", "", ""},
               {"砂の時計", "青木", "", "0028", ""}});
    // The loan of volume 2 makes 3 the next volume to offer. Exactly one item is required, as a
    // second would take a place from the want list and shift the results below.
    const std::vector<CandidateItem> series =
        excel_.get_selected_reservation_candidates(LIBRARY, false, std::vector<std::string>{"星屑の庭"}, std::nullopt);
    ASSERT_EQ(series.size(), 1u);

    Lines lines;
    ReservationService service(*scraper_, excel_);
    const ReservationRunResult result = service.run(request(series), lines.ui());
    ASSERT_TRUE(result.completed) << result.error_text << "\n" << lines.all();

    // The series volume stands first: the items of the request get their places before the want
    // list does.
    EXPECT_EQ(applied(CARD_1), (std::vector<std::string>{"星屑の庭 3", "夜明けの観測所", "潮風のレシピ帖"}))
        << lines.all();
    EXPECT_TRUE(applied(CARD_2).empty());
    EXPECT_EQ(card_state(CARD_1)["reservations"].size(), 15u);
    const auto after = states(4);
    EXPECT_EQ(after[0].first, "予約済");
    EXPECT_EQ(after[1].first, "予約済");
    EXPECT_EQ(after[2], (std::pair<std::string, bool>{"", false})) << "left for a later run, untouched";
    EXPECT_EQ(after[3], (std::pair<std::string, bool>{"", false})) << "its card is full: left for later";
    EXPECT_EQ(lines.count("読みたい本: 予約枠が足りないため、2冊は次回に回します。"), 1) << lines.all();
}

TEST_F(WantListRun, BadInputIsRefusedOrCleanedAndALongListCostsOnlyTheFreePlaces) {
    // Two free places in all.
    ASSERT_EQ(admin_post("/__admin/fixture", fixture(12, 15)), 200);
    fetch();
    // The first card holds 13 of 15. The first two rows are refused for their form and must not
    // use up a place, so sheet rows 4 and 5 get the two that are left.
    std::vector<Typed> rows = {
        {"夜明けの観測所", "", "978-4-10-100161-0", "", ""}, // wrong check digit
        {std::string(10000, 'a'), "", "", "", ""},           // 10,000 characters
        {"=潮風のレシピ帖", "", "", "", ""},                 // a formula showing the title
        {"夜明けの\x07\t観測所\r\n", "", "", "", ""},        // control characters
    };
    // A run that searched each row before counting the places would log thousands of 書名検索 lines
    // instead of 2.
    for (int i = 1; i <= 5000; ++i)
        rows.push_back({"届かない本 " + std::to_string(i), "", "", "", ""});
    type_rows(rows);

    Lines lines;
    ReservationService service(*scraper_, excel_);
    const ReservationRunResult result = service.run(request(), lines.ui());
    ASSERT_TRUE(result.completed) << result.error_text << "\n" << lines.all();

    EXPECT_EQ(applied(CARD_1), (std::vector<std::string>{"潮風のレシピ帖", "夜明けの観測所"})) << lines.all();
    EXPECT_TRUE(applied(CARD_2).empty());
    // Seven states are the four special rows and the first three of the 5000, sheet rows 6 to 8,
    // which stand for the rest.
    const auto after = states(7);
    EXPECT_EQ(after[0].first, "ISBNの形式が正しくありません");
    EXPECT_EQ(after[1].first, "書名が長すぎます（255文字まで）");
    EXPECT_EQ(after[2].first, "予約済");
    EXPECT_EQ(after[3].first, "予約済");
    for (std::size_t i = 4; i < after.size(); ++i)
        EXPECT_EQ(after[i], (std::pair<std::string, bool>{"", false})) << "row " << i + 2;
    EXPECT_EQ(lines.count("読みたい本: 予約枠が足りないため、5000冊は次回に回します。"), 1) << lines.all();
    EXPECT_EQ(lines.count("書名検索: "), 2) << "only the free places were searched\n" << lines.all();
}

} // namespace
} // namespace shelfwise
