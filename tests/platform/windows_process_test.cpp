// SPDX-License-Identifier: GPL-3.0-or-later
// Child processes on Windows, run under Wine: the debugging pipe on the C runtime's descriptors 3
// and 4, arguments through the command line, the job that ends a child with its helpers, commands
// with a time limit, and a transport closed at any moment.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include "windows_test_support.h"

#include <gtest/gtest.h>

namespace shelfwise::platform {
namespace {

using namespace shelfwise::platform::testing;

TEST(DebuggingPipe, FramedMessagesRoundTripOverDescriptorsThreeAndFour) {
    TemporaryFolder temp;
    const fs::path log = temp.path() / L"ブラウザ.log";
    Child browser({"echo"}, log);
    MessageReader replies(browser.pipe);
    EXPECT_GT(browser.process.id(), 0u);
    EXPECT_FALSE(browser.process.take_pipe().is_open()); // taken once only

    ASSERT_TRUE(send_message(browser.pipe, R"({"id":1,"method":"Browser.getVersion"})"));
    EXPECT_EQ(replies.next(), R"(echo:{"id":1,"method":"Browser.getVersion"})");
    // Standard input is the null device: it reads as ended.
    ASSERT_TRUE(send_message(browser.pipe, "stdin"));
    EXPECT_EQ(replies.next(), "stdin:0");
    // Several messages in one write, and one far larger than the pipe's buffer.
    ASSERT_TRUE(browser.pipe.write_all(std::string("a\0b\0", 4) + "日本語" + std::string(1, '\0')));
    EXPECT_EQ(replies.next(), "echo:a");
    EXPECT_EQ(replies.next(), "echo:b");
    EXPECT_EQ(replies.next(), "echo:日本語");
    const std::string large(3 << 20, 'x');
    ASSERT_TRUE(send_message(browser.pipe, large));
    EXPECT_EQ(replies.next(), "echo:" + large);

    // Our end closing ends the child's reads; it exits and its end closes ours.
    browser.pipe.shutdown();
    EXPECT_FALSE(browser.pipe.write_all("late"));
    browser.pipe.close();
    EXPECT_TRUE(browser.process.wait_for_exit(20000));
    EXPECT_TRUE(browser.process.has_exited());
    EXPECT_EQ(read_file(log), "echo started\n");
    expect_owner_only(log);
}

TEST(DebuggingPipe, TheChildsEndClosingEndsOurRead) {
    Child browser({"args"});
    MessageReader replies(browser.pipe);
    EXPECT_EQ(replies.next(), std::nullopt);
    char c = 0;
    EXPECT_EQ(browser.pipe.read_some(&c, 1), 0);
    EXPECT_TRUE(browser.process.wait_for_exit(20000));
}

TEST(DebuggingPipe, ShutdownEndsAWriteBlockedOnAFullPipe) {
    Child browser({"sleep"}); // never reads descriptor 3
    std::atomic<int> result{-1};
    std::thread writer([&] { result = browser.pipe.write_all(std::string(8 << 20, 'x')) ? 1 : 0; });
    Sleep(200);
    EXPECT_EQ(result, -1) << "the pipe took 8 MiB without a reader";
    browser.pipe.shutdown();
    writer.join();
    EXPECT_EQ(result, 0);
}

// Each argument as the child's runtime splits its command line (CommandLineToArgvW).
TEST(ChildArguments, ArriveAsGiven) {
    const std::vector<std::string> args = {
        "--remote-debugging-pipe",
        R"(--user-data-dir=C:\Users\Taro Yamada\AppData\Local\Temp\shelfwise-profile\)",
        R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
        "",
        R"(say "hi")",
        R"(a\"b)",
        R"(trailing\\)",
        "tab\there",
        "日本語 フォルダ",
        "about:blank",
    };
    std::vector<std::string> argv = {"args"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    MessageReader replies(child.pipe);
    std::vector<std::string> received;
    while (auto message = replies.next())
        received.push_back(*message);
    EXPECT_EQ(received, args);
}

bool process_ended(DWORD id, DWORD wait_ms) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!h)
        return true; // gone already
    const bool ended = WaitForSingleObject(h, wait_ms) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

TEST(ChildJob, KillGroupAndTheDestructorEndTheChildWithTheProcessItStarted) {
    for (const bool explicit_kill : {true, false}) {
        SCOPED_TRACE(explicit_kill ? "kill_group" : "destructor");
        DWORD helper = 0;
        DWORD parent = 0;
        {
            Child browser({"spawn"});
            parent = browser.process.id();
            MessageReader replies(browser.pipe);
            const auto id = replies.next();
            ASSERT_TRUE(id && !id->empty() && std::isdigit(static_cast<unsigned char>(id->front()))) << id.value_or("");
            helper = static_cast<DWORD>(std::stoul(*id));
            EXPECT_FALSE(process_ended(helper, 0));
            EXPECT_FALSE(browser.process.has_exited());
            if (explicit_kill) {
                browser.process.kill_group();
                EXPECT_TRUE(browser.process.has_exited());
                EXPECT_TRUE(process_ended(helper, 0)) << "the helper outlived kill_group";
                browser.process.kill_group(); // a second time is harmless
            }
        }
        EXPECT_TRUE(process_ended(parent, 0));
        EXPECT_TRUE(process_ended(helper, 10000));
    }
}

TEST(ChildProcessStart, ProgramThatCannotStartFailsNamingIt) {
    TemporaryFolder temp;
    const fs::path missing = temp.path() / L"msedge.exe";
    try {
        ChildProcess child(SpawnOptions{missing, {}, {}, true});
        ADD_FAILURE() << "started a missing program";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("msedge.exe"), std::string::npos) << e.what();
    }
}

TEST(ProgramSearch, PathFoldersInOrderWithoutEmptyEntries) {
    EnvVar path(L"PATH", L"C:\\Program Files\\Microsoft\\Edge;;C:\\ユーザー\\bin;");
    EXPECT_EQ(program_search_folders(),
              (std::vector<fs::path>{L"C:\\Program Files\\Microsoft\\Edge", L"C:\\ユーザー\\bin"}));
    EXPECT_EQ(executable_file_name("msedge"), fs::path(L"msedge.exe"));
    EXPECT_TRUE(is_executable_file(child_program()));
    EXPECT_FALSE(is_executable_file(child_program().parent_path()));
}

TEST(CommandWithLimit, CapturesOutputAndExitCodeAndKillsAtTheLimit) {
    const std::string child = utf8(child_program());
    const CommandResult printed = run_command({child, "print"}, 60000);
    ASSERT_TRUE(printed.started) << printed.start_error;
    EXPECT_FALSE(printed.timed_out);
    EXPECT_EQ(printed.exit_code, 7);
    EXPECT_EQ(printed.stdout_text, "out");
    EXPECT_EQ(printed.stderr_text, "err");

    const CommandResult slow = run_command({child, "spawn"}, 1500);
    EXPECT_TRUE(slow.started);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.exit_code, -1);

    const CommandResult missing = run_with_time_limit({"shelfwise-no-such-program.exe"}, 5000);
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.start_error.find("shelfwise-no-such-program.exe"), std::string::npos) << missing.start_error;
}

// A process the browser started with handle inheritance holds copies of the browser's ends of the
// pipe, so the pipe itself outlives the browser (Wine's console host does so for every console
// program). Here this process takes such copies. Once the group is killed, the reader must still
// return and a write blocked on the full pipe fail, while the copies are still open.
TEST(DebuggingPipe, TheChildsEndEndsTheChannelWhileCopiesOfItsHandlesLiveOn) {
    Child browser({"handles"});
    MessageReader replies(browser.pipe);
    const auto values = replies.next();
    ASSERT_TRUE(values);
    HANDLE child = OpenProcess(PROCESS_DUP_HANDLE, FALSE, browser.process.id());
    ASSERT_NE(child, nullptr) << GetLastError();
    std::vector<HANDLE> copies;
    for (std::size_t at = 0; at < values->size();) {
        std::size_t used = 0;
        const auto value = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::stoll(values->substr(at), &used)));
        HANDLE copy = nullptr;
        ASSERT_TRUE(DuplicateHandle(child, value, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            << *values << ": " << GetLastError();
        copies.push_back(copy);
        at += used;
    }
    CloseHandle(child);
    ASSERT_EQ(copies.size(), 2u);

    std::atomic<int> read_result{-2};
    std::atomic<int> write_result{-1};
    std::thread reader([&] {
        char buffer[256];
        std::ptrdiff_t n = 0;
        while ((n = browser.pipe.read_some(buffer, sizeof buffer)) > 0) {
        }
        read_result = static_cast<int>(n);
    });
    std::thread writer([&] { write_result = browser.pipe.write_all(std::string(8 << 20, 'x')) ? 1 : 0; });
    browser.process.kill_group();
    for (int waited = 0; (read_result == -2 || write_result == -1) && waited < 20000; ++waited)
        Sleep(1);
    const int read_before = read_result;
    const int write_before = write_result;
    for (HANDLE copy : copies)
        CloseHandle(copy); // the pipe's own end now comes, so that a reader that missed the child's does return
    reader.join();
    writer.join();
    EXPECT_EQ(read_before, 0) << "the reader waited on after the child had ended";
    EXPECT_EQ(write_before, 0) << "the writer waited on after the child had ended";
}

int thread_count() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

// The transport closes its pipe from one thread while its reader sits in read_some on another, at
// any moment: before the read has started, while it waits, while data comes in. Half the rounds
// the browser's side goes away instead. The reader must return every time; a reader that waited on
// forever would keep the whole program from ending.
TEST(DebuggingPipe, ReaderAlwaysReturnsWhenTheTransportClosesAtARandomMoment) {
    std::mt19937 random(std::random_device{}());
    int baseline = -1;
    for (int round = 0; round < 200; ++round) {
        Child browser({"echo"});
        std::atomic<bool> started{false};
        std::atomic<bool> returned{false};
        std::thread reader([&] {
            char buffer[256];
            started = true;
            while (browser.pipe.read_some(buffer, sizeof buffer) > 0) {
            }
            returned = true;
        });
        while (!started) {
            std::this_thread::yield();
        }
        if (round % 3 == 0)
            send_message(browser.pipe, "round " + std::to_string(round));
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random));
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
        }
        if (round % 2 == 0)
            browser.pipe.shutdown();
        else
            browser.process.kill_group();
        for (int waited = 0; !returned && waited < 20000; ++waited)
            Sleep(1);
        if (!returned) {
            std::fprintf(stderr, "round %d: the reader did not return after the transport closed\n", round);
            std::fflush(stderr);
            std::_Exit(1); // the reader still uses the pipe; nothing can be torn down
        }
        reader.join();
        if (round == 0)
            baseline = thread_count();
    }
    EXPECT_LE(thread_count(), baseline) << "threads were left behind";
}

} // namespace
} // namespace shelfwise::platform
