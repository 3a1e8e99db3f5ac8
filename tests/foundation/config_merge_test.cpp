// SPDX-License-Identifier: GPL-3.0-or-later
// Saves of config.json by more than one process: each save changes only what its process changed
// over the file as it is on disk then. Two ConfigManagers stand for two processes (each keeps what
// it last read); the forked writers at the end are real processes racing for the file.

#include "temp_data_folder.h"

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <foundation/config_manager.h>
#include <foundation/errors.h>
#include <foundation/json_merge.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;

// The password is plain text that differs for each card. The merge only has to carry it along, so
// no real token is needed.
Config card(const std::string& number, const std::string& status = "unverified") {
    return Config{{"card_number", number}, {"password", "token-" + number}, {"connection_status", status}};
}

// The profile is complete, so a load does not have to fill in any of these fields and the
// differences a test sees come from its own edits.
Config profile(const std::string& name, Config users) {
    return Config{{"name", name},
                  {"target_url", "http://127.0.0.1/" + name},
                  {"users", std::move(users)},
                  {"monitor_enabled", false},
                  {"subject_keyword", "予約資料がご用意できました"},
                  {"wait_time_minutes", 0}};
}

// What a check records for one card of the active profile.
void verify(Config& config, long index) {
    // This edits the root "users", which a save folds into the active profile. The index must
    // exist, because writing past the end of a json list would add new elements.
    config["users"][static_cast<std::size_t>(index)]["connection_status"] = "verified";
    config["users"][static_cast<std::size_t>(index)]["last_status"] = "success";
}

// A check of another library than the active one, as shelfwise-cli records it: the profile's own
// cards in "libraries".
void verify_in(Config& config, const std::string& library, long index) {
    // A library name that is not in the list leaves the configuration unchanged.
    for (auto& p : config["libraries"]) {
        if (p["name"] == library) {
            p["users"][static_cast<std::size_t>(index)]["connection_status"] = "verified";
            p["users"][static_cast<std::size_t>(index)]["last_status"] = "success";
        }
    }
}

// Missing members read as null here: a failed expectation must not end the run of the table.
Config* library(Config& file, const std::string& name) {
    // Returns a pointer into the list, good only while the file object lives and the list is not
    // resized. A name that is not found gives nullptr, which the rename case uses to show that the
    // old name is gone.
    for (auto& p : file["libraries"])
        if (p["name"] == name)
            return &p;
    return nullptr;
}

// Keeps the order of the cards, since some cases check where a moved or added card ends up.
// Anything without a "users" member gives an empty list.
std::vector<std::string> card_numbers(const Config& p) {
    if (!p.is_object() || !p.contains("users"))
        return {};
    std::vector<std::string> out;
    for (const auto& c : p["users"])
        out.push_back(c["card_number"]);
    return out;
}

struct Interleaving {
    const char* name;
    // The first process (a window) and the second (a command-line run) each change their own
    // copy, loaded before either saved; the first saves first.
    std::function<void(ConfigManager&, Config&)> first;
    // Runs after the first has saved, but on a copy loaded before that. This stale copy is what
    // makes a plain overwrite lose data.
    std::function<void(ConfigManager&, Config&)> second;
    // Takes the file by value: reading a missing member through a non-const json creates it, and
    // this way that happens in a copy and not in the object the loop goes on to compare.
    std::function<void(Config file)> check;
};

TEST(ConfigMerge, NeitherOfTwoProcessesLosesWhatItSaved) {
    const std::vector<Interleaving> cases = {
        {"window adds a card and mail settings while a check records its cards",
         [](ConfigManager& cm, Config& c) {
             // These are edits in two places, the card list of the profile and the mail settings
             // at the root, and neither overlaps with what the check records.
             cm.add_user(c, "3000", "pw3");
             c["email"]["gmail_id"] = "family@example.com";
             c["email"]["result_email"] = "parent@example.com";
         },
         [](ConfigManager&, Config& c) {
             verify(c, 0);
             verify(c, 1);
         },
         [](Config file) {
             Config& a = *library(file, "中央図書館");
             EXPECT_EQ(card_numbers(a), (std::vector<std::string>{"1000", "2000", "3000"}));
             EXPECT_EQ(a["users"][0]["connection_status"], "verified");
             EXPECT_EQ(a["users"][1]["last_status"], "success");
             // The check touched only the cards it had loaded, so the card it did not know of
             // stays unverified.
             EXPECT_EQ(a["users"][2]["connection_status"], "unverified");
             EXPECT_EQ(file["email"]["gmail_id"], "family@example.com");
             EXPECT_EQ(file["email"]["result_email"], "parent@example.com");
         }},
        {"a check records its cards, then a window opened before it saves its settings",
         [](ConfigManager&, Config& c) {
             verify(c, 0);
             verify(c, 1);
         },
         [](ConfigManager&, Config& c) { c["email"]["send_result_email"] = true; },
         [](Config file) {
             Config& a = *library(file, "中央図書館");
             EXPECT_EQ(a["users"][0]["connection_status"], "verified");
             EXPECT_EQ(a["users"][1]["connection_status"], "verified");
             EXPECT_EQ(file["email"]["send_result_email"], true);
         }},
        {"two checks of two libraries",
         [](ConfigManager&, Config& c) { verify(c, 1); },
         [](ConfigManager&, Config& c) { verify_in(c, "分館", 0); },
         [](Config file) {
             // Each process changed one card of a different profile. The card next to it stays
             // unverified, so what was merged is the single card and not the whole list.
             EXPECT_EQ((*library(file, "中央図書館"))["users"][1]["connection_status"], "verified");
             EXPECT_EQ((*library(file, "中央図書館"))["users"][0]["connection_status"], "unverified");
             EXPECT_EQ((*library(file, "分館"))["users"][0]["connection_status"], "verified");
         }},
        {"window renames the library while a check records its cards",
         [](ConfigManager& cm, Config& c) {
             // The profile is built with the root "users", where the active library's cards are
             // edited, so the rename takes the current cards along.
             Config p = profile("中央図書館本館", c["users"]);
             cm.replace_library_profile(c, "中央図書館", p);
         },
         [](ConfigManager&, Config& c) { verify(c, 0); },
         [](Config file) {
             EXPECT_EQ(library(file, "中央図書館"), nullptr);
             ASSERT_NE(library(file, "中央図書館本館"), nullptr);
             // The second process still knows the library by its old name. Its result has to reach
             // the renamed profile and must not bring the old one back as a second entry.
             EXPECT_EQ((*library(file, "中央図書館本館"))["users"][0]["connection_status"], "verified");
             EXPECT_EQ(file["libraries"][0]["name"], "中央図書館本館");
         }},
        {"window removes a card and moves another while a check records both",
         [](ConfigManager& cm, Config& c) {
             // The cards go from 1000, 2000 to 1000, 2000, 3000, then to 1000, 3000, and the swap
             // gives 3000, 1000.
             cm.add_user(c, "3000", "pw3");
             cm.remove_user(c, 1);
             cm.move_user(c, 0, 1);
         },
         [](ConfigManager&, Config& c) {
             verify(c, 0);
             verify(c, 1);
         },
         [](Config file) {
             Config& a = *library(file, "中央図書館");
             // The check also recorded card 2000, but a card removed by one process must not
             // return because another changed it.
             EXPECT_EQ(card_numbers(a), (std::vector<std::string>{"3000", "1000"}));
             // Card 1000 was at index 0 when it was checked and is at index 1 now, so its result
             // can only get here if cards are matched by number and not by position.
             EXPECT_EQ(a["users"][1]["connection_status"], "verified");
         }},
        {"window makes another library active while a check records the first",
         [](ConfigManager& cm, Config& c) { cm.hydrate_root_from_active_library(c, "分館"); },
         [](ConfigManager&, Config& c) { verify(c, 0); },
         [](Config file) {
             // The second process still has the first library as its active one. Since it did not
             // change that itself, its save must leave the new order alone.
             EXPECT_EQ(file["libraries"][0]["name"], "分館");
             EXPECT_EQ((*library(file, "中央図書館"))["users"][0]["connection_status"], "verified");
         }},
    };
    for (const auto& c : cases) {
        // The folder is made inside the loop and before the managers, so each case starts with an
        // empty one and both managers work on the same file.
        testing::TempDataFolder folder;
        fs::create_directories(folder.data());
        // The "hand_written" member is unknown to the cases and is checked after each of them:
        // three saves must carry it through.
        const Config start{
            {"libraries",
             Config::array({profile("中央図書館", {card("1000"), card("2000")}), profile("分館", {card("5000")})})},
            {"email", {{"gmail_id", ""}, {"result_email", ""}, {"send_result_email", false}}},
            {"hand_written", {{"kept", true}}}};
        platform::write_file_atomically(folder.data() / "config.json", start.dump(4));
        // Both load before either saves. What each one read is the base against which its own
        // changes are found, so loading the second later would remove the conflict.
        ConfigManager one;
        ConfigManager two;
        Config first = one.load_config();
        Config second = two.load_config();
        c.first(one, first);
        ASSERT_TRUE(one.save_config(first)) << c.name;
        c.second(two, second);
        ASSERT_TRUE(two.save_config(second)) << c.name;
        // The first saves once more with nothing new: its copy, older than the second's save,
        // must not take anything back.
        ASSERT_TRUE(one.save_config(first)) << c.name;
        // Failures inside check do not know which row they belong to; the trace adds its name to
        // them.
        SCOPED_TRACE(c.name);
        Config file = Config::parse(platform::read_file(folder.data() / "config.json"));
        c.check(file);
        EXPECT_EQ(file["hand_written"]["kept"], true);
        // The root copy of the active cards belongs to memory only, and merging must not let it
        // into the file.
        EXPECT_FALSE(file.contains("users"));
        // Each process's memory now holds what the file holds.
        EXPECT_EQ(first["libraries"], file["libraries"]);
    }
}

TEST(ConfigMerge, AWindowTakesInWhatAnotherProcessSavedAndKeepsItsOwnUnsavedEdits) {
    testing::TempDataFolder folder;
    fs::create_directories(folder.data());
    platform::write_file_atomically(
        folder.data() / "config.json",
        Config{{"libraries", Config::array({profile("中央図書館", {card("1000"), card("2000")})})}}.dump());
    ConfigManager window;
    ConfigManager check;
    Config shown = window.load_config();
    // With the file as the window last read it, the call reports false, so a caller can use the
    // result to tell whether there is anything new to show.
    EXPECT_FALSE(window.take_in_changes_on_disk(shown)) << "nothing changed on disk";
    Config checked = check.load_config();
    verify(checked, 1);
    ASSERT_TRUE(check.save_config(checked));

    // The card is added after the other process has saved, so the window now has a change of its
    // own and a change on disk to bring together.
    window.add_user(shown, "3000", "pw3"); // not saved yet
    ASSERT_TRUE(window.take_in_changes_on_disk(shown));
    // Two cards from the file and the unsaved one make three. The new status is visible in the
    // root list, which is the one the window works on.
    EXPECT_EQ(shown["users"].size(), 3u);
    EXPECT_EQ(shown["users"][1]["connection_status"], "verified");
    // What was taken in is now the window's base. A second call finds nothing new on disk, and the
    // unsaved card does not count as a change there.
    EXPECT_FALSE(window.take_in_changes_on_disk(shown));
    // The unsaved card is still the window's own change at its next save.
    ASSERT_TRUE(window.save_config(shown));
    const Config file = Config::parse(platform::read_file(folder.data() / "config.json"));
    EXPECT_EQ(card_numbers(file["libraries"][0]), (std::vector<std::string>{"1000", "2000", "3000"}));
    EXPECT_EQ(file["libraries"][0]["users"][1]["connection_status"], "verified");
}

TEST(ConfigMerge, ADamagedOrMissingFileOnDiskIsReplacedByTheWholeConfiguration) {
    testing::TempDataFolder folder;
    fs::create_directories(folder.data());
    ConfigManager cm;
    Config c = cm.load_config();
    cm.add_user(c, "1000", "pw");
    // The damage comes after the load, so the save is the first to meet it and there is nothing
    // readable to merge with.
    platform::write_file_atomically(folder.data() / "config.json", "{ not json");
    ASSERT_TRUE(cm.save_config(c));
    EXPECT_EQ(platform::read_file(folder.data() / "config.json.corrupt"), "{ not json");
    // The one card sits in the default profile that the load made. The whole configuration was
    // written and not just the card.
    EXPECT_EQ(Config::parse(platform::read_file(folder.data() / "config.json"))["libraries"][0]["users"].size(), 1u);
    // Nothing has changed in memory since the last save. A save that wrote only changes would
    // produce an incomplete file here, so a missing file needs everything again.
    fs::remove(folder.data() / "config.json");
    ASSERT_TRUE(cm.save_config(c));
    EXPECT_EQ(Config::parse(platform::read_file(folder.data() / "config.json"))["libraries"][0]["users"].size(), 1u);
}

// Real processes saving at once, each its own member over and over: without the save's lock the
// read of one and the write of another interleave and a member goes missing.
TEST(ConfigMerge, ProcessesSavingAtOnceLoseNothing) {
    testing::TempDataFolder folder;
    fs::create_directories(folder.data());
    // The file starts as a valid empty object, so all writers begin from the same base.
    platform::write_file_atomically(folder.data() / "config.json", "{}");
    constexpr int WRITERS = 4;
    constexpr int ROUNDS = 15;
    // The pipe is a starting gate. Nothing is written to it: the readers block until the last
    // write end is closed and then all get end of file.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child first closes its own write end. If it kept that open, its read would wait for
        // itself and end of file would not come.
        if (pid == 0) {
            ::close(go[1]);
            // A child must not return into the test runner. Each way out is _exit, which also
            // skips destructors, so no child removes the folder the others still use. The codes
            // tell a failed save (2), a failed gate (3) and an exception (4) apart.
            try {
                ConfigManager cm;
                Config c = cm.load_config(); // every writer reads before any saves
                char start = 0;
                // End of file gives 0. Any other result means the gate did not work as intended,
                // and the child gives up.
                if (::read(go[0], &start, 1) != 0)
                    ::_exit(3);
                for (int round = 1; round <= ROUNDS; ++round) {
                    // Each writer changes only its own member and counts it from 1 to 15. With
                    // four writers that is 60 saves on one file.
                    c["writer" + std::to_string(w)] = round;
                    if (!cm.save_config(c))
                        ::_exit(2);
                }
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]); // all start at once
    // All children are waited for before the file is read, or the last saves might be missing from
    // it. WIFEXITED tells a normal end from a child killed by a signal, where the exit code means
    // nothing.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Config file = Config::parse(platform::read_file(folder.data() / "config.json"));
    // A lost member reads as 0 and shows up as a wrong number with the file printed, instead of
    // ending the loop with an exception.
    for (int w = 0; w < WRITERS; ++w)
        EXPECT_EQ(file.value("writer" + std::to_string(w), 0), ROUNDS) << file.dump();
}

TEST(JsonMerge, ListsMergeByIdentityAndOtherValuesWhole) {
    using J = nlohmann::ordered_json;
    // Elements of a list called "users" are matched by their card number. A list under another
    // name has no identity and is taken as one value.
    const ListIdentities ids = {{"users", "card_number"}};
    struct Case {
        const char* name;
        // The base is what both sides started from. A side counts as changed where it differs from
        // the base, and expected is the result of putting both sets of changes together.
        J base, mine, theirs, expected;
    };
    // In the removal row mine drops "a" and theirs sets "b" to 2, which leaves only b = 2. In the
    // last row mine turned 1, 2 into 2, 1 and theirs added 3: the result keeps mine's order and
    // puts the new element at the end. The row with a card number twice cannot pair its elements,
    // so mine's whole list wins.
    const std::vector<Case> cases = {
        {"mine unchanged gives theirs", J{{"a", 1}}, J{{"a", 1}}, J{{"a", 2}, {"b", 3}}, J{{"a", 2}, {"b", 3}}},
        {"both change one value: mine wins", J{{"a", 1}}, J{{"a", 5}}, J{{"a", 2}}, J{{"a", 5}}},
        {"mine removes a member", J{{"a", 1}, {"b", 1}}, J{{"b", 1}}, J{{"a", 1}, {"b", 2}}, J{{"b", 2}}},
        {"an unkeyed list is one value", J{{"s", {1, 2}}}, J{{"s", {1, 2, 3}}}, J{{"s", {0}}}, J{{"s", {1, 2, 3}}}},
        {"keyed elements merge member by member",
         J{{"users", {{{"card_number", "1"}, {"x", 0}, {"y", 0}}}}},
         J{{"users", {{{"card_number", "1"}, {"x", 1}, {"y", 0}}}}},
         J{{"users", {{{"card_number", "1"}, {"x", 0}, {"y", 1}}}}},
         J{{"users", {{{"card_number", "1"}, {"x", 1}, {"y", 1}}}}}},
        {"a duplicate identity makes the list one value",
         J{{"users", {{{"card_number", "1"}}, {{"card_number", "1"}}}}},
         J{{"users", {{{"card_number", "1"}, {"x", 1}}}}},
         J{{"users", {{{"card_number", "2"}}}}},
         J{{"users", {{{"card_number", "1"}, {"x", 1}}}}}},
        {"theirs adds while mine reorders",
         J{{"users", {{{"card_number", "1"}}, {{"card_number", "2"}}}}},
         J{{"users", {{{"card_number", "2"}}, {{"card_number", "1"}}}}},
         J{{"users", {{{"card_number", "1"}}, {{"card_number", "2"}}, {{"card_number", "3"}}}}},
         J{{"users", {{{"card_number", "2"}}, {{"card_number", "1"}}, {{"card_number", "3"}}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge_changes(c.base, c.mine, c.theirs, ids), c.expected) << c.name;
}

} // namespace
} // namespace shelfwise

namespace shelfwise {
namespace {

// A name that differs from another profile's only in characters file names drop would share its
// workbook: refused when a profile is renamed or added so, never for a pair saved earlier.
TEST(ConfigProfiles, ANameThatFileNamesCannotTellApartIsRefused) {
    testing::TempDataFolder folder;
    ConfigManager cm;
    Config c = cm.load_config();
    c["libraries"] = Config::array({profile("中央分館", {}), profile("本館", {})});
    // The list was replaced directly, so the root still describes the default profile. This call
    // makes it match 本館, the profile renamed below.
    cm.hydrate_root_from_active_library(c, "本館");
    struct Case {
        const char* name;
        bool refused;
    };
    // The slash, the colon and the tab are dropped from file names, which makes the first three
    // rows equal to 中央分館. A space stays, and the full-width digit is an ordinary character, so the
    // last two names remain distinct.
    for (const Case& row : {Case{"中央/分館", true},
                            Case{"中央分館:", true},
                            Case{"中\t央分館", true},
                            Case{"中央 分館", false},
                            Case{"中央分館２", false}}) {
        // Each row works on its own copy, so a name that is accepted does not become a rival for
        // the rows after it.
        Config copy = c;
        const auto rename = [&] { cm.replace_library_profile(copy, "本館", profile(row.name, {})); };
        if (row.refused) {
            try {
                rename();
                // ADD_FAILURE records the problem without leaving the test, so the remaining names
                // are still tried.
                ADD_FAILURE() << row.name << " was taken";
            } catch (const ValueError& e) {
                EXPECT_EQ(
                    std::string(e.what()),
                    "図書館名「" + std::string(row.name) +
                        "」は「中央分館」と記号を除くと同じ名前になり、取得データのファイルを分けられません。別の名前"
                        "にしてください。");
                // The refusal has to come before the first change: neither the list nor the root
                // members may differ afterwards.
                EXPECT_EQ(copy, c) << "nothing changed";
            }
        } else {
            EXPECT_NO_THROW(rename()) << row.name;
        }
    }
    // A pair an older version saved: its profiles still save under their own names.
    c["libraries"].push_back(profile("中央/分館", {}));
    // The previous and the new name are the same, so this is no rename and the clash with 中央分館 is
    // not held against it. Otherwise such a profile could not be edited any more.
    EXPECT_NO_THROW(cm.replace_library_profile(c, "中央/分館", profile("中央/分館", {})));
}

} // namespace
} // namespace shelfwise
