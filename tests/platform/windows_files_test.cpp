// SPDX-License-Identifier: GPL-3.0-or-later
// Files on Windows, run under Wine: the data folder, the hidden key file, owner-only files, atomic
// replacement while another handle holds the target, the held-file check against another process,
// the file lock and the single-instance guard as a second process sees them.

#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "windows_test_support.h"

#include <gtest/gtest.h>

namespace shelfwise::platform {
namespace {

using namespace shelfwise::platform::testing;

} // namespace

void PrintTo(HeldState state, std::ostream* out) {
    *out << (state == HeldState::HELD ? "HELD" : state == HeldState::FREE ? "FREE" : "UNKNOWN");
}

namespace {

std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".tmp")
            out.push_back(e.path());
    return out;
}

HANDLE open_shared(const fs::path& p, DWORD share) {
    return CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string read_handle(HANDLE h) {
    std::string out(64, '\0');
    DWORD got = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr))
        return "<read failed>";
    out.resize(got);
    return out;
}

TEST(DataFolder, InLocalAppDataEvenUnderAJapaneseUserNameAndCreatedWithItsParents) {
    TemporaryFolder temp;
    // A Japanese account name: the variable has to be read as wide text, not in the ANSI code page.
    const fs::path local = temp.path() / L"山田 太郎" / L"AppData" / L"Local";
    EnvVar variable(L"LOCALAPPDATA", local.wstring());
    EXPECT_EQ(data_folder(), local / L"Shelfwise");

    create_private_directories(data_folder() / L"backups");
    EXPECT_TRUE(fs::is_directory(local / L"Shelfwise" / L"backups"));
    EXPECT_NO_THROW(create_private_directories(data_folder())); // exists already

    write_private_file_atomically(data_folder() / L"config.json", "{}");
    try {
        create_private_directories(data_folder() / L"config.json" / L"x");
        ADD_FAILURE() << "a file in the way went unnoticed";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
    }
}

TEST(DataFolder, WithoutLocalAppDataTheUsersKnownFolder) {
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)));
    const fs::path expected = fs::path(known) / L"Shelfwise";
    CoTaskMemFree(known);
    for (const auto& value : {std::optional<std::wstring>{}, std::optional<std::wstring>{L""}}) {
        EnvVar variable(L"LOCALAPPDATA", value);
        EXPECT_EQ(data_folder(), expected);
    }
}

TEST(HiddenFile, KeyFileGetsTheHiddenAttributeAndStaysReadable) {
    TemporaryFolder temp;
    // Not a dot name: Wine reports those hidden by itself, which would prove nothing here.
    const fs::path key = temp.path() / L"secret_key";
    write_private_file_atomically(key, "0123456789abcdef0123456789abcdef0123456789a=");
    EXPECT_FALSE(is_hidden(key));
    ASSERT_TRUE(set_hidden(key));
    EXPECT_TRUE(is_hidden(key));
    const DWORD attributes = GetFileAttributesW(key.c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM), 0u);
    EXPECT_EQ(read_file(key), "0123456789abcdef0123456789abcdef0123456789a=");

    EXPECT_FALSE(set_hidden(temp.path() / L"missing"));
    EXPECT_FALSE(is_hidden(temp.path() / L"missing"));
}

// Every private folder and file is made with an access list that grants the user alone. What
// Wine keeps of it: Wine stores no access lists of files but derives one from the Unix permission
// bits whenever it is asked, always naming SYSTEM (S-1-5-18) beside the owner, and mapping the
// group and other bits to Everyone (S-1-1-0). So this checks that nobody but the user (and the
// SYSTEM that Wine always adds) is granted anything; that the list is protected from inheritance
// cannot be seen under Wine and is not checked.
TEST(OwnerOnly, PrivateFoldersAndFilesGrantTheUserAlone) {
    TemporaryFolder temp;
    const fs::path data = temp.path() / L"Shelfwise";
    create_private_directories(data / L"backups" / L"library");
    write_private_file_atomically(data / L"config.json", "{}");
    write_file_atomically(data / L".secret_key", "key", FileAccess::OwnerOnly);
    create_private_file(data / L"workbook.tmp.xlsx");
    append_private_file(data / L"debug.log", "line\n");
    copy_private_file(data / L"config.json", data / L"backups" / L"library" / L"copy.json");
    const auto lock = ExclusiveFileLock::try_acquire(data / L"run.lock");
    ASSERT_TRUE(lock);
    EXPECT_TRUE(create_file_exclusively(data / L"marker", "x", FileAccess::OwnerOnly));
    EXPECT_FALSE(create_file_exclusively(data / L"marker", "y", FileAccess::OwnerOnly));
    EXPECT_EQ(read_file(data / L"marker"), "x");

    for (const fs::path& p : {temp.path(),
                              data,
                              data / L"backups",
                              data / L"backups" / L"library",
                              data / L"config.json",
                              data / L".secret_key",
                              data / L"workbook.tmp.xlsx",
                              data / L"debug.log",
                              data / L"backups" / L"library" / L"copy.json",
                              data / L"run.lock",
                              data / L"marker"}) {
        expect_owner_only(p);
    }
    // Narrowing afterwards is for POSIX permission bits; on Windows it has nothing to do and
    // leaves every file as it is.
    EXPECT_FALSE(narrow_to_owner(data / L"config.json"));
    EXPECT_TRUE(narrow_tree_to_owner(data).empty());
    EXPECT_EQ(read_file(data / L"config.json"), "{}");
    if (running_under_wine()) {
        // The same check sees a file made with the usual permissions, which Wine opens to Everyone.
        write_file_atomically(temp.path() / L"plain.txt", "x");
        const std::vector<std::string> sids = granted_sids(temp.path() / L"plain.txt");
        EXPECT_NE(std::find(sids.begin(), sids.end(), "S-1-1-0"), sids.end());
    }
}

// A reader that shares delete access (as our own readers may) does not block the replacement on
// Windows 10 and later with NTFS, where the rename falls back on POSIX semantics; the open handle
// goes on reading the old file. Wine, like older Windows, has no such rename and refuses: then the
// failure is a permission error and the file is left whole, as for a holder without delete sharing.
TEST(AtomicReplace, TargetOpenWithDeleteSharingIsReplacedOrRefusedWhole) {
    TemporaryFolder temp;
    const fs::path target = temp.path() / L"【中央図書館】library_data.xlsx";
    write_file_atomically(target, "old");
    HANDLE reader = open_shared(target, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    bool replaced = false;
    try {
        write_file_atomically(target, "new");
        replaced = true;
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied) << e.code().value() << " " << e.what();
    }
    if (running_under_wine())
        EXPECT_FALSE(replaced) << "Wine learnt POSIX renames: this test should now expect the replacement";
    else
        EXPECT_TRUE(replaced);
    EXPECT_EQ(read_file(target), replaced ? "new" : "old");
    EXPECT_EQ(read_handle(reader), "old");
    CloseHandle(reader);
    EXPECT_TRUE(temporary_files(temp.path()).empty());
    write_file_atomically(target, "new");
    EXPECT_EQ(read_file(target), "new");
}

// A holder that does not share delete access (as a spreadsheet program holds its workbook) keeps
// the file: the replacement fails as a permission error, which the fetch run reports as the
// workbook being open, and leaves neither a changed file nor a temporary one behind.
TEST(AtomicReplace, TargetOpenWithoutDeleteSharingFailsAsPermissionErrorAndStaysAsItWas) {
    TemporaryFolder temp;
    const fs::path target = temp.path() / L"library_data.xlsx";
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE("share mode " + std::to_string(share));
        write_file_atomically(target, "old");
        HANDLE holder = open_shared(target, share);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        try {
            write_file_atomically(target, "new");
            ADD_FAILURE() << "replaced a file held without delete sharing";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::permission_denied) << e.code().value() << " " << e.what();
            EXPECT_NE(std::string(e.what()).find("library_data.xlsx"), std::string::npos) << e.what();
        }
        CloseHandle(holder);
        EXPECT_EQ(read_file(target), "old");
        EXPECT_TRUE(temporary_files(temp.path()).empty());
    }
}

TEST(HeldFile, HeldWhileAnotherProcessHoldsItWithoutSharingAndFreeOnceItEnds) {
    TemporaryFolder temp;
    const fs::path workbook = temp.path() / L"【中央図書館】library_data.xlsx";
    write_file_atomically(workbook, "cells");
    struct Case {
        const char* sharing;
        HeldState while_open;
    };
    for (const Case& c : {Case{"none", HeldState::HELD}, Case{"read", HeldState::HELD}, Case{"all", HeldState::FREE}}) {
        SCOPED_TRACE(c.sharing);
        Child holder({"hold", utf8(workbook), c.sharing});
        MessageReader messages(holder.pipe);
        ASSERT_EQ(messages.next(), "ready");
        EXPECT_EQ(file_held_state(workbook), c.while_open);
        if (c.while_open == HeldState::HELD) {
            EXPECT_THROW(write_file_atomically(workbook, "other"), std::system_error);
        }
        holder.pipe.close(); // the holder lets go when its end of the pipe closes
        ASSERT_TRUE(holder.process.wait_for_exit(20000));
        EXPECT_EQ(file_held_state(workbook), HeldState::FREE);
        EXPECT_EQ(read_file(workbook), "cells"); // the check never writes
    }
    EXPECT_EQ(file_held_state(temp.path() / L"missing.xlsx"), HeldState::FREE);
    EXPECT_EQ(file_held_state(temp.path()), HeldState::FREE);
}

int run_child(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {utf8(child_program())};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = run_command(argv, 60000);
    EXPECT_TRUE(result.started) << result.start_error;
    return result.exit_code;
}

TEST(FileLock, ExcludesAnotherHandleAndAnotherProcessAndIsNotHeldByAChild) {
    TemporaryFolder temp;
    const fs::path file = temp.path() / L"run.lock";
    auto lock = ExclusiveFileLock::try_acquire(file);
    ASSERT_TRUE(lock);
    EXPECT_EQ(ExclusiveFileLock::try_acquire(file), nullptr);
    EXPECT_EQ(run_child({"lock", utf8(file)}), 1);
    // A child started while the lock is held (a browser) must not keep it after we let go.
    Child browser({"sleep"});
    lock.reset();
    EXPECT_EQ(run_child({"lock", utf8(file)}), 0);
    EXPECT_TRUE(ExclusiveFileLock::try_acquire(file));
    EXPECT_FALSE(browser.process.has_exited());
}

TEST(SingleInstance, ASecondProcessSeesTheMutexUntilTheFirstLetsGo) {
    for (const std::string prefix : {"Local\\", "Global\\"}) {
        const std::string name = prefix + "ShelfwiseTest_" + std::to_string(GetCurrentProcessId());
        SCOPED_TRACE(name);
        {
            SingleInstanceGuard first(name);
            EXPECT_TRUE(first.acquired());
            EXPECT_EQ(run_child({"mutex", name}), 1);
            SingleInstanceGuard second(name); // a second window of the same process as well
            EXPECT_FALSE(second.acquired());
        }
        EXPECT_EQ(run_child({"mutex", name}), 0);
    }
}

} // namespace
} // namespace shelfwise::platform
