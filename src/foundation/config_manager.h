// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The configuration store: config.json in the data folder, read and migrated on load, written
// atomically on save. The configuration is one JSON object whose key order (and every root key
// we do not know) survives a load and a save.
//
// Active view: in memory the root keys "library_name", "target_url" and "users" mirror the active
// library profile; they are never saved. Runs and the card operations below work on root "users";
// the profile's own "users" in "libraries" is brought up to date from it by
// sync_active_library_from_root, which every save runs (JSON values cannot share one list).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <foundation/password_encryptor.h>

namespace shelfwise {

using Config = nlohmann::ordered_json;

inline constexpr std::string_view DEFAULT_LIBRARY_NAME = "My図書館";
inline constexpr std::string_view DEFAULT_SUBJECT_KEYWORD = "予約資料がご用意できました";

class ConfigManager {
public:
    // The file is config_file_name in the data folder. Creates the PasswordEncryptor (and with it
    // the key file when missing); fails when the key cannot be read or made.
    explicit ConfigManager(std::string_view config_file_name = "config.json");

    // Reads, migrates and hydrates the file. A missing file gives the defaults (config_valid true);
    // an unreadable or invalid one gives the defaults with last_load_error set, config_valid false
    // and a copy of the file with ".corrupt" appended.
    Config load_config();
    // A fresh copy of the defaults, the active-view root keys included.
    Config get_default_config() const;
    // Migration of old files and missing defaults, on a copy of config.
    Config normalize_config(const Config& config) const;
    // Sets the active view from the profile named library_name (else the configuration's
    // library_name; else the first profile).
    Config& hydrate_root_from_active_library(Config& config,
                                             const std::optional<std::string>& library_name = std::nullopt) const;
    // Folds the active view back into "libraries", the active profile first.
    Config& sync_active_library_from_root(Config& config) const;
    // Updates or renames the active profile. Throws ValueError "図書館名を入力してください。" for an
    // empty name and "図書館名「{name}」は既に登録されています。" for a name another profile has; the
    // configuration is unchanged then.
    Config&
    replace_library_profile(Config& config, std::string_view previous_name, const Config& updated_profile) const;
    // Folds back and writes the file (without the active-view keys). The write merges: under a
    // lock of the file's own, what config changed since this manager last read or wrote the file
    // goes over the file as it is on disk now, so another process's changes meanwhile stay (see
    // json_merge.h). config then holds the merged result, its active profile kept. False on
    // failure.
    bool save_config(Config& config);
    // Takes in what another process saved since this manager last read or wrote the file, keeping
    // config's own unsaved changes over it. True when config changed.
    bool take_in_changes_on_disk(Config& config);

    // Copies of the active cards (a JSON list) with plain passwords.
    Config get_decrypted_users(const Config& config) const;
    std::string get_encrypted_password(std::string_view plain) const;
    // Empty text when decryption raises an error.
    std::string get_decrypted_password(std::string_view token) const;

    // Card operations on root "users"; an index out of range changes nothing.
    Config& add_user(Config& config, std::string_view card_number, std::string_view password) const;
    Config& update_user(Config& config, long index, std::string_view card_number, std::string_view password) const;
    Config& remove_user(Config& config, long index) const;
    Config& move_user(Config& config, long from_index, long to_index) const;
    Config& set_user_connection_status(Config& config, long index, std::string_view status) const;
    // False without cards; true when a card is "unverified" or its last test was not "success".
    bool has_unverified_users(const Config& config) const;

    const std::filesystem::path& config_path() const { return config_path_; }

private:
    Config read_config_file() const;
    // What a save writes of config: the active view folded back and removed.
    Config saved_form(const Config& config) const;
    // The file on disk in saved form; absent when there is none or it cannot be read.
    std::optional<Config> read_saved_form_on_disk() const;
    void keep_corrupt_copy() const;
    // mine's changes since the last read or write over theirs (mine itself without a base).
    Config merged_over(const Config& mine, const Config& theirs);
    // config becomes merged, its active profile kept where that profile still exists.
    void adopt(Config& config, Config merged) const;
    std::filesystem::path lock_path() const;

    std::filesystem::path config_path_;
    // The file as this manager last read or wrote it, in saved form: the common ground of a merge.
    std::optional<Config> disk_base_;
    // Profiles renamed (old name, new name) since the last save; replace_library_profile is a
    // query of the configuration it is given, and only notes them here.
    mutable std::vector<std::pair<std::string, std::string>> pending_renames_;
    // Renames another process saved, recognised by the last merge.
    std::vector<std::pair<std::string, std::string>> theirs_renames_;

public:
    PasswordEncryptor encryptor;
    std::string last_load_error;
    bool config_valid = false;
};

} // namespace shelfwise
