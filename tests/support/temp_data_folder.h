// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A throw-away data folder for a test: LOCALAPPDATA (where the program keeps its data, on every
// platform) and XDG_DATA_HOME point into a fresh folder while the object lives, and are inherited
// by child processes. Afterwards both variables get their old values back and the folder is
// removed, made writable first (tests lock files and folders).

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace shelfwise::testing {

class TempDataFolder {
public:
    explicit TempDataFolder(std::string_view prefix = "shelfwise") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary data folder");
        }
        root_ = pattern;
        point("LOCALAPPDATA", old_local_);
        point("XDG_DATA_HOME", old_xdg_);
    }
    ~TempDataFolder() {
        release_variables();
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    // Gives both variables their old values back now; the folder stays until the object ends (a
    // folder prepared once, that the tests after it copy).
    void release_variables() {
        if (pointed_) {
            restore("LOCALAPPDATA", old_local_);
            restore("XDG_DATA_HOME", old_xdg_);
            pointed_ = false;
        }
    }

    const std::filesystem::path& root() const { return root_; }
    // The program's own folder inside it.
    std::filesystem::path data() const { return root_ / "Shelfwise"; }

private:
    void point(const char* name, std::optional<std::string>& old) const {
        if (const char* value = std::getenv(name)) {
            old = value;
        }
        ::setenv(name, root_.c_str(), 1);
    }
    static void restore(const char* name, const std::optional<std::string>& old) {
        if (old) {
            ::setenv(name, old->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::filesystem::path root_;
    bool pointed_ = true;
    std::optional<std::string> old_local_;
    std::optional<std::string> old_xdg_;
};

} // namespace shelfwise::testing
