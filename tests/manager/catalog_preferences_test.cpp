// SPDX-License-Identifier: GPL-3.0-or-later
// The manager's preferences file: opening, checks, atomic saving and rollback of failed updates.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <foundation/errors.h>
#include <manager/catalog_preferences.h>
#include <platform/platform.h>

namespace shelfwise::catalog {
namespace {

namespace fs = std::filesystem;

// Exercises CatalogPreferences on real files in a temporary folder that is created before a test
// and deleted after it. The fixture's write puts raw JSON where the class will look, and read
// takes the saved bytes back, so a test can compare the file with the object's data. Changes go
// through update or update_many, or straight into data followed by save, and a second object or a
// plain parse then shows what lasted. The last test keeps two objects open on one file and checks
// that neither save undoes the other's work.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run at the same time out of each
        // other's folder.
        folder_ = fs::temp_directory_path() / ("shelfwise-prefs-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(folder_);
        // Only the path is needed: no workbook is created here, so opening and saving preferences
        // must work without one.
        workbook_ = folder_ / "library_data.xlsx";
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
    // the content is on disk before an object opens the file. Earlier content is truncated.
    void write(const std::string& content) { std::ofstream(CatalogPreferences::path_for(workbook_)) << content; }
    std::string read() const { return platform::read_file(CatalogPreferences::path_for(workbook_)); }

    fs::path folder_;
    fs::path workbook_;
};

TEST_F(Preferences, DefaultsWithoutFileAndPathBesideTheWorkbook) {
    CatalogPreferences prefs(workbook_);
    EXPECT_EQ(prefs.path.filename(), "library_data.xlsx.management.json");
    EXPECT_EQ(prefs.history_months(), 2);
    EXPECT_EQ(prefs.data["version"], 1);
    EXPECT_TRUE(prefs.data["series"].is_object());
    EXPECT_FALSE(fs::exists(prefs.path)) << "opening writes nothing";
}

TEST_F(Preferences, BrokenFilesCannotBeOpened) {
    struct Case {
        const char* content;
        const char* message;
    };
    // 0 and 25 lie just outside the accepted 1 to 24 months. The other month cases are about type:
    // true could pass as 1 and 2.5 as 2 if the value were merely converted to an integer.
    const Case cases[] = {
        {"{not json", BROKEN_PREFERENCES_MESSAGE},
        {"[1, 2]", BROKEN_PREFERENCES_MESSAGE},
        {"{\"series\": []}", BROKEN_PREFERENCES_MESSAGE},
        {"{\"history_months\": 0}", HISTORY_MONTHS_MESSAGE},
        {"{\"history_months\": 25}", HISTORY_MONTHS_MESSAGE},
        {"{\"history_months\": true}", HISTORY_MONTHS_MESSAGE},
        {"{\"history_months\": 2.5}", HISTORY_MONTHS_MESSAGE},
        {"{\"history_months\": \"3\"}", HISTORY_MONTHS_MESSAGE},
    };
    for (const auto& c : cases) {
        write(c.content);
        try {
            CatalogPreferences prefs(workbook_);
            ADD_FAILURE() << "opened: " << c.content;
        } catch (const ValueError& e) {
            // rfind with start position 0 is a prefix test, so the exception may add detail after
            // the fixed message.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.content << " -> " << e.what();
        }
    }
    // A folder in the file's place: the same message, not a read error naming the path.
    fs::remove(CatalogPreferences::path_for(workbook_));
    fs::create_directory(CatalogPreferences::path_for(workbook_));
    try {
        CatalogPreferences prefs(workbook_);
        ADD_FAILURE() << "opened a folder";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), BROKEN_PREFERENCES_MESSAGE);
    }
    // The folder has to go first: otherwise the stream in write would fail to open without a word
    // and the next object would meet the folder again.
    fs::remove(CatalogPreferences::path_for(workbook_));

    // 24 is the largest month count that opens.
    write("{\"history_months\": 24, \"extra\": {\"kept\": true}}");
    CatalogPreferences prefs(workbook_);
    EXPECT_EQ(prefs.history_months(), 24);
    EXPECT_EQ(prefs.data["extra"]["kept"], true) << "members the program does not know survive";
}

TEST_F(Preferences, UpdatesSurviveReopeningAndBadCountsChangeNothing) {
    {
        CatalogPreferences prefs(workbook_);
        prefs.update({{"checked", true}, {"count", 3}}, "星屑の庭");
        // Updates merge into the series: card joins checked and count instead of replacing them.
        prefs.update({{"card", "1001"}}, "星屑の庭"); // the stored count (3) is checked again
        prefs.update({{"history_months", 6}});
    }
    // Taken after the last good update, these bytes are what the file must still hold once the
    // rejected updates below are done.
    const std::string saved = read();
    CatalogPreferences prefs(workbook_);
    EXPECT_EQ(prefs.history_months(), 6);
    // A fatal check, because the next lines dereference the pointer.
    ASSERT_NE(prefs.series("星屑の庭"), nullptr);
    EXPECT_EQ((*prefs.series("星屑の庭"))["count"], 3);
    EXPECT_EQ((*prefs.series("星屑の庭"))["card"], "1001");
    EXPECT_NE(saved.find("星屑の庭"), std::string::npos) << "non-ASCII characters unescaped";
    EXPECT_NE(saved.find("\n  \"version\""), std::string::npos) << "indented by 2";

    // 11 and 0 fail by value, the others by type, including true, which would otherwise pass as 1.
    const nlohmann::ordered_json bad_counts[] = {11, 0, true, "2", 1.5};
    for (const auto& count : bad_counts) {
        try {
            prefs.update({{"count", count}}, "星屑の庭");
            ADD_FAILURE() << "accepted " << count.dump();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), COUNT_MESSAGE);
        }
        // Checked after each rejection, so a bad count that slipped into memory would show at once
        // and not only in the file.
        EXPECT_EQ((*prefs.series("星屑の庭"))["count"], 3);
    }
    EXPECT_THROW(prefs.update({{"history_months", 0}}), ValueError);
    EXPECT_THROW(prefs.update({{"history_months", true}}), ValueError);
    EXPECT_EQ(prefs.history_months(), 6);
    EXPECT_EQ(read(), saved) << "failed updates write nothing";
}

TEST_F(Preferences, FailedSaveRollsBackMemoryAndLeavesTheFile) {
    CatalogPreferences prefs(workbook_);
    prefs.update({{"checked", true}}, "a");
    const std::string saved = read();
    // A copy, not a reference, so later changes to prefs.data cannot reach it.
    const auto before = prefs.data;
    // A folder where the temporary file would be renamed to makes the replacement fail.
    fs::remove(prefs.path);
    fs::create_directories(prefs.path / "blocker");
    EXPECT_ANY_THROW(prefs.update({{"bench", true}}, "a"));
    EXPECT_EQ(prefs.data, before);
    // The group touches a series that exists and one that does not, so the rollback has to restore
    // the old value in "a" and also take the new "b" out again.
    EXPECT_ANY_THROW(prefs.update_many({{"a", {{"checked", false}}}, {"b", {{"bench", true}}}}));
    EXPECT_EQ(prefs.data, before);
    for (const auto& e : fs::directory_iterator(folder_))
        EXPECT_EQ(e.path().extension() == ".tmp", false) << "temporary file left: " << e.path();
    // With the obstacle gone, the same object must save again, which shows that the failures left
    // it usable.
    fs::remove_all(prefs.path);
    prefs.update_many({{"a", {{"checked", false}}}, {"b", {{"bench", true}, {"count", 99}}}});
    CatalogPreferences reopened(workbook_);
    EXPECT_EQ((*reopened.series("a"))["checked"], false);
    EXPECT_EQ((*reopened.series("b"))["count"], 99) << "group updates do not check counts";
    (void)saved;
}

// The series the household reads are the user's alone: owner-only under umask 000 too, also when
// the save replaces a file an older version left readable by everybody.
TEST_F(Preferences, SavedFileIsOwnerOnly) {
    // With a zero umask, permission bits are not masked away, so the mode seen below comes from
    // the save itself. The umask belongs to the whole process and is put back at the end.
    const mode_t old_umask = ::umask(0);
    auto mode = [](const fs::path& p) {
        // A failed stat gives 0, which differs from 0600, so a missing file fails the check too.
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    };
    CatalogPreferences prefs(workbook_);
    prefs.update({{"checked", true}}, "a");
    EXPECT_EQ(mode(prefs.path), 0600u);
    ::chmod(prefs.path.c_str(), 0644);
    prefs.update({{"checked", false}}, "a");
    EXPECT_EQ(mode(prefs.path), 0600u);
    ::umask(old_umask);
}

} // namespace
} // namespace shelfwise::catalog

namespace shelfwise::catalog {
namespace {

// The manager window keeps its preferences open while a fetch resets the search words of the same
// file: each save writes only what its object changed, over the file as it is then.
TEST_F(Preferences, TheManagerWindowAndAFetchKeepEachOthersChanges) {
    write(R"({"version": 1, "history_months": 2, "series": {
        "a": {"checked": true, "keyword1": "星屑", "source": {"検索ワード1": "星屑", "シリーズ名": "星屑の庭"}},
        "b": {"checked": false}}})");
    // Opened before the fetch, this object still has keyword1 in memory while the file loses it.
    CatalogPreferences manager(workbook_);

    // The fetch, between two edits of the manager window.
    {
        CatalogPreferences fetch(workbook_);
        // These edits bypass update, so save has to carry removals made directly in data, not just
        // added or changed values.
        fetch.data["series"]["a"].erase("keyword1");
        fetch.data["series"]["a"]["source"].erase("検索ワード1");
        fetch.save();
    }
    // Writing the whole of the manager's data here would bring the erased search words back.
    manager.update({{"checked", true}, {"count", 3}}, std::string("b"));
    manager.update_many({{"c", {{"bench", true}}}});

    const auto stored = nlohmann::ordered_json::parse(read());
    EXPECT_FALSE(stored["series"]["a"].contains("keyword1")) << stored.dump();
    EXPECT_FALSE(stored["series"]["a"]["source"].contains("検索ワード1"));
    EXPECT_EQ(stored["series"]["a"]["source"]["シリーズ名"], "星屑の庭");
    EXPECT_EQ(stored["series"]["b"]["checked"], true);
    EXPECT_EQ(stored["series"]["b"]["count"], 3);
    EXPECT_EQ(stored["series"]["c"]["bench"], true);
    EXPECT_EQ(manager.data, stored) << "the window's object holds what the file holds";

    // The other way round: the manager saved first, the fetch's object was opened before.
    CatalogPreferences late_fetch(workbook_);
    manager.update({{"keyword1", "雨の図鑑"}}, std::string("b"));
    // late_fetch was loaded before keyword1 reached "b", so its save must remove checked without
    // dropping a member it has not seen.
    late_fetch.data["series"]["b"].erase("checked");
    late_fetch.save();
    const auto after = nlohmann::ordered_json::parse(read());
    EXPECT_EQ(after["series"]["b"]["keyword1"], "雨の図鑑");
    EXPECT_FALSE(after["series"]["b"].contains("checked"));
}

} // namespace
} // namespace shelfwise::catalog
