// SPDX-License-Identifier: GPL-3.0-or-later
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <platform/platform.h>

namespace fs = std::filesystem;

namespace shelfwise::platform {
namespace {

// Exercises the platform layer against real files, locks and processes: where data goes, atomic
// and exclusive writes, files held by somebody else, and locks with one holder. The fixture gives
// each case an empty folder and removes it afterwards, and the helpers ask the file system itself
// for permission bits and stray temporary files. Lock cases play both sides, either with a second
// attempt in this process or with a forked child that reports over a pipe before the parent looks.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("shelfwise-platform-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so whatever an earlier run left under the same name is
        // cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // A case can stop at a fatal failure while the folder is still read-only. Without the
        // owner's rights back, removing the entries inside would fail.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    static mode_t mode_of(const fs::path& p) {
        // Zero-initialised, so a failed stat yields mode 0, which none of the cases expects.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    // Looks only at direct children of the folder and at the last extension: config.json.tmp would
    // count, config.tmp.json would not.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().extension() == ".tmp")
                out.push_back(e.path());
        }
        return out;
    }
    fs::path dir_;
};

// Sets an environment variable for one test and restores it afterwards.
class EnvVar {
public:
    // Keeps the name as a bare pointer, so it must outlive the object; the cases pass literals. A
    // null value unsets the variable, while "" sets it to empty.
    EnvVar(const char* name, const char* value) : name_(name) {
        // Copied before the change, because setenv may invalidate the text getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set at all, which the destructor must tell apart from one
    // set to "".
    std::optional<std::string> old_;
};

TEST_F(PlatformTest, DataFolderOrder) {
    {
        EnvVar local("LOCALAPPDATA", "/tmp/la");
        EnvVar xdg("XDG_DATA_HOME", "/tmp/xdg");
        EXPECT_EQ(data_folder(), fs::path("/tmp/la/Shelfwise"));
    }
    {
        // Set but empty counts as not set, so the next variable decides.
        EnvVar local("LOCALAPPDATA", "");
        EnvVar xdg("XDG_DATA_HOME", "/tmp/xdg");
        EXPECT_EQ(data_folder(), fs::path("/tmp/xdg/Shelfwise"));
    }
    {
        EnvVar local("LOCALAPPDATA", nullptr);
        // A relative path is passed over too, leaving HOME with .local/share appended.
        EnvVar xdg("XDG_DATA_HOME", "relative/ignored");
        EnvVar home("HOME", "/tmp/home");
        EXPECT_EQ(data_folder(), fs::path("/tmp/home/.local/share/Shelfwise"));
    }
}

TEST_F(PlatformTest, Utf8PathsRoundTrip) {
    const std::string name = "【中央図書館】library_data.xlsx";
    const fs::path p = dir_ / path_from_utf8(name);
    write_file_atomically(p, "x");
    EXPECT_EQ(path_to_utf8(p.filename()), name);
    EXPECT_EQ(read_file(p), "x");
}

TEST_F(PlatformTest, AtomicWriteReplacesAndKeepsNoTemporaryFiles) {
    const fs::path p = dir_ / "config.json";
    write_file_atomically(p, "first", FileAccess::OwnerOnly);
    EXPECT_EQ(mode_of(p), 0600u);
    // Far longer than the first content, so a partly written replacement would show in the
    // comparison.
    write_file_atomically(p, std::string(100000, 'z'), FileAccess::OwnerOnly);
    EXPECT_EQ(read_file(p), std::string(100000, 'z'));
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_TRUE(leftovers().empty());

    // A normal file keeps the permissions it had.
    const fs::path book = dir_ / "book.xlsx";
    write_file_atomically(book, "a");
    ::chmod(book.c_str(), 0640);
    // 0640 differs from the 0644 a new file usually gets under umask 022, so finding it afterwards
    // shows that the mode came from the replaced file.
    write_file_atomically(book, "b");
    EXPECT_EQ(mode_of(book), 0640u);
}

TEST_F(PlatformTest, AtomicWriteFailureLeavesOldContent) {
    const fs::path p = dir_ / "config.json";
    write_file_atomically(p, "old");
    // The target is a folder: the rename fails, the temporary file is removed.
    const fs::path folder = dir_ / "folder";
    fs::create_directories(folder / "inside");
    EXPECT_THROW(write_file_atomically(folder, "new"), std::system_error);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(leftovers().empty());
    // A folder we may not write into: nothing changes.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir_.c_str(), W_OK) != 0) { // root may write anyway
        try {
            write_file_atomically(p, "new");
            FAIL() << "no error";
        } catch (const std::system_error& e) {
            // Comparing with std::errc goes through the portable error condition, so EACCES from
            // the system matches.
            EXPECT_EQ(e.code(), std::errc::permission_denied);
            EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos);
        }
    }
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(read_file(p), "old");
}

TEST_F(PlatformTest, ReadFileErrors) {
    EXPECT_THROW(read_file(dir_ / "missing"), std::system_error);
    // On Linux a folder can be opened for reading and the error comes only from read(), so
    // checking the open alone would not be enough.
    EXPECT_THROW(read_file(dir_), std::system_error);
}

TEST_F(PlatformTest, ExclusiveCreationNeverOverwrites) {
    const fs::path key = dir_ / ".secret_key";
    EXPECT_TRUE(create_file_exclusively(key, "one", FileAccess::OwnerOnly));
    // A name already taken is an ordinary false, not an exception, and the first content stays.
    EXPECT_FALSE(create_file_exclusively(key, "two", FileAccess::OwnerOnly));
    EXPECT_EQ(read_file(key), "one");
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_TRUE(is_hidden(key));
    EXPECT_TRUE(set_hidden(key));
    // This case creates no config.json; the answer is still false, without an error.
    EXPECT_FALSE(is_hidden(dir_ / "config.json"));
    EXPECT_TRUE(leftovers().empty());

    // Many threads racing for one name: exactly one wins and its content is whole.
    const fs::path raced = dir_ / "raced";
    std::vector<std::thread> threads;
    std::atomic<int> wins{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Each thread writes its own letter, 'a' for 0 up to 'h' for 7, so content mixed from
            // two writers would fail the comparison with 4096 copies of its first byte.
            if (create_file_exclusively(raced, std::string(4096, static_cast<char>('a' + i)), FileAccess::OwnerOnly))
                ++wins;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wins.load(), 1);
    const std::string content = read_file(raced);
    ASSERT_EQ(content.size(), 4096u);
    EXPECT_EQ(content, std::string(4096, content[0]));
}

TEST_F(PlatformTest, HeldFileDetection) {
    const fs::path p = dir_ / "book.xlsx";
    EXPECT_FALSE(is_file_held_by_other_program(p)); // missing
    write_file_atomically(p, "data");
    EXPECT_FALSE(is_file_held_by_other_program(p));

    {
        // A flock belongs to the open file description, so another open of the file conflicts with
        // it even inside one process. Closing the only descriptor releases it.
        const int fd = ::open(p.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_TRUE(is_file_held_by_other_program(p));
        ::close(fd);
    }
    EXPECT_FALSE(is_file_held_by_other_program(p));

    // A record lock taken by another process, as office programs take them.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Record locks belong to a process and never conflict with its own, so the holder has to be a
    // separate one.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(p.c_str(), O_RDWR);
        struct flock lk {};
        // l_start and l_len stay 0 from the initialiser; a length of 0 reaches to the end of the
        // file, so the whole file is locked.
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLK, &lk);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    // Blocks until the child has made its fcntl call. Without this wait the check could run before
    // the lock exists.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(is_file_held_by_other_program(p));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The kernel drops record locks when their process ends, and waitpid has made sure that it
    // has.
    EXPECT_FALSE(is_file_held_by_other_program(p));

    // No lock is held now: the marker file that LibreOffice puts beside an open document is enough
    // by itself.
    write_file_atomically(dir_ / ".~lock.book.xlsx#", "office");
    EXPECT_TRUE(is_file_held_by_other_program(p));
}

TEST_F(PlatformTest, SingleInstanceGuard) {
    {
        SingleInstanceGuard first("Shelfwise_test", dir_);
        EXPECT_TRUE(first.acquired());
        SingleInstanceGuard second("Shelfwise_test", dir_);
        EXPECT_FALSE(second.acquired());
        // The name is part of the identity: another name in the same folder does not conflict.
        SingleInstanceGuard other("Other_name", dir_);
        EXPECT_TRUE(other.acquired());
    }
    SingleInstanceGuard again("Shelfwise_test", dir_);
    EXPECT_TRUE(again.acquired());
}

TEST_F(PlatformTest, ExclusiveFileLockIsOneHolderAtATime) {
    const fs::path file = dir_ / "run.lock";
    auto first = ExclusiveFileLock::try_acquire(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(mode_of(file), 0600u);
    // A second attempt in the same process conflicts as one in another process would.
    EXPECT_FALSE(ExclusiveFileLock::try_acquire(file));
    first.reset();
    // The returned lock is a temporary, released at the end of the statement, so the attempts
    // below find the file free.
    EXPECT_TRUE(ExclusiveFileLock::try_acquire(file));

    // An older lock file with wider permissions is narrowed.
    ::chmod(file.c_str(), 0644);
    EXPECT_TRUE(ExclusiveFileLock::try_acquire(file));
    EXPECT_EQ(mode_of(file), 0600u);

    // A lock held elsewhere gives an empty result, but a file that cannot be created is an error
    // and throws.
    EXPECT_THROW(ExclusiveFileLock::try_acquire(dir_ / "missing" / "run.lock"), std::system_error);
}

TEST_F(PlatformTest, ExclusiveFileLockOfAKilledHolderIsFreeAndNeverInherited) {
    const fs::path file = dir_ / "run.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto lock = ExclusiveFileLock::try_acquire(file);
        // The outcome is sent either way, so a failed attempt arrives as 'N' instead of leaving
        // the parent waiting.
        const char answer = lock ? 'Y' : 'N';
        (void)::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(answer, 'Y');
    // The killed holder never runs its destructor, so the lock must end with the process and not
    // depend on cleanup.
    EXPECT_FALSE(ExclusiveFileLock::try_acquire(file));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // A child started while the lock is held (a browser) must not keep it after we let go.
    auto lock = ExclusiveFileLock::try_acquire(file);
    ASSERT_TRUE(lock);
    int exec_done[2];
    // Close-on-exec shuts the child's copy of the writing end at the moment of exec. With the
    // parent's copy closed as well, the read below returns 0 for end of file.
    ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The pipe's end of writing closes when the child has exec'd, as its inherited files would.
    ::close(exec_done[1]);
    char ignored = 0;
    EXPECT_EQ(::read(exec_done[0], &ignored, 1), 0);
    ::close(exec_done[0]);
    // The sleep is still running here. Had it inherited the lock's descriptor, the lock would
    // outlast this reset and the next attempt would fail.
    lock.reset();
    EXPECT_TRUE(ExclusiveFileLock::try_acquire(file));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(PlatformTest, ResourceFolderIsWorkingDirectoryUnpackaged) {
    EXPECT_EQ(resource_folder(), fs::current_path());
    EXPECT_FALSE(executable_folder().empty());
}

} // namespace
} // namespace shelfwise::platform
