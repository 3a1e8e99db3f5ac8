// SPDX-License-Identifier: GPL-3.0-or-later
#include "temp_data_folder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <foundation/config_manager.h>
#include <foundation/errors.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new object of this class for each test, so each starts with its own data
// folder. The folder is a member and therefore exists before a test body creates its first
// ConfigManager.
class ConfigManagerTest : public ::testing::Test {
protected:
    // A test calls this before it has a ConfigManager, so the folder is created here first;
    // create_directories accepts one that is already there.
    void write_config(const std::string& text) {
        fs::create_directories(folder_.data());
        platform::write_file_atomically(folder_.data() / "config.json", text);
    }
    // Reads the file and not the manager's memory, so a test can tell what was written from what
    // is merely held. Text that does not parse throws and fails the test.
    Config saved() const { return Config::parse(platform::read_file(folder_.data() / "config.json")); }
    // Keys come in the order the object holds them, which lets tests check that a save does not
    // reorder a file.
    static std::vector<std::string> keys(const Config& obj) {
        std::vector<std::string> out;
        for (const auto& [k, v] : obj.items())
            out.push_back(k);
        return out;
    }
    // The order matters as much as the names: the first profile is the active one after the next
    // start.
    static std::vector<std::string> names(const Config& config) {
        std::vector<std::string> out;
        for (const auto& p : config["libraries"])
            out.push_back(p["name"]);
        return out;
    }

    testing::TempDataFolder folder_;
};

TEST_F(ConfigManagerTest, NoFileGivesDefaults) {
    ConfigManager cm;
    // A manager that has not loaded yet is not valid. A missing file then counts as a good load
    // with defaults, unlike an empty or damaged one.
    EXPECT_FALSE(cm.config_valid);
    EXPECT_EQ(cm.config_path(), folder_.data() / "config.json");
    Config c = cm.load_config();
    EXPECT_TRUE(cm.config_valid);
    EXPECT_EQ(cm.last_load_error, "");
    ASSERT_EQ(c["libraries"].size(), 1u);
    EXPECT_EQ(c["libraries"][0]["name"], "My図書館");
    // After a load the root holds the active profile's name, address and cards next to the
    // "libraries" list. Callers edit those root members.
    EXPECT_EQ(c["library_name"], "My図書館");
    EXPECT_EQ(c["target_url"], "");
    EXPECT_EQ(c["users"], Config::array());
    EXPECT_EQ(c["email"]["wait_time_minutes"], 60);
    EXPECT_EQ(c["enable_ordered_candidate_auto_reservation"], true);
    EXPECT_EQ(c["allow_reservation_without_expected_series"], true);

    ASSERT_TRUE(cm.save_config(c));
    const Config file = saved();
    // The save folds the root members back into the active profile and leaves them out of the
    // file, so the file holds each value once.
    EXPECT_FALSE(file.contains("library_name"));
    EXPECT_FALSE(file.contains("target_url"));
    EXPECT_FALSE(file.contains("users"));
    EXPECT_EQ(file["libraries"][0]["name"], "My図書館");
    // Written readable: 4-space indentation, Japanese as it is, owner-only.
    const std::string raw = platform::read_file(cm.config_path());
    EXPECT_NE(raw.find("\n    \"libraries\": ["), std::string::npos);
    EXPECT_NE(raw.find("予約資料がご用意できました"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(cm.config_path().c_str(), &st), 0);
    // The mask removes the file type bits that stat reports together with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigManagerTest, OldSingleLibraryFileMigrates) {
    // The old layout has one library spread over root members and no "libraries" list. The load
    // has to build the first profile from them.
    write_config(R"({"library_name": "A", "target_url": "https://a.example/licsxp-opac/",
                     "users": [{"card_number": "111", "password": "p1", "connection_status": "verified"},
                               {"card_number": "222", "password": "p2", "connection_status": "unverified"}],
                     "email": {"gmail_id": "me@example.com"}})");
    ConfigManager cm;
    Config c = cm.load_config();
    EXPECT_TRUE(cm.config_valid);
    ASSERT_EQ(c["libraries"].size(), 1u);
    const Config& p = c["libraries"][0];
    EXPECT_EQ(p["name"], "A");
    EXPECT_EQ(p["target_url"], "https://a.example/licsxp-opac/");
    EXPECT_EQ(p["users"].size(), 2u);
    EXPECT_EQ(p["monitor_enabled"], false);
    // A profile built from root members gets 60 minutes here. An entry that was already in
    // "libraries" and lacks the field gets 0, as ProfileEntriesAreRepaired shows.
    EXPECT_EQ(p["wait_time_minutes"], 60);
    EXPECT_EQ(p["subject_keyword"], "予約資料がご用意できました");
    EXPECT_EQ(c["users"][1]["card_number"], "222");
    EXPECT_EQ(c["email"]["gmail_id"], "me@example.com");
    EXPECT_EQ(c["email"]["send_result_email"], false); // missing sub-keys added

    ASSERT_TRUE(cm.save_config(c));
    const Config file = saved();
    EXPECT_FALSE(file.contains("library_name"));
    EXPECT_FALSE(file.contains("users"));
    EXPECT_EQ(file["libraries"][0]["users"].size(), 2u);
    // Loading and saving carry the stored password text as it is. Encryption happens when a card
    // is added or updated, so the plain "p1" comes back unchanged.
    EXPECT_EQ(file["libraries"][0]["users"][0]["password"], "p1");
}

TEST_F(ConfigManagerTest, RootNamePicksActiveProfileAndSaveMovesItFirst) {
    // The active profile is second in the list and named only by the root "library_name", so a
    // load that simply took the first one would pick B.
    write_config(R"({"library_name": "A", "libraries": [
        {"name": "B", "target_url": "https://b", "users": [{"card_number": "b1"}]},
        {"name": "A", "target_url": "https://a", "users": [{"card_number": "a1"}], "monitor_enabled": true,
         "auto_extend_enabled": true}]})");
    ConfigManager cm;
    Config c = cm.load_config();
    EXPECT_EQ(c["library_name"], "A");
    EXPECT_EQ(c["target_url"], "https://a");
    EXPECT_EQ(c["users"][0]["card_number"], "a1");
    // The new card goes into the root "users". The save has to carry it into profile A, which then
    // has a1 and a2.
    cm.add_user(c, "a2", "pw");
    ASSERT_TRUE(cm.save_config(c));
    EXPECT_EQ(names(c), (std::vector<std::string>{"A", "B"})); // in memory too
    const Config file = saved();
    EXPECT_EQ(names(file), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(file["libraries"][0]["users"].size(), 2u);
    EXPECT_EQ(file["libraries"][0]["monitor_enabled"], true);
    // The profile's settings the save does not know of itself stay where they were.
    EXPECT_EQ(keys(file["libraries"][0]),
              (std::vector<std::string>{"name",
                                        "target_url",
                                        "users",
                                        "monitor_enabled",
                                        "auto_extend_enabled",
                                        "subject_keyword",
                                        "wait_time_minutes"}));
    // Next start: the first profile is active.
    Config again = cm.load_config();
    // The saved file has no root name any more, so the position in the list alone decides which
    // profile is active. This is why the save moves A to the front.
    EXPECT_EQ(again["library_name"], "A");
}

TEST_F(ConfigManagerTest, ProfileEntriesAreRepaired) {
    ConfigManager cm;
    // The list and the number are dropped, which leaves three of five entries. Made-up names count
    // the original positions: the third entry becomes 図書館3 although it ends up second. The old
    // "url" fills a missing "target_url" but does not replace one that is there.
    Config c = cm.normalize_config(Config::parse(R"({"libraries": [
        {"name": "X", "users": "not a list"},
        ["a profile that is a list"],
        {"url": "https://old", "extra": 1},
        {"name": "   ", "target_url": "https://t", "url": "https://ignored"},
        42]})"));
    ASSERT_EQ(c["libraries"].size(), 3u);
    EXPECT_EQ(c["libraries"][0]["users"], Config::array());
    EXPECT_EQ(c["libraries"][1]["name"], "図書館3");
    EXPECT_EQ(c["libraries"][1]["target_url"], "https://old");
    EXPECT_EQ(c["libraries"][1]["extra"], 1);
    EXPECT_EQ(c["libraries"][1]["wait_time_minutes"], 0);
    EXPECT_EQ(c["libraries"][2]["name"], "図書館4");
    EXPECT_EQ(c["libraries"][2]["target_url"], "https://t");
    EXPECT_EQ(c["library_name"], "X");

    // When no entry can be kept, the list is not left empty: the default profile takes its place,
    // so there is still something to be active.
    const Config only_junk = cm.normalize_config(Config::parse(R"({"libraries": [1, "two", null]})"));
    ASSERT_EQ(only_junk["libraries"].size(), 1u);
    EXPECT_EQ(only_junk["libraries"][0]["name"], "My図書館");
}

TEST_F(ConfigManagerTest, WrongShapesNeverCrash) {
    struct Case {
        const char* json;
        // The name the active library must end up with. A number is turned into text, so 7 gives
        // "7", while a root that is no object gives the default name.
        const char* library;
    };
    const std::vector<Case> cases = {
        {R"({"libraries": "a string", "library_name": "L", "users": 5})", "L"},
        {R"({"email": null, "auto_execution": [1]})", "My図書館"},
        {R"([1, 2, 3])", "My図書館"},
        {R"("just text")", "My図書館"},
        {R"({"library_name": 7, "target_url": null, "users": {"a": 1}})", "7"},
        {R"({"libraries": [{"name": 12, "users": [1, "x", null]}]})", "12"},
    };
    for (const auto& tc : cases) {
        write_config(tc.json);
        ConfigManager cm;
        Config c = cm.load_config();
        EXPECT_TRUE(cm.config_valid) << tc.json;
        EXPECT_EQ(c["library_name"], tc.library) << tc.json;
        EXPECT_TRUE(c["email"].is_object()) << tc.json;
        EXPECT_TRUE(c["users"].is_array()) << tc.json;
        EXPECT_FALSE(cm.has_unverified_users(Config::object()));
        // The results do not matter here. These calls have to get through lists such as [1, "x",
        // null], or an empty one where index 1 does not exist, without throwing.
        cm.get_decrypted_users(c);
        cm.has_unverified_users(c);
        cm.move_user(c, 0, 1);
        cm.update_user(c, 0, "1", "p");
        // Whatever was repaired or edited must also be writable and readable again, or the damage
        // would only move to the next start.
        EXPECT_TRUE(cm.save_config(c)) << tc.json;
        EXPECT_TRUE(cm.load_config()["libraries"].is_array()) << tc.json;
    }
}

TEST_F(ConfigManagerTest, InvalidFileIsCopiedAndDefaultsUsed) {
    const std::string broken = "{\"libraries\": [ {\"name\": \"A\",, }";
    write_config(broken);
    const auto path = folder_.data() / "config.json";
    // Setting the file back by a day makes its time differ clearly from that of a copy made now,
    // so the check below can show that the copy keeps the original's time.
    const auto old_time = fs::last_write_time(path) - std::chrono::hours(24);
    fs::last_write_time(path, old_time);
    ConfigManager cm;
    Config c = cm.load_config();
    EXPECT_FALSE(cm.config_valid);
    EXPECT_NE(cm.last_load_error.find("parse error"), std::string::npos) << cm.last_load_error;
    EXPECT_EQ(c["library_name"], "My図書館");
    const auto corrupt = folder_.data() / "config.json.corrupt";
    EXPECT_EQ(platform::read_file(corrupt), broken);
    EXPECT_EQ(fs::last_write_time(corrupt), old_time);
    EXPECT_EQ(platform::read_file(path), broken); // stays until the next save

    // An older damaged copy is replaced; invalid UTF-8 and absurd nesting are load errors too.
    for (const std::string& bad : {std::string("{\"a\": \"\xff\"}"), std::string(100000, '['), std::string()}) {
        // The same manager goes through all three texts after it has already met a bad file, so
        // each load has to set the error anew. An empty file is an error too, although a missing
        // one is not.
        write_config(bad);
        cm.load_config();
        EXPECT_FALSE(cm.config_valid);
        EXPECT_FALSE(cm.last_load_error.empty());
        EXPECT_EQ(platform::read_file(corrupt), bad);
    }
}

TEST_F(ConfigManagerTest, ConfigFileThatIsAFolder) {
    // The inner folder makes the obstacle non-empty, and finding it afterwards shows that the
    // failed save removed nothing.
    fs::create_directories(folder_.data() / "config.json" / "inner");
    ConfigManager cm;
    Config c = cm.load_config();
    EXPECT_FALSE(cm.config_valid);
    // rfind with position 0 tests for a prefix: the message starts with the bare file name, and
    // the next check makes sure the path of the data folder is not in it.
    EXPECT_EQ(cm.last_load_error.rfind("config.json: ", 0), 0u) << cm.last_load_error;
    EXPECT_EQ(cm.last_load_error.find(folder_.root().string()), std::string::npos);
    EXPECT_EQ(c["library_name"], "My図書館");
    // A save that cannot write reports false and does not throw, so callers have to look at the
    // result.
    EXPECT_FALSE(cm.save_config(c));
    EXPECT_TRUE(fs::is_directory(folder_.data() / "config.json" / "inner"));
    EXPECT_EQ(c["libraries"][0]["name"], "My図書館"); // folded back in memory all the same
}

TEST_F(ConfigManagerTest, UnknownKeysAndOrderSurvive) {
    // The root keys are in no sorted order and one of them sits on each side of the known ones, so
    // a save that sorted or rebuilt the object would be noticed. The profile is complete and gets
    // no added fields.
    write_config(R"({"zeta": {"b": 1, "a": [3, 2]}, "email": {"result_email": "x@example.com", "custom": true},
                     "libraries": [{"name": "A", "target_url": "u", "users": [], "monitor_enabled": false,
                                    "subject_keyword": "k", "wait_time_minutes": 5}],
                     "alpha": "日本語", "schedules": [{"at": "09:00"}], "selectors": {"loan_table": "table.x"}})");
    ConfigManager cm;
    Config c = cm.load_config();
    ASSERT_TRUE(cm.save_config(c));
    const Config file = saved();
    const auto k = keys(file);
    // The size is asserted first because begin() + 6 would run past the end of a shorter list.
    // More keys may follow, since a load adds missing members.
    ASSERT_GE(k.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 6),
              (std::vector<std::string>{"zeta", "email", "libraries", "alpha", "schedules", "selectors"}));
    EXPECT_EQ(keys(file["zeta"]), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(file["email"]["custom"], true);
    // Missing mail settings are added behind the existing ones, so the key from the file stays
    // first.
    EXPECT_EQ(keys(file["email"])[0], "result_email");
    EXPECT_EQ(file["alpha"], "日本語");
    EXPECT_EQ(file["schedules"][0]["at"], "09:00");
    EXPECT_EQ(file["selectors"]["loan_table"], "table.x");
    // A second load and save changes nothing more.
    Config again = cm.load_config();
    ASSERT_TRUE(cm.save_config(again));
    // The comparison is byte for byte with the first saved file. It shows that saving settles at
    // once and that the text is exactly the 4-space dump.
    EXPECT_EQ(platform::read_file(cm.config_path()), file.dump(4));
}

TEST_F(ConfigManagerTest, ReplaceAndRenameProfiles) {
    ConfigManager cm;
    Config c = cm.normalize_config(Config::parse(R"({"libraries": [
        {"name": "A", "target_url": "https://a", "users": [{"card_number": "1"}], "note": "keep"},
        {"name": "B", "target_url": "https://b", "users": []},
        {"name": "C", "target_url": "https://c", "users": []}]})"));
    // Each refused call below must leave the configuration equal to this copy, so the checks have
    // to come before the first change.
    const Config before = c;
    try {
        // The name is trimmed before it is compared, so " B " collides with B, and the message
        // quotes the trimmed form.
        cm.replace_library_profile(c, "A", Config{{"name", " B "}});
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "図書館名「B」は既に登録されています。");
    }
    // A name of blanks trims to nothing and is refused like an empty one. A profile that is not an
    // object is refused with the same error type.
    EXPECT_THROW(cm.replace_library_profile(c, "A", Config{{"name", "  "}}), ValueError);
    EXPECT_THROW(cm.replace_library_profile(c, "A", Config::array()), ValueError);
    try {
        cm.replace_library_profile(c, "A", Config{{"name", ""}});
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "図書館名を入力してください。");
    }
    EXPECT_EQ(c, before);

    // Same name, other fields changed: never a duplicate.
    cm.replace_library_profile(c, "C", Config{{"name", "C"}, {"target_url", "https://c2"}});
    EXPECT_EQ(names(c), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(c["target_url"], "https://c2");
    EXPECT_EQ(c["library_name"], "C");

    // Rename A to D: the other fields of A stay, the result comes first.
    cm.replace_library_profile(c, "A", Config{{"name", "D"}, {"monitor_enabled", true}});
    EXPECT_EQ(names(c), (std::vector<std::string>{"D", "C", "B"}));
    EXPECT_EQ(c["libraries"][0]["note"], "keep");
    EXPECT_EQ(c["libraries"][0]["monitor_enabled"], true);
    EXPECT_EQ(c["users"][0]["card_number"], "1");

    // An unknown previous name with a new name: a new profile.
    cm.replace_library_profile(c, "", Config{{"name", "E"}, {"target_url", "https://e"}});
    EXPECT_EQ(names(c), (std::vector<std::string>{"E", "D", "C", "B"}));
    EXPECT_EQ(c["users"], Config::array());
}

TEST_F(ConfigManagerTest, CardOperations) {
    ConfigManager cm;
    Config c = cm.load_config();
    // With the list gone, the first add_user has to create it again.
    c.erase("users");
    cm.add_user(c, "1001", "pw1");
    cm.add_user(c, "1002", "");
    cm.add_user(c, "1003", "pw3");
    ASSERT_EQ(c["users"].size(), 3u);
    EXPECT_NE(c["users"][0]["password"], "pw1");
    EXPECT_EQ(c["users"][1]["password"], ""); // empty stays empty, no token
    EXPECT_EQ(c["users"][0]["connection_status"], "unverified");

    // The two cards change places and the one between stays: 1001, 1002, 1003 becomes 1003, 1002,
    // 1001. Taking the first out and inserting it at the end would have put 1002 first.
    cm.move_user(c, 0, 2);
    EXPECT_EQ(c["users"][0]["card_number"], "1003");
    EXPECT_EQ(c["users"][2]["card_number"], "1001");
    const Config before = c;
    // With three cards the valid indexes are 0 to 2. Calls outside that range, below zero
    // included, do nothing and do not throw.
    cm.move_user(c, 0, 3);
    cm.move_user(c, -1, 0);
    cm.update_user(c, 3, "x", "y");
    cm.remove_user(c, 3);
    cm.set_user_connection_status(c, 5, "verified");
    EXPECT_EQ(c, before);

    c["users"][1]["password"] = "legacy-plain"; // stored in clear by an older version
    // The decrypted list is a copy for use in memory. Text that is no token comes through as it
    // is, so an old plain password still works.
    const Config plain = cm.get_decrypted_users(c);
    EXPECT_EQ(plain[0]["password"], "pw3");
    EXPECT_EQ(plain[1]["password"], "legacy-plain");
    EXPECT_EQ(plain[2]["password"], "pw1");
    EXPECT_EQ(c["users"][2]["password"], before["users"][2]["password"]); // stored form unchanged

    // An update encrypts the new password as an addition does, which is why it is read back
    // through get_decrypted_password.
    cm.update_user(c, 1, "2002", "new");
    EXPECT_EQ(c["users"][1]["card_number"], "2002");
    EXPECT_EQ(cm.get_decrypted_password(c["users"][1]["password"].get<std::string>()), "new");
    cm.remove_user(c, 0);
    EXPECT_EQ(c["users"].size(), 2u);
}

TEST_F(ConfigManagerTest, UnverifiedCards) {
    ConfigManager cm;
    struct Case {
        const char* users;
        bool want;
    };
    // A card passes only with "verified" and a last status of "success" together. One card that
    // does not pass makes the whole answer true, while an empty list has nothing to test and gives
    // false.
    const std::vector<Case> cases = {
        {R"([])", false},
        {R"([{"connection_status": "verified", "last_status": "success"}])", false},
        {R"([{"connection_status": "verified"}])", true}, // never tested
        {R"([{"connection_status": "verified", "last_status": "failed"}])", true},
        {R"([{"connection_status": "unverified", "last_status": "success"}])", true},
        {R"([{"connection_status": "verified", "last_status": "success"}, {"connection_status": "unverified"}])", true},
    };
    for (const auto& tc : cases) {
        // The configuration has only root "users", since the check looks at the active library's
        // cards there.
        Config c = Config::object();
        c["users"] = Config::parse(tc.users);
        EXPECT_EQ(cm.has_unverified_users(c), tc.want) << tc.users;
    }
}

} // namespace
} // namespace shelfwise
