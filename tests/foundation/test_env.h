/*
 * Redirects one environment variable for as long as an object lives, so code that reads it works
 * in a folder of its own. Create the object inside a running test, because the folder name is
 * built from the current test's names.
 */
#pragma once

// A temporary data folder for one test: LOCALAPPDATA points into a fresh folder, which is removed
// afterwards with the variable's old value restored.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace shelfwise::testing {

class TempDataFolder {
public:
    TempDataFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("shelfwise-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        // Copied before setenv, which may invalidate the pointer from getenv. An empty optional
        // means the variable was unset, so the destructor unsets it again.
        if (const char* old = std::getenv("LOCALAPPDATA"))
            old_ = old;
        ::setenv("LOCALAPPDATA", root_.c_str(), 1);
    }
    ~TempDataFolder() {
        if (old_)
            ::setenv("LOCALAPPDATA", old_->c_str(), 1);
        else
            ::unsetenv("LOCALAPPDATA");
        std::error_code ec;
        // A test may have taken rights away from the root, and deleting its entries needs them
        // back. The error_code overloads keep this destructor from throwing.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "Shelfwise"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> old_;
};

} // namespace shelfwise::testing
