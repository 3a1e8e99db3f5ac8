// SPDX-License-Identifier: GPL-3.0-or-later
// Owner-only folders and files. Every case runs under umask 000, where anything that relies on
// the umask for its permissions comes out readable and writable by everybody.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <platform/platform.h>

namespace fs = std::filesystem;

namespace shelfwise::platform {
namespace {

// Checks that folders and files meant for the owner alone end up without rights for group or
// others, whether they are created, replaced, copied or narrowed later. Cases set wide permissions
// with chmod, call the platform layer, then read the bits back through a helper that does not
// follow links, so a link is never mistaken for its target. Narrowing is also checked for what it
// must leave alone: the owner's own bits, files already private, and anything reached through a
// link inside the tree.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The chmod comes last because it ignores the umask and sets exactly the given mode, also when the
// write replaced an existing file.
void make_file(const fs::path& p, const std::string& content, mode_t mode) {
    write_file_atomically(p, content);
    ::chmod(p.c_str(), mode);
}

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The umask belongs to the whole process, so the old value is kept for TearDown; otherwise
        // later tests would run with 000.
        old_umask_ = ::umask(0);
        std::string pattern = (fs::temp_directory_path() / "shelfwise-private-XXXXXX").string();
        // mkdtemp fills in the X's in place, which is why the pattern is a writable string and
        // dir_ is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        ::umask(old_umask_);
        // With an error code, a failed cleanup does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    mode_t old_umask_ = 022;
};

TEST_F(PrivateFilesTest, NewFoldersAreOwnerOnlyAtEveryLevelAndExistingOnesAreLeftAlone) {
    ::chmod(dir_.c_str(), 0755);
    const fs::path deep = dir_ / "a" / "b" / "c";
    create_private_directories(deep);
    // The levels in between count as well: a plain mkdir with 0777 under this umask would leave
    // "a" and "b" open to everybody.
    for (const fs::path& p : {dir_ / "a", dir_ / "a" / "b", deep})
        EXPECT_EQ(mode_of(p), 0700u) << p;
    EXPECT_EQ(mode_of(dir_), 0755u); // not ours to change

    create_private_directories(deep); // exists already: nothing to do, no failure
    EXPECT_EQ(mode_of(deep), 0700u);

    // A relative name (the debug records' folder in the working directory).
    const fs::path old_cwd = fs::current_path();
    // The working directory is shared by the whole process, so it is put back before anything is
    // checked.
    fs::current_path(dir_);
    // A single relative name has an empty parent path, which must not be taken for a folder to
    // create.
    create_private_directories("records");
    fs::current_path(old_cwd);
    EXPECT_EQ(mode_of(dir_ / "records"), 0700u);

    make_file(dir_ / "plain", "x", 0600);
    try {
        create_private_directories(dir_ / "plain" / "below");
        ADD_FAILURE() << "a file in the way must fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::not_a_directory);
    }
    // Here the file sits at the final name itself; "exists already" is accepted for folders only.
    EXPECT_THROW(create_private_directories(dir_ / "plain"), std::system_error);
}

TEST_F(PrivateFilesTest, FilesAreCreatedOwnerOnly) {
    const fs::path empty = dir_ / "temp.xlsx";
    create_private_file(empty);
    EXPECT_EQ(mode_of(empty), 0600u);
    EXPECT_EQ(fs::file_size(empty), 0u);
    try {
        // Creation is exclusive, so a file that somebody else placed under the name first is never
        // taken over.
        create_private_file(empty);
        ADD_FAILURE() << "an existing name must be refused";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }

    const fs::path log = dir_ / "debug.log";
    append_private_file(log, "one\n");
    // The first call creates the file and the second extends it. A missing folder is not created,
    // as the throw below shows.
    append_private_file(log, "two\n");
    EXPECT_EQ(read_file(log), "one\ntwo\n");
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_THROW(append_private_file(dir_ / "missing" / "debug.log", "x"), std::system_error);

    const fs::path page = dir_ / "page.html";
    write_private_file_atomically(page, "<html>");
    EXPECT_EQ(mode_of(page), 0600u);
}

TEST_F(PrivateFilesTest, ReplacingOrCopyingAWiderFileGivesAnOwnerOnlyFile) {
    const fs::path workbook = dir_ / "library_data.xlsx";
    make_file(workbook, "old", 0644);
    // Unlike write_file_atomically without an access argument, which keeps the old mode, this must
    // not carry the 0644 over.
    write_private_file_atomically(workbook, "new");
    EXPECT_EQ(read_file(workbook), "new");
    EXPECT_EQ(mode_of(workbook), 0600u);

    // A backup of a workbook that an older version left readable by everybody, over a partial
    // copy of any permissions.
    ::chmod(workbook.c_str(), 0666);
    // Thirty hours back, so an equal time on the copy can only have been carried over, not come
    // from the moment of copying.
    const auto when = fs::last_write_time(workbook) - std::chrono::hours(30);
    fs::last_write_time(workbook, when);
    const fs::path copy = dir_ / "backup.xlsx";
    // 32 bytes against the 3 of "new": a copy that did not drop the old content would leave a tail
    // behind.
    make_file(copy, "stale and longer than the source", 0666);
    copy_private_file(workbook, copy);
    EXPECT_EQ(read_file(copy), "new");
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_EQ(fs::last_write_time(copy), when);
    EXPECT_EQ(mode_of(workbook), 0666u); // the source is not touched

    std::string big(300000, 'b');
    // One different byte among equal ones, so content shifted or repeated while copying would not
    // compare equal.
    big[12345] = 'x';
    make_file(workbook, big, 0644);
    copy_private_file(workbook, copy);
    EXPECT_EQ(read_file(copy), big);

    EXPECT_THROW(copy_private_file(dir_ / "missing.xlsx", dir_ / "out.xlsx"), std::system_error);
    // The missing source must be noticed without leaving an empty destination that could pass for
    // a copy.
    EXPECT_FALSE(fs::exists(dir_ / "out.xlsx"));
}

TEST_F(PrivateFilesTest, NarrowingTakesOnlyOthersRightsAway) {
    // In each row, after equals before & 0700: 0664 becomes 0600 and 0444 becomes 0400, so
    // narrowing never gives the owner a right that was not there. changed is the expected return
    // value.
    struct Case {
        // Also used as the entry's name in the folder, so it must be unique and contain no slash.
        const char* name;
        bool folder;
        mode_t before;
        mode_t after;
        bool changed;
    };
    const Case cases[] = {
        {"wide folder", true, 0755, 0700, true},
        {"open folder", true, 0777, 0700, true},
        {"private folder", true, 0700, 0700, false},
        {"workbook", false, 0644, 0600, true},
        {"group writable", false, 0664, 0600, true},
        {"everybody's", false, 0666, 0600, true},
        {"others only", false, 0604, 0600, true},
        {"private file", false, 0600, 0600, false},
        {"read-only stays read-only", false, 0444, 0400, true},
        {"owner read-only", false, 0400, 0400, false},
    };
    for (const auto& c : cases) {
        const fs::path p = dir_ / c.name;
        if (c.folder) {
            fs::create_directory(p);
            ::chmod(p.c_str(), c.before);
        } else {
            make_file(p, "x", c.before);
        }
        EXPECT_EQ(narrow_to_owner(p), c.changed) << c.name;
        EXPECT_EQ(mode_of(p), c.after) << c.name;
        EXPECT_FALSE(narrow_to_owner(p)) << c.name << ": a second call has nothing to do";
    }
    // A missing path is nothing to narrow, not an error.
    EXPECT_FALSE(narrow_to_owner(dir_ / "missing"));
}

TEST_F(PrivateFilesTest, NarrowingATreeNeverFollowsLinksOutOfIt) {
    const fs::path data = dir_ / "Shelfwise";
    const fs::path outside = dir_ / "outside";
    fs::create_directories(data / "backups" / "lib");
    fs::create_directories(data / "debug");
    fs::create_directories(outside);
    // Set explicitly, because under umask 000 the new folders would be 0777 instead of the common
    // 0755.
    for (const fs::path& p : {data, data / "backups", data / "backups" / "lib", data / "debug", outside})
        ::chmod(p.c_str(), 0755);
    make_file(data / "library_data.xlsx", "w", 0644);
    make_file(data / "backups" / "lib" / "b.xlsx", "b", 0644);
    make_file(data / "debug" / "debug.log", "l", 0600);
    make_file(outside / "shared.txt", "s", 0644);
    // Both links lie inside the tree and point out of it. Following either would change the
    // outside folder or its file, whose modes are checked below.
    fs::create_symlink(outside / "shared.txt", data / "link-to-file");
    fs::create_directory_symlink(outside, data / "link-to-folder");

    // The result lists what was changed, not what was visited, which is why a second run returns
    // nothing.
    const auto narrowed = narrow_tree_to_owner(data);
    EXPECT_EQ(narrowed.size(), 6u); // four folders, two files; debug.log was private already
    for (const fs::path& p : {data, data / "backups", data / "backups" / "lib", data / "debug"})
        EXPECT_EQ(mode_of(p), 0700u) << p;
    EXPECT_EQ(mode_of(data / "library_data.xlsx"), 0600u);
    EXPECT_EQ(mode_of(data / "backups" / "lib" / "b.xlsx"), 0600u);
    EXPECT_EQ(mode_of(outside), 0755u);
    EXPECT_EQ(mode_of(outside / "shared.txt"), 0644u);

    EXPECT_TRUE(narrow_tree_to_owner(data).empty());
    EXPECT_TRUE(narrow_tree_to_owner(dir_ / "missing").empty());
    EXPECT_TRUE(narrow_tree_to_owner(data / "library_data.xlsx").empty()) << "not a folder";
}

TEST_F(PrivateFilesTest, ADataFolderThatIsALinkIsNarrowedWhereItPoints) {
    const fs::path moved = dir_ / "other-disk" / "Shelfwise";
    fs::create_directories(moved / "debug");
    for (const fs::path& p : {moved, moved / "debug"})
        ::chmod(p.c_str(), 0755);
    make_file(moved / "debug" / "debug.log", "l", 0644);
    const fs::path data = dir_ / "Shelfwise";
    // Here the link is the starting folder itself, as when the data was moved to another disk. It
    // is followed, unlike links found further down.
    fs::create_directory_symlink(moved, data);

    // The real folder, its debug folder and the log.
    EXPECT_EQ(narrow_tree_to_owner(data).size(), 3u);
    EXPECT_EQ(mode_of(moved), 0700u);
    EXPECT_EQ(mode_of(moved / "debug"), 0700u);
    EXPECT_EQ(mode_of(moved / "debug" / "debug.log"), 0600u);
}

} // namespace
} // namespace shelfwise::platform
