// SPDX-License-Identifier: GPL-3.0-or-later
// Child processes of the platform layer: the debugging pipe on descriptors 3 and 4, the group kill,
// program search, and the quoting of a Windows command line (pure text, so checked here too).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <platform/platform.h>
#include <platform/process.h>

namespace fs = std::filesystem;

namespace shelfwise::platform {
namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads from the pipe until a NUL ends a message (the way the browser frames its replies).
std::string read_message(PipeChannel& pipe) {
    std::string text;
    char c = 0;
    while (pipe.read_some(&c, 1) == 1 && c != '\0') {
        text += c;
    }
    return text;
}

TEST(ChildProcess, DebuggingPipeIsDescriptorsThreeAndFourAndStandardErrorGoesToItsFile) {
    const fs::path folder = create_temporary_folder("shelfwise-process-test-");
    SpawnOptions options;
    options.executable = "/bin/sh";
    // Reads a line on 3, answers on 4, and reports on standard error what standard input holds.
    options.args = {"-c", "read line <&3; printf 'got:%s\\0' \"$line\" >&4; echo \"stdin:$(cat)\" >&2"};
    options.stderr_file = folder / "stderr.log";
    options.debugging_pipe = true;
    {
        ChildProcess child(options);
        EXPECT_GT(child.id(), 0);
        PipeChannel pipe = child.take_pipe();
        ASSERT_TRUE(pipe.is_open());
        EXPECT_FALSE(child.take_pipe().is_open()); // taken once only
        ASSERT_TRUE(pipe.write_all("hello\n"));
        EXPECT_EQ(read_message(pipe), "got:hello");
        EXPECT_TRUE(child.wait_for_exit(10000));
        EXPECT_TRUE(child.has_exited());
        EXPECT_EQ(read_all(options.stderr_file), "stdin:\n");
        // The child is gone: reading sees the end, writing fails without a signal.
        char c = 0;
        EXPECT_EQ(pipe.read_some(&c, 1), 0);
    }
    fs::remove_all(folder);
}

TEST(ChildProcess, ShutdownWakesABlockedReaderAndKillGroupEndsTheHelpers) {
    SpawnOptions options;
    options.executable = "/bin/sh";
    // A helper in the background that would outlive its parent; its id comes over the pipe.
    options.args = {"-c", "sleep 300 & printf '%s\\0' $! >&4; wait"};
    options.debugging_pipe = true;
    ChildProcess child(options);
    PipeChannel pipe = child.take_pipe();
    const pid_t helper = std::stoi(read_message(pipe));
    EXPECT_FALSE(child.wait_for_exit(0));

    std::ptrdiff_t got = -2;
    std::thread reader([&] {
        char c = 0;
        got = pipe.read_some(&c, 1);
    });
    pipe.shutdown();
    reader.join();
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(pipe.write_all("x"));

    child.kill_group();
    EXPECT_TRUE(child.has_exited());
    // The helper is gone once kill_group returns (at most a zombie is left for its new parent).
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    const bool running = close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
    EXPECT_FALSE(running) << line;
    child.kill_group(); // a second time is harmless
}

TEST(ChildProcess, ProgramThatCannotStartFailsNamingIt) {
    SpawnOptions options;
    options.executable = "/nonexistent/browser";
    options.debugging_pipe = true;
    try {
        ChildProcess child(options);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find("/nonexistent/browser"), std::string::npos);
    }
}

TEST(ProgramSearch, PathFoldersInOrderWithoutEmptyEntries) {
    const char* saved = std::getenv("PATH");
    const std::string old = saved ? saved : "";
    ::setenv("PATH", "/a::/b/c:", 1);
    EXPECT_EQ(program_search_folders(), (std::vector<fs::path>{"/a", "/b/c"}));
    ::setenv("PATH", old.c_str(), 1);

    const fs::path folder = create_temporary_folder("shelfwise-process-test-");
    const fs::path plain = folder / "msedge";
    std::ofstream(plain) << "#!/bin/sh\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(is_executable_file(plain)); // no execute permission
    fs::permissions(plain, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(is_executable_file(plain));
    EXPECT_FALSE(is_executable_file(folder));
    EXPECT_FALSE(is_executable_file(folder / "missing"));
    fs::remove_all(folder);
}

TEST(TemporaryFolder, NewOwnerOnlyFolderEachTime) {
    const fs::path a = create_temporary_folder("shelfwise-tmp-");
    const fs::path b = create_temporary_folder("shelfwise-tmp-");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(a.filename().string().rfind("shelfwise-tmp-", 0), 0u);
    EXPECT_TRUE(fs::is_empty(a));
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(a);
    fs::remove_all(b);
}

// Each argument must come back unchanged through the Windows runtime's splitting rules:
// backslashes are literal unless they precede a quote.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"winget", "install", "--id", "Microsoft.Edge"}, "winget install --id Microsoft.Edge"},
        {{R"(C:\Program Files\Microsoft\Edge\msedge.exe)", "about:blank"},
         R"("C:\Program Files\Microsoft\Edge\msedge.exe" about:blank)"},
        {{"a", ""}, R"(a "")"},
        {{R"(--user-data-dir=C:\Temp\x\)"}, R"(--user-data-dir=C:\Temp\x\)"}, // no quoting: backslashes stay
        {{R"(C:\Users\Taro Yamada\)"}, R"("C:\Users\Taro Yamada\\")"},        // doubled before the closing quote
        {{R"(say "hi")"}, R"("say \"hi\"")"},
        {{R"(a\"b)"}, R"("a\\\"b")"},
        {{"tab\there"}, "\"tab\there\""},
        {{"日本語 フォルダ"}, "\"日本語 フォルダ\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_command_line(c.argv), c.line) << c.line;
    }
}

} // namespace
} // namespace shelfwise::platform
