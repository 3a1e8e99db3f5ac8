// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/config_manager.h"

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/file_errors.h>
#include <foundation/json_merge.h>
#include <foundation/json_read.h>
#include <foundation/path_utils.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

namespace fs = std::filesystem;

namespace {

// Another process's save holds the lock for the moments of one read and one write.
constexpr std::chrono::milliseconds SAVE_LOCK_TIMEOUT{10000};

// Loads, edits, merges and saves the JSON configuration. In memory the root keys library_name,
// target_url and users mirror the active profile; the card methods edit that root copy, and
// sync_active_library_from_root folds it back. saved_form does this on a copy and drops the three
// keys. load_config keeps that form as disk_base_, and save_config merges this process's changes
// since then into the file as it now is, under a lock file. Merging matches profiles by name and
// cards by card_number, so renames made on either side are tracked and applied first.
const ListIdentities CONFIG_LIST_IDENTITIES = {{"libraries", "name"}, {"users", "card_number"}};

// A value as text: texts as they are, numbers in JSON form, anything else empty.
std::string as_text(const Config& v) {
    if (v.is_string())
        return v.get<std::string>();
    // A card number stored as the JSON number 123 thus compares equal to the text "123".
    if (v.is_number())
        return v.dump();
    return {};
}

// A missing key, a null and an empty text all come back empty; callers that must tell them apart
// use member.
std::string text_at(const Config& obj, std::string_view key) {
    if (!obj.is_object())
        return {};
    const auto it = obj.find(key);
    return it == obj.end() ? std::string() : as_text(*it);
}

// The pointer leads into obj and is valid only while obj lives and is not changed.
const Config* member(const Config& obj, std::string_view key) {
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

bool is_blank(const std::string& s) {
    return text::strip(s).empty();
}

Config default_profile() {
    Config p = Config::object();
    p["name"] = DEFAULT_LIBRARY_NAME;
    p["target_url"] = "";
    p["users"] = Config::array();
    p["monitor_enabled"] = false;
    p["subject_keyword"] = DEFAULT_SUBJECT_KEYWORD;
    p["wait_time_minutes"] = 0;
    return p;
}

// Adds every default key missing from config, and missing sub-keys of map defaults. A value where
// the default is a map but which is no map (an "email" of null) is replaced by the default map,
// since every reader of those keys expects a map.
void add_missing_defaults(Config& config, const Config& defaults, bool include_libraries) {
    for (const auto& [key, def] : defaults.items()) {
        // normalize_config leaves the list out, because its absence marks the single-library
        // format; a default list put in here would hide the root's cards.
        if (key == "libraries" && !include_libraries)
            continue;
        auto it = config.find(key);
        if (it == config.end()) {
            config[key] = def;
            continue;
        }
        // A default that is no map does not correct a wrong type: a "users" that is a text stays
        // one, and users_list or the caller's own check deals with it.
        if (!def.is_object())
            continue;
        if (!it->is_object()) {
            *it = def;
            continue;
        }
        for (const auto& [sub, sub_def] : def.items()) {
            if (!it->contains(sub))
                (*it)[sub] = sub_def;
        }
    }
}

Config users_list(const Config* users) {
    return users && users->is_array() ? *users : Config::array();
}

// Checks the range for every index-based card method; a negative index, one past the end or a
// missing list gives nullptr. The entry found may still be something other than an object, and the
// pointer must not be kept across a change of the list.
Config* user_at(Config& config, long index) {
    auto it = config.find("users");
    if (it == config.end() || !it->is_array() || index < 0 || index >= static_cast<long>(it->size()))
        return nullptr;
    return &(*it)[static_cast<std::size_t>(index)];
}

} // namespace

ConfigManager::ConfigManager(std::string_view config_file_name) : config_path_(get_data_path(config_file_name)) {}

Config ConfigManager::get_default_config() const {
    Config c = Config::object();
    c["libraries"] = Config::array({default_profile()});
    Config email = Config::object();
    email["enabled"] = false;
    email["gmail_id"] = "";
    email["gmail_password"] = "";
    email["subject_keyword"] = DEFAULT_SUBJECT_KEYWORD;
    email["wait_time_minutes"] = 60;
    email["result_email"] = "";
    email["send_result_email"] = false;
    c["email"] = email;
    c["schedules"] = Config::array();
    c["auto_execution"] = Config{{"email_monitor_enabled", false}};
    c["enable_ordered_candidate_auto_reservation"] = true;
    c["enable_strict_candidate_series_matching"] = false;
    c["allow_ambiguous_single_candidate_reservation"] = false;
    c["allow_reservation_without_expected_series"] = true;
    c["target_url"] = "";
    c["library_name"] = DEFAULT_LIBRARY_NAME;
    c["users"] = Config::array();
    return c;
}

// Brings any input, even one that is no object, into the form the rest relies on: at least one
// profile, each an object with a name, an address and a card list, and the root filled from the
// active one.
Config ConfigManager::normalize_config(const Config& input) const {
    Config config = input.is_object() ? input : Config::object();
    // Read before the defaults go in, which would set library_name. Files written by save_config
    // lack that key, so remembered is then empty and the first profile becomes the active one
    // below.
    const std::string remembered = text::strip(text_at(config, "library_name"));
    add_missing_defaults(config, get_default_config(), false);

    Config libraries = Config::array();
    if (const Config* libs = member(config, "libraries"); libs && libs->is_array())
        libraries = *libs;
    if (libraries.empty()) {
        // The old single-library format: the root keys make the one profile.
        Config p = Config::object();
        p["name"] = remembered.empty() ? std::string(DEFAULT_LIBRARY_NAME) : remembered;
        p["target_url"] = text_at(config, "target_url");
        p["users"] = users_list(member(config, "users"));
        p["monitor_enabled"] = false;
        // add_missing_defaults has made email a map by now, so it can be asked for its keys
        // without a check.
        const Config& email = config["email"];
        p["subject_keyword"] =
            email.contains("subject_keyword") ? email["subject_keyword"] : Config(DEFAULT_SUBJECT_KEYWORD);
        p["wait_time_minutes"] = email.contains("wait_time_minutes") ? email["wait_time_minutes"] : Config(60);
        libraries.push_back(std::move(p));
    }

    Config profiles = Config::array();
    std::size_t position = 0;
    for (const auto& entry : libraries) {
        // Counts skipped entries as well, so a generated name shows the place in the list: for
        // [null, {}] the second entry becomes 図書館2.
        ++position;
        if (!entry.is_object())
            continue;
        Config p = entry;
        const std::string name = text_at(p, "name");
        p["name"] = is_blank(name) ? "図書館" + std::to_string(position) : name;
        const std::string target = text_at(p, "target_url");
        // The key url supplies the address when target_url is missing or empty.
        p["target_url"] = !target.empty() ? target : text_at(p, "url");
        p["users"] = users_list(member(p, "users"));
        if (!p.contains("monitor_enabled"))
            p["monitor_enabled"] = false;
        if (!p.contains("subject_keyword"))
            p["subject_keyword"] = DEFAULT_SUBJECT_KEYWORD;
        if (!p.contains("wait_time_minutes"))
            p["wait_time_minutes"] = 0;
        profiles.push_back(std::move(p));
    }
    // Reached when the list held entries but none of them was an object.
    if (profiles.empty())
        profiles.push_back(default_profile());
    config["libraries"] = std::move(profiles);

    const std::string active = remembered.empty() ? config["libraries"][0]["name"].get<std::string>() : remembered;
    return hydrate_root_from_active_library(config, active);
}

// Copies the chosen profile's name, address and cards to the root. An empty or absent library_name
// means the root's own; a name that no profile bears falls back to the first profile that is an
// object. Without any such profile config stays as it is. Whatever the root held before is lost,
// so unsaved card edits must be synced first.
Config& ConfigManager::hydrate_root_from_active_library(Config& config,
                                                        const std::optional<std::string>& library_name) const {
    if (!config.is_object())
        return config;
    const Config* libs = member(config, "libraries");
    if (!libs || !libs->is_array())
        return config;
    const std::string wanted = library_name && !library_name->empty() ? *library_name : text_at(config, "library_name");
    const Config* chosen = nullptr;
    for (const auto& p : *libs) {
        if (p.is_object() && text_at(p, "name") == wanted) {
            chosen = &p;
            break;
        }
    }
    if (!chosen) {
        for (const auto& p : *libs) {
            if (p.is_object()) {
                chosen = &p;
                break;
            }
        }
    }
    if (!chosen)
        return config;
    const Config profile = *chosen; // the assignments below may move the libraries list
    config["library_name"] = text_at(profile, "name");
    config["target_url"] = text_at(profile, "target_url");
    config["users"] = users_list(member(profile, "users"));
    return config;
}

// The reverse of hydrate_root_from_active_library: the root's address and cards overwrite those of
// the profile it names. The root must therefore be hydrated already; if its keys are missing they
// are filled with empty defaults here, which would blank that profile.
Config& ConfigManager::sync_active_library_from_root(Config& config) const {
    if (!config.is_object())
        config = Config::object();
    add_missing_defaults(config, get_default_config(), true);
    if (!config["libraries"].is_array())
        config["libraries"] = Config::array();
    if (config["libraries"].empty())
        config["libraries"].push_back(default_profile());
    if (!config["users"].is_array())
        config["users"] = Config::array();

    std::string active = text_at(config, "library_name");
    if (is_blank(active))
        active = DEFAULT_LIBRARY_NAME;

    // Points into config's own list, so the new profile has to be built from it before the loop
    // below moves the entries out.
    const Config* existing = nullptr;
    for (const auto& p : config["libraries"]) {
        if (p.is_object() && text_at(p, "name") == active) {
            existing = &p;
            break;
        }
    }
    // Takes the profile's own value first, then a root key of that name, then the fallback.
    auto field = [&](const char* key, const Config& fallback) -> Config {
        if (existing && existing->contains(key))
            return (*existing)[key];
        if (config.contains(key))
            return config[key];
        return fallback;
    };
    // The profile's other settings (the automatic extension, keys of a newer version) stay.
    Config profile = existing ? *existing : Config::object();
    profile["name"] = active;
    profile["target_url"] = text_at(config, "target_url");
    profile["users"] = config["users"];
    profile["monitor_enabled"] = field("monitor_enabled", false);
    profile["subject_keyword"] = field("subject_keyword", DEFAULT_SUBJECT_KEYWORD);
    profile["wait_time_minutes"] = field("wait_time_minutes", 0);

    // The active profile goes to the front: [A, B, C] with B active becomes [B, A, C]. The saved
    // file has no library_name, so this order is what tells the next load which profile was
    // active.
    Config libraries = Config::array({std::move(profile)});
    for (auto& p : config["libraries"]) {
        // Entries that are no objects, and further ones bearing the active name, are left out of
        // the new list.
        if (p.is_object() && text_at(p, "name") != active)
            libraries.push_back(std::move(p));
    }
    config["libraries"] = std::move(libraries);
    return config;
}

// Puts updated_profile in place of the profile called previous_name, or adds it, and makes it the
// active one. Both kinds of ValueError are thrown before config is touched. An empty previous_name
// skips the check for a taken name: a profile already bearing the new name is then updated, not
// refused.
Config& ConfigManager::replace_library_profile(Config& config,
                                               std::string_view previous_name,
                                               const Config& updated_profile) const {
    const Config* libs_ptr = member(config, "libraries");
    const Config libraries = libs_ptr && libs_ptr->is_array() ? *libs_ptr : Config::array();
    const std::string new_name = text::strip(text_at(updated_profile, "name"));
    if (new_name.empty())
        throw ValueError("図書館名を入力してください。");
    const std::string previous = text::strip(previous_name);
    auto name_of = [](const Config& p) { return text::strip(text_at(p, "name")); };

    if (!previous.empty() && previous != new_name) {
        for (const auto& p : libraries) {
            if (p.is_object() && name_of(p) == new_name)
                throw ValueError("図書館名「" + new_name + "」は既に登録されています。");
        }
    }
    // Names that differ only in characters file names cannot hold would share one workbook; a
    // pair saved so by an older version is not refused again at every save of one of them.
    for (const auto& p : previous == new_name ? Config::array() : libraries) {
        const std::string other = p.is_object() ? name_of(p) : std::string();
        if (other.empty() || other == new_name || other == previous)
            continue;
        if (file_name_part(other) == file_name_part(new_name))
            throw ValueError(
                "図書館名「" + new_name + "」は「" + other +
                "」と記号を除くと同じ名前になり、取得データのファイルを分けられません。別の名前にしてください。");
    }
    std::optional<std::size_t> target;
    for (std::size_t i = 0; i < libraries.size() && !target && !previous.empty(); ++i) {
        if (libraries[i].is_object() && name_of(libraries[i]) == previous)
            target = i;
    }
    // Still without a target when previous is empty or no longer in the list; a profile under the
    // new name is then the one to update.
    for (std::size_t i = 0; i < libraries.size() && !target; ++i) {
        if (libraries[i].is_object() && name_of(libraries[i]) == new_name)
            target = i;
    }

    // Starts from the stored profile and lays the given keys over it, so settings that
    // updated_profile does not mention survive. A key it does have, such as users, is replaced
    // whole.
    Config result = target ? libraries[*target] : Config::object();
    if (updated_profile.is_object()) {
        for (const auto& [k, v] : updated_profile.items())
            result[k] = v;
    }
    // Set after the overlay, which would otherwise bring back the name with its surrounding
    // spaces.
    result["name"] = new_name;

    // The edited profile goes first, as in sync_active_library_from_root; the others keep their
    // order.
    Config rebuilt = Config::array({result});
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        if (target && i == *target)
            continue;
        if (libraries[i].is_object() && name_of(libraries[i]) == new_name)
            continue;
        rebuilt.push_back(libraries[i]);
    }
    if (!config.is_object())
        config = Config::object();
    config["libraries"] = std::move(rebuilt);
    // Remembered until the next successful save, so that merged_over can treat both names as one
    // profile. The old name is recorded with any spaces it had, because with_renames compares
    // names as they stand.
    if (target && text::strip(text_at(libraries[*target], "name")) != new_name)
        pending_renames_.emplace_back(text_at(libraries[*target], "name"), new_name);
    config["library_name"] = new_name;
    config["target_url"] = text_at(result, "target_url");
    config["users"] = users_list(member(result, "users"));
    return config;
}

// Throws when the file cannot be read or parsed; both callers catch that and keep a copy of the
// file.
Config ConfigManager::read_config_file() const {
    return parse_json_limited<Config>(platform::read_file(config_path_));
}

// The one form used for the file, for disk_base_ and for both sides of a merge. The three root
// keys go because they repeat the active profile, and a merge would otherwise have two copies of
// it to reconcile.
Config ConfigManager::saved_form(const Config& config) const {
    Config copy = config;
    sync_active_library_from_root(copy);
    copy.erase("target_url");
    copy.erase("library_name");
    copy.erase("users");
    return copy;
}

void ConfigManager::keep_corrupt_copy() const {
    fs::path corrupt = config_path_;
    corrupt += ".corrupt";
    // The damaged file still holds card entries and password tokens, so it is kept; but only a
    // file that was read: a link to a device or a FIFO would copy for ever.
    if (platform::is_readable_regular_file(config_path_)) {
        // A failed copy is ignored, since the callers go on without the file's contents either
        // way.
        try {
            platform::copy_private_file(config_path_, corrupt);
        } catch (const std::exception&) {
        }
    }
}

// Returns a usable configuration even when the file is missing or damaged, with defaults in both
// cases. config_valid tells them apart: true for a missing file, false for a damaged one, whose
// cause is then in last_load_error.
Config ConfigManager::load_config() {
    write_debug_log("load_config called. Path: " + platform::path_to_utf8(config_path_));
    std::error_code ec;
    // An error from exists() itself does not count as a missing file; the read below then fails
    // and reports the cause.
    if (!fs::exists(config_path_, ec) && !ec) {
        config_valid = true;
        last_load_error.clear();
        Config config = normalize_config(get_default_config());
        // The defaults serve as the base, so if another process creates the file before the first
        // save here, only what differs from the defaults counts as this process's change.
        disk_base_ = saved_form(config);
        pending_renames_.clear();
        return config;
    }
    // The renames belonged to the configuration that this load replaces.
    pending_renames_.clear();
    try {
        Config config = normalize_config(read_config_file());
        config_valid = true;
        last_load_error.clear();
        disk_base_ = saved_form(config);
        return config;
    } catch (const std::exception& e) {
        // The window shows this text: the file's name, never its absolute path.
        const auto* se = dynamic_cast<const std::system_error*>(&e);
        last_load_error = se || dynamic_cast<const std::bad_alloc*>(&e)
                              ? platform::path_to_utf8(config_path_.filename()) + ": " + file_error_cause(e)
                              : e.what();
        std::cerr << "Config load error: " << last_load_error << "\n";
        keep_corrupt_copy();
        Config config = normalize_config(get_default_config());
        // What this process saves later replaces the damaged file: it has nothing to merge with.
        disk_base_ = saved_form(config);
        return config;
    }
}

// Normalised and folded just as disk_base_ is, so that a default filled in on reading does not
// look like another process's change. nullopt stands for a missing file and for an unreadable one:
// save_config then writes its own state alone, and take_in_changes_on_disk does nothing.
std::optional<Config> ConfigManager::read_saved_form_on_disk() const {
    std::error_code ec;
    if (!fs::exists(config_path_, ec) && !ec)
        return std::nullopt;
    try {
        return saved_form(normalize_config(read_config_file()));
    } catch (const std::exception& e) {
        std::cerr << "Config merge skipped, the file on disk is unreadable: " << e.what() << "\n";
        keep_corrupt_copy();
        return std::nullopt;
    }
}

namespace {

using Renames = std::vector<std::pair<std::string, std::string>>;

// The profiles of saved with each (old name, new name) applied where the new name is free.
Config with_renames(Config saved, const Renames& renames) {
    if (!saved.contains("libraries") || !saved["libraries"].is_array())
        return saved;
    // Applied in order, so A to B followed by B to C turns A into C.
    for (const auto& [from, to] : renames) {
        Config* renamed = nullptr;
        bool taken = false;
        for (auto& p : saved["libraries"]) {
            if (!p.is_object())
                continue;
            if (text_at(p, "name") == from && !renamed)
                renamed = &p;
            taken = taken || text_at(p, "name") == to;
        }
        // With both names present they are two profiles, and renaming would make them collide in
        // the merge, which goes by name.
        if (renamed && !taken)
            (*renamed)["name"] = to;
    }
    return saved;
}

// A set, so the order of the cards does not matter, and changed passwords or check results do not
// hide a rename.
std::set<std::string> card_numbers_of(const Config& profile) {
    std::set<std::string> numbers;
    if (const Config* users = member(profile, "users"); users && users->is_array()) {
        for (const auto& card : *users)
            numbers.insert(text_at(card, "card_number"));
    }
    return numbers;
}

// A rename another process saved, seen as one profile gone and one new one holding the same
// cards; nothing when the change is anything else.
Renames renames_between(const Config& base, const Config& theirs) {
    // The map's pointers lead into base and theirs, which outlive both maps.
    auto profiles = [](const Config& saved) {
        std::map<std::string, const Config*> by_name;
        if (const Config* libs = member(saved, "libraries"); libs && libs->is_array()) {
            for (const auto& p : *libs) {
                if (p.is_object())
                    by_name[text_at(p, "name")] = &p;
            }
        }
        return by_name;
    };
    const auto before = profiles(base);
    const auto after = profiles(theirs);
    std::vector<std::string> gone;
    std::vector<std::string> added;
    for (const auto& [name, p] : before)
        if (!after.count(name))
            gone.push_back(name);
    for (const auto& [name, p] : after)
        if (!before.count(name))
            added.push_back(name);
    // With two profiles gone or added it is not clear which became which, so nothing is taken for
    // a rename. From {家, 実家} to {家, 祖母}, 実家 is gone and 祖母 added, and equal cards make it a
    // rename.
    if (gone.size() != 1 || added.size() != 1)
        return {};
    if (card_numbers_of(*before.at(gone[0])) != card_numbers_of(*after.at(added[0])))
        return {};
    return {{gone[0], added[0]}};
}

} // namespace

Config ConfigManager::merged_over(const Config& mine, const Config& theirs) {
    // Without a base there is no telling who changed what, so this process's state stands whole.
    if (!disk_base_)
        return mine;
    // A renamed profile is the same profile under its new name: what the other side recorded on
    // it under the old name (card checks) is merged into it, not dropped with the old name. Our
    // own renames are known; another process's are recognised by the cards they keep.
    const Config base = with_renames(*disk_base_, pending_renames_);
    const Config there = with_renames(theirs, pending_renames_);
    // Compared after this process's own renames are applied. If A became B here and C in the file,
    // base now holds B and there holds C; with the same cards on both, B to C is found, and the
    // merge below runs under the name C on all three sides.
    theirs_renames_ = renames_between(base, there);
    return merge_changes(
        with_renames(base, theirs_renames_), with_renames(mine, theirs_renames_), there, CONFIG_LIST_IDENTITIES);
}

// Replaces config by the merged form and fills its root again, which the saved form lacks.
void ConfigManager::adopt(Config& config, Config merged) const {
    // Read before config is overwritten, since merged has no library_name, and then carried
    // through the other process's renames. If the active profile is gone from the merged list,
    // hydrating falls back to the first one.
    std::string active = text_at(config, "library_name");
    for (const auto& [from, to] : theirs_renames_) {
        if (active == from)
            active = to;
    }
    config = std::move(merged);
    hydrate_root_from_active_library(config, active);
}

// Writes this process's changes and leaves config holding the merged result, with what other
// processes saved in the meantime. On failure it returns false with the reason on standard error;
// disk_base_ and pending_renames_ are then still as they were, so a later call merges the same
// changes again.
bool ConfigManager::save_config(Config& config) {
    write_debug_log("save_config called");
    try {
        sync_active_library_from_root(config);
        const Config mine = saved_form(config);
        // Comes before the lock, whose file lies in the same directory.
        platform::create_private_directories(config_path_.parent_path());
        // Every save is a read-modify-write under a lock of its own (not the run lock: a window
        // saves its settings while a command-line run goes on): only what this process changed
        // since it read the file goes over the file as it is now.
        const auto lock = platform::ExclusiveFileLock::acquire(lock_path(), SAVE_LOCK_TIMEOUT);
        if (!lock)
            throw std::runtime_error("the configuration is being saved by another process");
        // Has to be read while the lock is held; read earlier, it could miss a save that finished
        // during the wait, and the write below would undo that save.
        const std::optional<Config> theirs = read_saved_form_on_disk();
        // merged_over is skipped when there is no file to merge with, and adopt would then apply
        // the renames of an earlier merge.
        theirs_renames_.clear();
        Config result = theirs ? merged_over(mine, *theirs) : mine;
        // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would
        // throw and the save would fail.
        const std::string content = result.dump(4, ' ', false, Config::error_handler_t::replace);
        // Written beside the old file and renamed over it: a crash mid-write never leaves a
        // truncated configuration behind.
        platform::write_private_file_atomically(config_path_, content);
        // Moved forward only after the write has succeeded, so the base does not claim content
        // that the file lacks.
        disk_base_ = result;
        pending_renames_.clear();
        adopt(config, std::move(result));
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Config save error: " << e.what() << "\n";
        return false;
    }
}

// Brings other processes' saves into config in memory without writing the file. Changes not yet
// saved here are kept, and the result tells whether config now differs, so that a caller knows
// when to show it anew.
bool ConfigManager::take_in_changes_on_disk(Config& config) {
    const std::optional<Config> theirs = read_saved_form_on_disk();
    // A file equal to the base holds no news, whatever has been edited here since.
    if (!theirs || (disk_base_ && *theirs == *disk_base_))
        return false;
    theirs_renames_.clear();
    Config merged = merged_over(saved_form(config), *theirs);
    // The file is the new common ground; what this process has not saved yet stays its own change.
    disk_base_ = *theirs;
    // pending_renames_ is kept, unlike after a save: the new base still bears the old names, and
    // the next merge has to map them again.
    const Config before = config;
    adopt(config, std::move(merged));
    return config != before;
}

// For config.json this gives .config.json.lock beside it. The configuration itself would not do as
// the lock, since every save renames a new file over it.
fs::path ConfigManager::lock_path() const {
    fs::path lock = config_path_.parent_path() / ("." + platform::path_to_utf8(config_path_.filename()) + ".lock");
    return lock;
}

// Returns copies of the root's cards with their passwords in plain text, so the result must not be
// put back into a configuration. Entries that are no objects are left out, which can shift the
// positions against the indexes the card methods take.
Config ConfigManager::get_decrypted_users(const Config& config) const {
    write_debug_log("get_decrypted_users called");
    Config out = Config::array();
    const Config* users = member(config, "users");
    if (!users || !users->is_array())
        return out;
    for (const auto& card : *users) {
        if (!card.is_object())
            continue;
        Config copy = card;
        // A password that is no text becomes empty; a card without the key stays without it.
        if (auto it = copy.find("password"); it != copy.end())
            *it = it->is_string() ? get_decrypted_password(it->get<std::string>()) : std::string();
        out.push_back(std::move(copy));
    }
    return out;
}

std::string ConfigManager::get_encrypted_password(std::string_view plain) const {
    return encryptor.encrypt(plain);
}

// A token that cannot be decrypted gives an empty text, so one bad card does not stop
// get_decrypted_users from returning the others. Callers cannot tell this from a password that is
// empty.
std::string ConfigManager::get_decrypted_password(std::string_view token) const {
    try {
        return encryptor.decrypt(token);
    } catch (...) {
        return {};
    }
}

// Appends to the root's list alone; the card reaches its profile when save_config syncs. It starts
// as unverified, so has_unverified_users reports it until a check succeeds.
Config& ConfigManager::add_user(Config& config, std::string_view card_number, std::string_view password) const {
    Config card = Config::object();
    card["card_number"] = std::string(card_number);
    card["password"] = get_encrypted_password(password);
    card["connection_status"] = "unverified";
    if (!config.is_object())
        config = Config::object();
    if (!config.contains("users") || !config["users"].is_array())
        config["users"] = Config::array();
    config["users"].push_back(std::move(card));
    return config;
}

// Changes the number, password and status of one card and keeps its other keys; an index out of
// range changes nothing. The status returns to unverified because the new details have not been
// tried.
Config&
ConfigManager::update_user(Config& config, long index, std::string_view card_number, std::string_view password) const {
    Config* card = config.is_object() ? user_at(config, index) : nullptr;
    if (!card)
        return config;
    // Encrypted before the entry is touched, so that an exception leaves the card whole.
    const std::string token = get_encrypted_password(password);
    if (!card->is_object())
        *card = Config::object();
    (*card)["card_number"] = std::string(card_number);
    (*card)["password"] = token;
    (*card)["connection_status"] = "unverified";
    return config;
}

Config& ConfigManager::remove_user(Config& config, long index) const {
    // user_at has confirmed the list and the range, so the cast cannot wrap a negative index and
    // erase has an element to remove.
    if (config.is_object() && user_at(config, index))
        config["users"].erase(static_cast<std::size_t>(index));
    return config;
}

// Swaps the two cards and does not shift those between: moving 0 to 2 in [a, b, c] gives [c, b,
// a]. If either index is out of range the order stays.
Config& ConfigManager::move_user(Config& config, long from_index, long to_index) const {
    if (!config.is_object())
        return config;
    Config* a = user_at(config, from_index);
    Config* b = user_at(config, to_index);
    if (a && b)
        std::swap(*a, *b);
    return config;
}

// Sets connection_status and leaves last_status alone, which has_unverified_users also looks at.
// The text is stored as given.
Config& ConfigManager::set_user_connection_status(Config& config, long index, std::string_view status) const {
    Config* card = config.is_object() ? user_at(config, index) : nullptr;
    if (card && card->is_object())
        (*card)["connection_status"] = std::string(status);
    return config;
}

// An empty or missing list gives false, so a caller that needs at least one card has to test for
// that itself.
bool ConfigManager::has_unverified_users(const Config& config) const {
    const Config* users = member(config, "users");
    if (!users || !users->is_array() || users->empty())
        return false;
    for (const auto& card : *users) {
        if (!card.is_object())
            return true;
        if (text_at(card, "connection_status") == "unverified")
            return true;
        // A status other than unverified is not enough: without a last_status of exactly "success"
        // the card still counts as unverified, as one does whose last_status is missing or no
        // text.
        const Config* last = member(card, "last_status");
        if (!last || !last->is_string() || last->get<std::string>() != "success")
            return true;
    }
    return false;
}

} // namespace shelfwise
