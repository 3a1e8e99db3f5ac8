// SPDX-License-Identifier: GPL-3.0-or-later
#include "temp_data_folder.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include <foundation/path_utils.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;

// Checks how get_data_path and get_resource_path turn relative names into full paths. Data paths
// lie under the folder that TempDataFolder sets, so that object must exist before the first call;
// resource paths start from the current directory and need no such setup.
TEST(PathUtilsTest, DataPathCreatesOnlyTheDataFolder) {
    testing::TempDataFolder folder;
    EXPECT_FALSE(fs::exists(folder.data()));
    EXPECT_EQ(get_data_path(), folder.data());
    EXPECT_TRUE(fs::is_directory(folder.data()));
    EXPECT_EQ(get_data_path("backups/【図書館】library_data"),
              folder.data() / "backups" / platform::path_from_utf8("【図書館】library_data"));
    // A caller that wants to write into backups has to make it first.
    EXPECT_FALSE(fs::exists(folder.data() / "backups"));
    EXPECT_EQ(get_data_path("config.json"), folder.data() / "config.json");
}

TEST(PathUtilsTest, DataPathRefusesPathsOutsideTheFolder) {
    testing::TempDataFolder folder;
    // "backups/../../x" starts inside the folder but ends one level above it, so looking at the
    // first part alone would not be enough.
    for (const char* bad : {"/etc/passwd", "../config.json", "backups/../../x", ".."})
        EXPECT_THROW(get_data_path(bad), std::invalid_argument) << bad;
    EXPECT_NO_THROW(get_data_path("..name..xlsx")); // dots inside a name are fine
}

TEST(PathUtilsTest, DataFolderThatCannotBeMadeThrows) {
    testing::TempDataFolder folder;
    // data() does not exist yet, so a plain file can take its name.
    platform::write_file_atomically(folder.data(), "a file in the way");
    EXPECT_THROW(get_data_path(), fs::filesystem_error);
}

TEST(PathUtilsTest, ResourcePathUnpackaged) {
    EXPECT_EQ(get_resource_path("VERSION"), fs::current_path() / "VERSION");
    EXPECT_EQ(get_resource_path("docs/CHANGELOG.md"), fs::current_path() / "docs" / "CHANGELOG.md");
}

} // namespace
} // namespace shelfwise
